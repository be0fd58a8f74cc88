// The .Call entry points behind ou_loglik() and ou_fit():
//   cOUTransitions  the exact transition (D = M - I, C) over each of a vector
//                   of intervals, for one A and Q;
//   cOULogLik       the log-likelihood of observations given D and C of each
//                   distinct interval and, for each row, the interval that
//                   leads to it, on threads for many rows;
//   cOUStepMoments  the sums over the rows after each interval that the
//                   likelihood of many rows over few intervals needs;
//   cOULogLikMoments  the log-likelihood from those sums, at a cost that does
//                   not grow with the rows: what a fit evaluates many times.
// R checks the user's input (R/loglik.R); these refuse, tersely, whatever
// would make them read out of bounds or loop without end.  Their frames hold
// no C++ object with a destructor, so a refusal or an interrupt may unwind
// them; work on threads runs inside guarded() (rhost.h).
#include <Rinternals.h>

#include <climits>
#include <cmath>

#include <algorithm>
#include <vector>

#include "args.h"
#include "likelihood.h"
#include "rounding.h"
#include "rhost.h"
#include "threads.h"
#include "transition.h"

namespace pathwick {
namespace {

// A double n x n matrix with finite entries; returns n.
int take_square(SEXP x, const char* name) {
    if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x) || Rf_nrows(x) != Rf_ncols(x))
        refuse(name, "'%s' must be a square double matrix", name);
    const R_xlen_t count = XLENGTH(x);
    for (R_xlen_t e = 0; e < count; ++e)
        if (!std::isfinite(REAL(x)[e])) refuse(name, "'%s' must be finite", name);
    return Rf_nrows(x);
}

SEXP named_pair(const char* first, SEXP a, const char* second, SEXP b) {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, a);
    SET_VECTOR_ELT(out, 1, b);
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar(first));
    SET_STRING_ELT(names, 1, Rf_mkChar(second));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
}

// n, the columns of x, a double matrix of observations.
int take_columns(SEXP x) {
    if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x)) refuse("x", "'x' must be a double matrix");
    if (Rf_ncols(x) < 1) refuse("x", "'x' must have a column");
    return Rf_ncols(x);
}

// The rows of x (checked by take_columns()) and steps, for each row 0 or an
// interval from 1 to K, 0 for row 1.
Observations take_observations(SEXP x, SEXP steps, R_xlen_t K) {
    const std::ptrdiff_t rows = Rf_nrows(x);
    if (TYPEOF(steps) != INTSXP || XLENGTH(steps) != rows) refuse("steps", "'steps' must be an integer vector of nrow(x)");
    const int* step = INTEGER(steps);
    for (std::ptrdiff_t i = 0; i < rows; ++i)
        if (step[i] < 0 || step[i] > K || (i == 0 && step[i] != 0))
            refuse("steps", "'steps' must be 0 for a path's first row, else an interval from 1 to %d", int(K));
    return Observations{REAL(x), rows, step};
}

// The number of n x n matrices in D and C, checked to hold the same number.
R_xlen_t take_transitions(SEXP D, SEXP C, int n) {
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    if (TYPEOF(D) != REALSXP || XLENGTH(D) == 0 || XLENGTH(D) % nn != 0)
        refuse("D", "'D' must be a double array of n x n matrices");
    if (TYPEOF(C) != REALSXP || XLENGTH(C) != XLENGTH(D)) refuse("C", "'C' must be a double array the size of 'D'");
    if (XLENGTH(D) / nn > INT_MAX) refuse("D", "'D' holds too many matrices");
    return XLENGTH(D) / nn;
}

// Rows of work between interrupt polls: about 10^6 multiply-adds.  Also the
// rows of a chunk of the likelihood's sum, which does not depend on the
// threads, so that neither does the sum.
std::ptrdiff_t rows_per_poll(int n) { return 1 + 1000000 / (std::ptrdiff_t(n) * n + n); }

