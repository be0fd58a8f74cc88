// The .Call entry point of the exact transition (src/transition.h):
//   cOUExactSteps(A, Q, intervals)  for one A and noise covariance Q, the
//                   transition over each interval as list(D = M - I, C, L),
//                   each n x n x length(intervals), L L^T = C;
// what the exact method steps by.  R checks the user's model (R/schemes.R);
// this refuses, naming the argument, whatever would make it read out of
// bounds or compute on what is not a transition's input.  Its frame holds
// no C++ object with a destructor, so a refusal or an interrupt may unwind
// it.
#include <Rinternals.h>

#include <climits>
#include <cmath>

#include "rhost.h"
#include "transition.h"

namespace pathwick {
namespace {

// A double n x n matrix with finite entries, and n^2 of them whatever its
// dim claims; returns n.
int take_finite_square(SEXP x, const char* name) {
    if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x) || Rf_nrows(x) != Rf_ncols(x) ||
        XLENGTH(x) != R_xlen_t(Rf_nrows(x)) * Rf_nrows(x))
        refuse(name, "'%s' must be a square double matrix", name);
    const R_xlen_t count = XLENGTH(x);
    for (R_xlen_t e = 0; e < count; ++e)
        if (!std::isfinite(REAL(x)[e])) refuse(name, "'%s' must be finite", name);
    return Rf_nrows(x);
}

bool symmetric(int n, const double* q) {
    for (int c = 0; c < n; ++c)
        for (int r = c + 1; r < n; ++r)
            if (q[r + std::ptrdiff_t(c) * n] != q[c + std::ptrdiff_t(r) * n]) return false;
    return true;
}

// Intervals between interrupt polls: about 10^6 multiply-adds of the
// transitions' series.
R_xlen_t intervals_per_poll(int n) { return 1 + 1000000 / (50 * (std::ptrdiff_t(n) * n * n + 1)); }

SEXP named_list(const char* const* names, const SEXP* values, int count) {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, count));
    SEXP labels = PROTECT(Rf_allocVector(STRSXP, count));
    for (int i = 0; i < count; ++i) {
        SET_VECTOR_ELT(out, i, values[i]);
        SET_STRING_ELT(labels, i, Rf_mkChar(names[i]));
    }
    Rf_setAttrib(out, R_NamesSymbol, labels);
    UNPROTECT(2);
    return out;
}

}  // namespace
}  // namespace pathwick

using namespace pathwick;

extern "C" SEXP cOUExactSteps(SEXP A, SEXP Q, SEXP intervals) {
    const int n = take_finite_square(A, "A");
    if (take_finite_square(Q, "Q") != n) refuse("Q", "'Q' must be of the size of 'A'");
    if (!symmetric(n, REAL(Q))) refuse("Q", "'Q' must be symmetric");
    if (TYPEOF(intervals) != REALSXP) refuse("intervals", "'intervals' must be a double vector");
    const R_xlen_t K = XLENGTH(intervals);
    for (R_xlen_t k = 0; k < K; ++k)
        if (!(REAL(intervals)[k] >= 0) || !std::isfinite(REAL(intervals)[k]))
            refuse("intervals", "'intervals' must be finite and not negative");
    if (K > INT_MAX) refuse("intervals", "'intervals' is too long");
    SEXP D = PROTECT(Rf_alloc3DArray(REALSXP, n, n, int(K)));
    SEXP C = PROTECT(Rf_alloc3DArray(REALSXP, n, n, int(K)));
    SEXP L = PROTECT(Rf_alloc3DArray(REALSXP, n, n, int(K)));
    SEXP work = PROTECT(Rf_allocVector(REALSXP, transition_work(n) + factor_work(n)));
    double* scratch = REAL(work);
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    const R_xlen_t poll = intervals_per_poll(n);
    for (R_xlen_t k = 0; k < K; ++k) {
        double* Ck = REAL(C) + k * nn;
        exact_transition(n, REAL(A), REAL(Q), REAL(intervals)[k], REAL(D) + k * nn, Ck, scratch);
        psd_factor(n, Ck, REAL(L) + k * nn, scratch + transition_work(n));
        if ((k + 1) % poll == 0) R_CheckUserInterrupt();
    }
    const char* const names[] = {"D", "C", "L"};
    const SEXP values[] = {D, C, L};
    SEXP out = named_list(names, values, 3);
    UNPROTECT(4);
    return out;
}
