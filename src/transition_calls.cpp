// The .Call entry points of the exact transition (src/transition.h), for
// one drift A and a noise covariance Q a unit of time, symmetric:
//   cOUTransitions(A, Q, intervals, factor, checkFinite)  the transition
//                   over each interval as list(D = M - I, C), each n x n x
//                   length(intervals), and with factor TRUE also L, L L^T =
//                   C with the rows of components without noise zero: what
//                   the exact method steps by, the likelihood and the fit
//                   condition on, and the moments are; with checkFinite TRUE, a
//                   D or C beyond the range of doubles is refused naming A
//                   (an unstable A over a long interval), as each is made;
//   cOUTransitionPlan(A, Q)  for the tests, how the transitions of A go:
//                   list(decomposed, values, vectors, inverse), the last
//                   three complex, the eigen decomposition A = vectors
//                   diag(values) inverse when decomposed is TRUE;
//   cOUNoiseCovariance(B, shared)  Q from B (n x m, finite), the noise's
//                   covariance a unit of time: B B^T with shared TRUE, else
//                   each component's own, diag(rowSums(B^2)), summed column
//                   by column as R's arithmetic sums them;
//   cOUStationary(A, Q)  for a stable A, list(C, interval): the stationary
//                   covariance S, the solution of A S + S A^T + Q = 0, as
//                   the transition's covariance over a long interval.
// The arithmetic is the transition's, so every result is the same bits under
// any BLAS, compiler or contraction.  R checks the user's model (R/schemes.R,
// R/moments.R, R/loglik.R); these refuse, naming the argument (intake.h),
// whatever would make them read out of bounds or compute on what is not a
// transition's input, and whatever result R could not hold, before
// allocating it.  Their frames hold no C++ object with a destructor, so a
// refusal may unwind them; the work runs inside guarded() (rhost.h) and polls
// for an interrupt by the work done, through a MainThreadWatch.
#include <Rinternals.h>

#include <cmath>
#include <cstddef>

#include "intake.h"
#include "rhost.h"
#include "transition.h"