// The likelihood's sums of chunk c of rows into its own three slots; the
// rows it took.  work: 2 n doubles.
std::ptrdiff_t chunk_sums(const Transitions& t, const Observations& obs, const double* mu, std::ptrdiff_t chunk,
                          std::ptrdiff_t c, double* work, double* slots) {
    const std::ptrdiff_t begin = c * chunk;
    const std::ptrdiff_t end = obs.rows - begin < chunk ? obs.rows : begin + chunk;
    const LikelihoodSums s = likelihood_sums(t, obs, mu, begin, end, work);
    slots[3 * c] = s.quadratic;
    slots[3 * c + 1] = s.logdet;
    slots[3 * c + 2] = double(s.terms);
    return end - begin;
}

// The chunks' sums shared among up to `threads` workers.  Runs inside
// guarded().
void threaded_sums(const Transitions& t, const Observations& obs, const double* mu, std::ptrdiff_t chunk,
                   int chunks, int threads, double* slots, MainThreadWatch& watch) {
    const int n = t.n;
    const Task task = [&](int first, int last, WorkerPoll& poll) {
        std::vector<double> work(2 * std::size_t(n));
        for (int c = first; c < last; ++c) {
            const std::ptrdiff_t rows = chunk_sums(t, obs, mu, chunk, c, work.data(), slots);
            poll.path_done(double(rows) * (double(n) * n + n));
        }
    };
    run_on_threads(chunks, threads, task, [&](double done) { watch.tick(done); });
}

}  // namespace
}  // namespace pathwick

using namespace pathwick;

extern "C" SEXP cOUTransitions(SEXP A, SEXP Q, SEXP dt) {
    const int n = take_square(A, "A");
    if (take_square(Q, "Q") != n) refuse("Q", "'Q' must be of the size of 'A'");
    if (TYPEOF(dt) != REALSXP) refuse("dt", "'dt' must be a double vector");
    const R_xlen_t K = XLENGTH(dt);
    for (R_xlen_t k = 0; k < K; ++k)
        if (!(REAL(dt)[k] >= 0) || !std::isfinite(REAL(dt)[k]))
            refuse("dt", "'dt' must be finite and not negative");
    if (K > INT_MAX) refuse("dt", "'dt' is too long");
    SEXP D = PROTECT(Rf_alloc3DArray(REALSXP, n, n, int(K)));
    SEXP C = PROTECT(Rf_alloc3DArray(REALSXP, n, n, int(K)));
    SEXP work = PROTECT(Rf_allocVector(REALSXP, transition_work(n)));
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    for (R_xlen_t k = 0; k < K; ++k) {
        exact_transition(n, REAL(A), REAL(Q), REAL(dt)[k], REAL(D) + k * nn, REAL(C) + k * nn, REAL(work));
        if ((k + 1) % 4096 == 0) R_CheckUserInterrupt();
    }
    SEXP out = named_pair("D", D, "C", C);
    UNPROTECT(3);
    return out;
}

