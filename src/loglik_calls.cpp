// The .Call entry points behind ou_loglik() and ou_fit(), given the exact
// transitions (src/transition_calls.cpp):
//   cOULogLik       the log-likelihood of observations given D and C of each
//                   distinct interval and, for each row, the interval that
//                   leads to it, on threads for many rows;
//   cOUStepMoments  the sums over the rows after each interval that the
//                   likelihood of many rows over few intervals needs;
//   cOULogLikMoments  the log-likelihood from those sums, at a cost that does
//                   not grow with the rows: what a fit evaluates many times.
// R checks the user's input (R/loglik.R); these refuse, tersely, whatever
// would make them read out of bounds or loop without end (intake.h), and
// whatever result R could not hold, before allocating it.  Their frames hold
// no C++ object with a destructor, so a refusal may unwind them; the work
// runs inside guarded() (rhost.h), and polls for an interrupt by the work
// done, through a MainThreadWatch, at the engine's interval (kWorkPerPoll).
#include <Rinternals.h>

#include <climits>
#include <cmath>

#include <algorithm>
#include <vector>

#include "intake.h"
#include "likelihood.h"
#include "rounding.h"
#include "rhost.h"
#include "threads.h"

namespace pathwick {
namespace {

// The extents of x, a double matrix of observations of n >= 1 columns.
Extents take_columns(SEXP x) {
    const Extents e = take_double_matrix(x, "x");
    if (e.cols < 1) refuse("x", "'x' must have a column");
    return e;
}

// The rows of x (extents from take_columns()) and steps, for each row 0 or
// an interval from 1 to K, 0 for row 1.
Observations take_observations(SEXP x, Extents extents, SEXP steps, R_xlen_t K) {
    const std::ptrdiff_t rows = extents.rows;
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

// The work of a row of the likelihood's sum, or of the moments' sums.
double row_work(int n) { return double(n) * n + n; }

// Rows of work between interrupt polls.  Also the rows of a chunk of the
// likelihood's sum, which does not depend on the threads, so that neither
// does the sum.
std::ptrdiff_t rows_per_poll(int n) { return 1 + std::ptrdiff_t(kWorkPerPoll / row_work(n)); }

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
            poll.path_done(double(rows) * row_work(n));
        }
    };
    run_on_threads(chunks, threads, task, [&](double done) { watch.tick(done); });
}

}  // namespace
}  // namespace pathwick

using namespace pathwick;

extern "C" SEXP cOULogLik(SEXP x, SEXP steps, SEXP mu, SEXP D, SEXP C, SEXP threads) {
    const Extents extents = take_columns(x);
    const int n = extents.cols;
    const double* const center = take_doubles(mu, "mu", n);
    const R_xlen_t K = take_transitions(D, C, n);
    const Observations obs = take_observations(x, extents, steps, K);
    const int nThreads = take_count(threads, "threads", 1);
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    const std::ptrdiff_t rows = obs.rows;
    // Summed chunk by chunk, the chunks' sums added in their order whatever
    // computed them, which also keeps the rounding of the sums low.
    const std::ptrdiff_t chunk = rows_per_poll(n);
    const std::ptrdiff_t chunks = rows == 0 ? 0 : 1 + (rows - 1) / chunk;
    if (chunks > INT_MAX) refuse("x", "'x' has too many rows");

    SEXP token = PROTECT(R_MakeUnwindCont());
    SEXP L = PROTECT(Rf_allocVector(REALSXP, XLENGTH(D)));
    SEXP invDiag = PROTECT(Rf_allocVector(REALSXP, K * n));
    SEXP logdet = PROTECT(Rf_allocVector(REALSXP, K));
    SEXP work = PROTECT(Rf_allocVector(REALSXP, 2 * R_xlen_t(n)));
    SEXP slots = PROTECT(Rf_allocVector(REALSXP, 3 * chunks));
    const Transitions t{n, REAL(D), REAL(L), REAL(invDiag), REAL(logdet)};
    const double* c = REAL(C);
    double *l = REAL(L), *inv = REAL(invDiag), *ld = REAL(logdet), *w = REAL(work), *sums = REAL(slots);
    R_xlen_t singular = -1;  // the first C that is not positive definite
    const RCaller caller(token);
    const Outcome outcome = guarded([&] {
        MainThreadWatch watch(caller, R_NilValue, false);
        const double factorWork = double(nn) * n / 3;
        for (R_xlen_t k = 0; k < K && singular < 0; ++k) {
            if (!cholesky_lower(n, c + k * nn, l + k * nn, inv + k * n, ld + k)) singular = k;
            watch.path_done(factorWork);
        }
        if (singular >= 0) return;
        if (nThreads == 1 || chunks <= 1) {
            for (std::ptrdiff_t k = 0; k < chunks; ++k)
                watch.path_done(double(chunk_sums(t, obs, center, chunk, k, w, sums)) * row_work(n));
        } else {
            threaded_sums(t, obs, center, chunk, int(chunks), nThreads, sums, watch);
        }
    });
    conclude(outcome, token);
    if (singular >= 0) refuse("C", "'C': matrix %lld is not positive definite", (long long)(singular + 1));
    double quadratic = 0, logdets = 0, terms = 0;
    for (std::ptrdiff_t k = 0; k < chunks; ++k) {
        quadratic += sums[3 * k];
        logdets += sums[3 * k + 1];
        terms += sums[3 * k + 2];
    }
    UNPROTECT(6);
    const double log2pi = 1.837877066409345483560659472811235279722794947275566825634;
    return Rf_ScalarReal(-0.5 * (quadratic + logdets + rounded(terms * n * log2pi)));
}