namespace pathwick {
namespace {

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

extern "C" SEXP cOUTransitions(SEXP A, SEXP Q, SEXP intervals, SEXP factor, SEXP checkFinite) {
    const int n = take_drift_and_noise(A, Q);
    const double* dt = take_intervals(intervals, "intervals");
    const R_xlen_t K = XLENGTH(intervals);
    if (TYPEOF(factor) != LGLSXP || XLENGTH(factor) != 1 || LOGICAL(factor)[0] == NA_LOGICAL)
        refuse("factor", "'factor' must be TRUE or FALSE");
    const bool withFactor = LOGICAL(factor)[0];
    if (TYPEOF(checkFinite) != LGLSXP || XLENGTH(checkFinite) != 1 || LOGICAL(checkFinite)[0] == NA_LOGICAL)
        refuse("finite", "'finite' must be TRUE or FALSE");
    const bool checked = LOGICAL(checkFinite)[0];
    take_result_extents("intervals", n, n, double(K));
    SEXP token = PROTECT(R_MakeUnwindCont());
    SEXP D = PROTECT(Rf_alloc3DArray(REALSXP, n, n, int(K)));
    SEXP C = PROTECT(Rf_alloc3DArray(REALSXP, n, n, int(K)));
    SEXP L = PROTECT(withFactor ? Rf_alloc3DArray(REALSXP, n, n, int(K)) : R_NilValue);
    SEXP work = PROTECT(Rf_allocVector(REALSXP, transition_work(n) + factor_work(n)));
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    const double *a = REAL(A), *q = REAL(Q);
    double *d = REAL(D), *c = REAL(C), *l = withFactor ? REAL(L) : nullptr, *w = REAL(work);
    bool overflowed = false;
    const RCaller caller(token);
    const Outcome outcome = guarded([&] {
        MainThreadWatch watch(caller, R_NilValue, false);
        const WorkTick tick = ticking(watch);
        prepare_transitions(n, a, q, w);
        for (R_xlen_t k = 0; k < K; ++k) {
            prepared_transition(n, a, q, dt[k], d + k * nn, c + k * nn, w, tick);
            if (checked && !(finite(nn, d + k * nn) && finite(nn, c + k * nn))) overflowed = true;
            if (l) psd_factor(n, c + k * nn, l + k * nn, w + transition_work(n));
        }
    });
    conclude(outcome, token);
    if (overflowed) refuse_overflowed_transition(dt, K);
    const char* names[] = {"D", "C", "L"};
    const SEXP values[] = {D, C, L};
    SEXP out = named_list(names, values, withFactor ? 3 : 2);
    UNPROTECT(5);
    return out;
}

extern "C" SEXP cOUNoiseCovariance(SEXP B, SEXP shared) {
    const Extents e = take_double_matrix(B, "B");
    if (!finite(std::ptrdiff_t(e.rows) * e.cols, REAL(B))) refuse("B", "'B' must have finite entries");
    if (TYPEOF(shared) != LGLSXP || XLENGTH(shared) != 1 || LOGICAL(shared)[0] == NA_LOGICAL)
        refuse("shared", "'shared' must be TRUE or FALSE");
    const bool isShared = LOGICAL(shared)[0];
    const int n = e.rows;
    take_result_extents("B", n, n);
    SEXP token = PROTECT(R_MakeUnwindCont());
    SEXP Q = PROTECT(Rf_allocMatrix(REALSXP, n, n));
    const double* b = REAL(B);
    double* q = REAL(Q);
    const RCaller caller(token);
    const Outcome outcome = guarded([&] {
        MainThreadWatch watch(caller, R_NilValue, false);
        noise_covariance(n, e.cols, b, isShared, q, ticking(watch));
    });
    conclude(outcome, token);
    UNPROTECT(2);
    return Q;
}

// S = C(T), the transition's covariance over T = 2^k for the least k >= 0
// at which C(2T) is C(T) bit for bit: C(t) increases to S as t grows, and
// C(2T) = C(T) + M(T) C(T) M(T)^T, so once M(T) C(T) M(T)^T is below half
// an ulp of every entry of C(T) no later doubling moves it (M(2T) = M(T)^2
// shrinks the term quadratically).  Once T is long enough to be halved,
// the transition over 2T halves to the same short step as over T and
// doubles back once more: C(2T) is C(T) doubled, in the arithmetic the exact
// method steps by.  The number of doublings is about log2(40 / |the slowest
// decay rate|) for k and the transition's halvings for each: a few hundred
// products for any A of practical use.
extern "C" SEXP cOUStationary(SEXP A, SEXP Q) {
    const int n = take_drift_and_noise(A, Q);
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    SEXP token = PROTECT(R_MakeUnwindCont());
    SEXP S = PROTECT(Rf_allocMatrix(REALSXP, n, n));
    SEXP work = PROTECT(Rf_allocVector(REALSXP, 2 * nn + transition_work(n)));
    const double *a = REAL(A), *q = REAL(Q);
    double* s = REAL(S);
    double* D = REAL(work);
    double* next = D + nn;
    double* scratch = next + nn;
    double interval = 1;
    bool overflowed = false;
    const RCaller caller(token);
    const Outcome outcome = guarded([&] {
        MainThreadWatch watch(caller, R_NilValue, false);
        const WorkTick tick = ticking(watch);
        prepare_transitions(n, a, q, scratch);
        prepared_transition(n, a, q, interval, D, s, scratch, tick);
        for (;;) {
            if (!finite(nn, s) || !std::isfinite(2 * interval)) {
                overflowed = true;
                return;
            }
            prepared_transition(n, a, q, 2 * interval, D, next, scratch, tick);
            if (same(nn, next, s)) return;
            for (std::ptrdiff_t e = 0; e < nn; ++e) s[e] = next[e];
            interval *= 2;
        }
    });
    conclude(outcome, token);
    if (overflowed) refuse("A", "'A': the stationary covariance is beyond the range of doubles");
    SEXP length = PROTECT(Rf_ScalarReal(interval));
    const char* names[] = {"C", "interval"};
    const SEXP values[] = {S, length};
    SEXP out = named_list(names, values, 2);
    UNPROTECT(4);
    return out;
}

extern "C" SEXP cOUTransitionPlan(SEXP A, SEXP Q) {
    const int n = take_drift_and_noise(A, Q);
    SEXP work = PROTECT(Rf_allocVector(REALSXP, transition_work(n)));
    prepare_transitions(n, REAL(A), REAL(Q), REAL(work));
    const double *values, *V, *inverse;
    const bool decomposed = transition_decomposed(n, REAL(work), &values, &V, &inverse);
    SEXP flag = PROTECT(Rf_ScalarLogical(decomposed));
    SEXP lambda = PROTECT(Rf_allocVector(CPLXSXP, n));
    SEXP vectors = PROTECT(Rf_allocMatrix(CPLXSXP, n, n));
    SEXP inv = PROTECT(Rf_allocMatrix(CPLXSXP, n, n));
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    for (int k = 0; k < n; ++k) {
        COMPLEX(lambda)[k].r = values[2 * k];
        COMPLEX(lambda)[k].i = values[2 * k + 1];
    }
    for (std::ptrdiff_t e = 0; e < nn; ++e) {
        COMPLEX(vectors)[e].r = V[2 * e];
        COMPLEX(vectors)[e].i = V[2 * e + 1];
        COMPLEX(inv)[e].r = inverse[2 * e];
        COMPLEX(inv)[e].i = inverse[2 * e + 1];
    }
    const char* names[] = {"decomposed", "values", "vectors", "inverse"};
    const SEXP items[] = {flag, lambda, vectors, inv};
    SEXP out = named_list(names, items, 4);
    UNPROTECT(5);
    return out;
}