extern "C" SEXP cOULogLik(SEXP x, SEXP steps, SEXP mu, SEXP D, SEXP C, SEXP threads) {
    const int n = take_columns(x);
    if (TYPEOF(mu) != REALSXP || XLENGTH(mu) != n) refuse("mu", "'mu' must be a double vector of ncol(x)");
    const R_xlen_t K = take_transitions(D, C, n);
    const Observations obs = take_observations(x, steps, K);
    const int nThreads = take_count(threads, "threads", 1);
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    const std::ptrdiff_t rows = obs.rows;

    SEXP L = PROTECT(Rf_allocVector(REALSXP, XLENGTH(D)));
    SEXP invDiag = PROTECT(Rf_allocVector(REALSXP, K * n));
    SEXP logdet = PROTECT(Rf_allocVector(REALSXP, K));
    SEXP work = PROTECT(Rf_allocVector(REALSXP, 2 * n));
    for (R_xlen_t k = 0; k < K; ++k)
        if (!cholesky_lower(n, REAL(C) + k * nn, REAL(L) + k * nn, REAL(invDiag) + k * n, REAL(logdet) + k)) {
            UNPROTECT(4);
            refuse("C", "'C': matrix %d is not positive definite", int(k + 1));
        }
    const Transitions t{n, REAL(D), REAL(L), REAL(invDiag), REAL(logdet)};
    // Summed chunk by chunk, the chunks' sums added in their order whatever
    // computed them, which also keeps the rounding of the sums low.
    const std::ptrdiff_t chunk = rows_per_poll(n);
    const std::ptrdiff_t chunks = rows == 0 ? 0 : 1 + (rows - 1) / chunk;
    if (chunks > INT_MAX) refuse("x", "'x' has too many rows");
    SEXP slots = PROTECT(Rf_allocVector(REALSXP, 3 * chunks));
    if (nThreads == 1 || chunks <= 1) {
        for (std::ptrdiff_t c = 0; c < chunks; ++c) {
            chunk_sums(t, obs, REAL(mu), chunk, c, REAL(work), REAL(slots));
            R_CheckUserInterrupt();
        }
    } else {
        SEXP token = PROTECT(R_MakeUnwindCont());
        const RCaller caller(token);
        const Outcome outcome = guarded([&] {
            MainThreadWatch watch(caller, R_NilValue, false);
            threaded_sums(t, obs, REAL(mu), chunk, int(chunks), nThreads, REAL(slots), watch);
        });
        UNPROTECT(1);
        conclude(outcome, token);
    }
    double quadratic = 0, logdets = 0, terms = 0;
    for (std::ptrdiff_t c = 0; c < chunks; ++c) {
        quadratic += REAL(slots)[3 * c];
        logdets += REAL(slots)[3 * c + 1];
        terms += REAL(slots)[3 * c + 2];
    }
    UNPROTECT(5);
    const double log2pi = 1.837877066409345483560659472811235279722794947275566825634;
    return Rf_ScalarReal(-0.5 * (quadratic + logdets + rounded(terms * n * log2pi)));
}

extern "C" SEXP cOUStepMoments(SEXP x, SEXP steps, SEXP intervals, SEXP center) {
    const int n = take_columns(x);
    const int K = take_count(intervals, "intervals", 1);
    const Observations obs = take_observations(x, steps, K);
    if (TYPEOF(center) != REALSXP || XLENGTH(center) != n) refuse("center", "'center' must be a double vector of ncol(x)");
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, int(moment_size(n)), K));
    std::fill(REAL(out), REAL(out) + XLENGTH(out), 0.0);
    const std::ptrdiff_t chunk = rows_per_poll(n);
    for (std::ptrdiff_t begin = 0; begin < obs.rows; begin += chunk) {
        const std::ptrdiff_t end = obs.rows - begin < chunk ? obs.rows : begin + chunk;
        add_step_moments(obs, n, REAL(center), begin, end, REAL(out));
        R_CheckUserInterrupt();
    }
    UNPROTECT(1);
    return out;
}

extern "C" SEXP cOULogLikMoments(SEXP moments, SEXP center, SEXP mu, SEXP D, SEXP C) {
    if (TYPEOF(mu) != REALSXP || XLENGTH(mu) < 1) refuse("mu", "'mu' must be a double vector");
    const int n = int(XLENGTH(mu));
    if (TYPEOF(center) != REALSXP || XLENGTH(center) != n) refuse("center", "'center' must be a double vector of length(mu)");
    const R_xlen_t K = take_transitions(D, C, n);
    if (TYPEOF(moments) != REALSXP || XLENGTH(moments) != K * moment_size(n))
        refuse("moments", "'moments' must be the moments of the intervals of 'D'");
    SEXP work = PROTECT(Rf_allocVector(REALSXP, 4 * std::ptrdiff_t(n) * n + 3 * n));
    double value = 0;
    const bool ok = loglik_from_moments(n, int(K), REAL(moments), REAL(center), REAL(mu), REAL(D), REAL(C),
                                        REAL(work), &value);
    UNPROTECT(1);
    if (!ok) refuse("C", "'C': a matrix is not positive definite");
    return Rf_ScalarReal(value);
}