extern "C" SEXP cOUStepMoments(SEXP x, SEXP steps, SEXP intervals, SEXP center) {
    const Extents extents = take_columns(x);
    const int n = extents.cols;
    const int K = take_count(intervals, "intervals", 1);
    const Observations obs = take_observations(x, extents, steps, K);
    const double* const c = take_doubles(center, "center", n);
    const std::ptrdiff_t size = moment_size(n);
    // A column of the result for each interval: its sums, moment_size(n).
    take_result_extents("x", double(size), 1);
    const R_xlen_t length = take_result_extents("intervals", double(size), K);
    SEXP token = PROTECT(R_MakeUnwindCont());
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, int(size), K));
    double* const moments = REAL(out);
    std::fill(moments, moments + length, 0.0);
    const std::ptrdiff_t chunk = rows_per_poll(n);
    const RCaller caller(token);
    const Outcome outcome = guarded([&] {
        MainThreadWatch watch(caller, R_NilValue, false);
        for (std::ptrdiff_t begin = 0; begin < obs.rows; begin += chunk) {
            const std::ptrdiff_t end = obs.rows - begin < chunk ? obs.rows : begin + chunk;
            add_step_moments(obs, n, c, begin, end, moments);
            watch.path_done(double(end - begin) * 3 * row_work(n));
        }
    });
    conclude(outcome, token);
    UNPROTECT(2);
    return out;
}

extern "C" SEXP cOULogLikMoments(SEXP moments, SEXP center, SEXP mu, SEXP D, SEXP C) {
    if (TYPEOF(mu) != REALSXP || XLENGTH(mu) < 1 || XLENGTH(mu) > INT_MAX) refuse("mu", "'mu' must be a double vector");
    const int n = int(XLENGTH(mu));
    const double* const c = take_doubles(center, "center", n);
    const R_xlen_t K = take_transitions(D, C, n);
    // In doubles, so that no product wraps round: a length is below 2^53.
    if (TYPEOF(moments) != REALSXP || double(XLENGTH(moments)) != double(K) * double(moment_size(n)))
        refuse("moments", "'moments' must be the moments of the intervals of 'D'");
    SEXP token = PROTECT(R_MakeUnwindCont());
    SEXP work = PROTECT(Rf_allocVector(REALSXP, 4 * std::ptrdiff_t(n) * n + 3 * std::ptrdiff_t(n)));
    const double *m = REAL(moments), *levels = REAL(mu), *d = REAL(D), *cov = REAL(C);
    double* const w = REAL(work);
    double value = 0;
    bool ok = true;
    const RCaller caller(token);
    const Outcome outcome = guarded([&] {
        MainThreadWatch watch(caller, R_NilValue, false);
        ok = loglik_from_moments(n, int(K), m, c, levels, d, cov, w, &value, ticking(watch));
    });
    conclude(outcome, token);
    UNPROTECT(2);
    if (!ok) refuse("C", "'C': a matrix is not positive definite");
    return Rf_ScalarReal(value);
}
