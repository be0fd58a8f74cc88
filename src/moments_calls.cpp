// The .Call entry point of the stationary law (R/moments.R):
//   cOUStationary(A, Q)  for a stable A and a noise covariance Q a unit of
//                   time, list(C, interval): the stationary covariance S,
//                   the solution of A S + S A^T + Q = 0, as the exact
//                   transition's covariance over a long interval.
// The arithmetic is the transition's (src/transition.h), so S is the same
// bits under any BLAS, compiler or contraction.  R checks that A is stable
// and Q symmetric; this refuses, naming the argument, whatever would make it
// read out of bounds or compute on what is not a transition's input.  Its
// frame holds no C++ object with a destructor, so a refusal or an interrupt
// may unwind it.
#include <Rinternals.h>

#include <cmath>
#include <cstddef>

#include "rhost.h"
#include "transition.h"

namespace pathwick {
namespace {

int take_finite_square(SEXP x, const char* name) {
    if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x) || Rf_nrows(x) != Rf_ncols(x))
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

bool same(std::ptrdiff_t count, const double* a, const double* b) {
    for (std::ptrdiff_t e = 0; e < count; ++e)
        if (a[e] != b[e]) return false;
    return true;
}

bool finite(std::ptrdiff_t count, const double* a) {
    for (std::ptrdiff_t e = 0; e < count; ++e)
        if (!std::isfinite(a[e])) return false;
    return true;
}

}  // namespace
}  // namespace pathwick

using namespace pathwick;

// S = C(T), the transition's covariance over T = 2^k for the least k >= 0
// at which C(2T) is C(T) bit for bit: C(t) increases to S as t grows, and
// C(2T) = C(T) + M(T) C(T) M(T)^T, so once M(T) C(T) M(T)^T is below half
// an ulp of every entry of C(T) no later doubling moves it (M(2T) = M(T)^2
// shrinks the term quadratically).  Once T is long enough to be halved,
// the transition over 2T halves to the same short step as over T and
// doubles back once more: C(2T) is C(T) doubled, in the arithmetic the exact
// method steps by.  The number of
// doublings is about log2(40 / |the slowest decay rate|) for k and the
// transition's halvings for each: a few hundred products for any A of
// practical use; the loop polls for an interrupt at each k.
extern "C" SEXP cOUStationary(SEXP A, SEXP Q) {
    const int n = take_finite_square(A, "A");
    if (take_finite_square(Q, "Q") != n) refuse("Q", "'Q' must be of the size of 'A'");
    if (!symmetric(n, REAL(Q))) refuse("Q", "'Q' must be symmetric");
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    SEXP S = PROTECT(Rf_allocMatrix(REALSXP, n, n));
    SEXP work = PROTECT(Rf_allocVector(REALSXP, 2 * nn + transition_work(n)));
    double* D = REAL(work);
    double* next = D + nn;
    double* scratch = next + nn;
    double interval = 1;
    exact_transition(n, REAL(A), REAL(Q), interval, D, REAL(S), scratch);
    for (;;) {
        if (!finite(nn, REAL(S)) || !std::isfinite(2 * interval))
            refuse("A", "'A': the stationary covariance is beyond the range of doubles");
        exact_transition(n, REAL(A), REAL(Q), 2 * interval, D, next, scratch);
        if (same(nn, next, REAL(S))) break;
        for (std::ptrdiff_t e = 0; e < nn; ++e) REAL(S)[e] = next[e];
        interval *= 2;
        R_CheckUserInterrupt();
    }
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, S);
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal(interval));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("C"));
    SET_STRING_ELT(names, 1, Rf_mkChar("interval"));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(4);
    return out;
}
