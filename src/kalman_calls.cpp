// The .Call entry point of the Kalman filter and smoother (src/kalman.h):
//   cOUKalman(x, steps, mu, D, C, R, mean0, cov0, smooth, threads, normals)
// the log-likelihood of observations with measurement error of covariance
// R and missing values (NA), subject by subject (a subject begins at each
// row whose step is 0), given D and C of each distinct interval; with
// smooth TRUE, the smoothed means and covariances at every row too; with
// smooth 2L, the filter's: its means and covariances after every row, and
// its predictions before each (predMean, predCov; a subject's first row
// has none), what the fit's residuals, forecasts and paths drawn given the
// data read.  With `normals` (else NULL: n x nsim x rows standard normals,
// R's, drawn by the caller) and smooth FALSE, nsim paths of the state given
// the data too (backward_sample()), `paths`, rows x n x nsim.  With `drift`
// list(A, Q, intervals) (else NULL), smooth FALSE and no normals, D and C
// are empty and each row's transition is made as the filter reaches it,
// over intervals[steps - 1]; one beyond the range of doubles is refused
// naming A, as the transitions made beforehand are.
// Subjects run on up to `threads` threads, each written into its own slots
// and summed in their order: the same value for any number of threads.
// R checks the user's input (R/observe.R); this refuses, naming the
// argument, whatever would make it read out of bounds.  Its frame holds no
// C++ object with a destructor, so a refusal or an interrupt may unwind it;
// work on threads runs inside guarded() (rhost.h).
#include <Rinternals.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <algorithm>
#include <vector>

#include "intake.h"
#include "kalman.h"
#include "rhost.h"
#include "threads.h"
#include "transition.h"

namespace pathwick {
namespace {

// Whether any of `count` doubles has the exponent of an infinity or a NaN
// (`infinite` true: of an infinity alone, NaN allowed), by their bits, a
// loop without a branch that the compiler runs in vectors.
bool any_beyond(const double* value, R_xlen_t count, bool infinite) {
    constexpr std::uint64_t kExponent = 0x7ff0000000000000u, kMagnitude = 0x7fffffffffffffffu;
    const std::uint64_t mask = infinite ? kMagnitude : kExponent;
    std::uint64_t found = 0;
    for (R_xlen_t e = 0; e < count; ++e) {
        std::uint64_t u;
        std::memcpy(&u, value + e, sizeof u);
        found |= std::uint64_t((u & mask) == kExponent);
    }
    return found != 0;
}

// A double vector of `count` entries, all finite.
void take_finite(SEXP x, const char* name, R_xlen_t count) {
    if (TYPEOF(x) != REALSXP || XLENGTH(x) != count) refuse(name, "'%s' must be a double vector of %td", name, std::ptrdiff_t(count));
    if (any_beyond(REAL(x), count, false)) refuse(name, "'%s' must be finite", name);
}

// The subjects' boundaries: subject s is rows bounds[s] .. bounds[s + 1] - 1.
// steps is checked: 0 where a subject begins (row 1 among them), else an
// interval from 1 to K.  Returns the number of subjects.
int take_subjects(SEXP steps, std::ptrdiff_t rows, SEXP bounds) {
    const int* step = INTEGER(steps);
    int count = 0;
    for (std::ptrdiff_t i = 0; i < rows; ++i)
        if (step[i] == 0) INTEGER(bounds)[count++] = int(i);
    INTEGER(bounds)[count] = int(rows);
    return count;
}

// Returns whether the rows read the transitions one after the other (the
// k-th row that is not a subject's first reads transition k).
bool check_steps(SEXP steps, std::ptrdiff_t rows, R_xlen_t K) {
    if (TYPEOF(steps) != INTSXP || XLENGTH(steps) != rows) refuse("steps", "'steps' must be an integer vector of nrow(x)");
    const int* step = INTEGER(steps);
    bool sequential = true;
    R_xlen_t next = 1;
    for (std::ptrdiff_t i = 0; i < rows; ++i) {
        if (step[i] < 0 || step[i] > K || (i == 0 && step[i] != 0))
            refuse("steps", "'steps' must be 0 for a subject's first row, else an interval from 1 to %d", int(K));
        if (step[i] != 0) {
            sequential = sequential && step[i] == next;
            ++next;
        }
    }
    return sequential;
}

// Rows of filtering between interrupt polls on the main thread: about 10^6
// multiply-adds.  The polls fall between subjects: one subject runs to its
// end (10^6 rows at n = 3 in under a second, bench/kalman.R).
std::ptrdiff_t rows_per_poll(int n) { return 1 + 1000000 / (8 * (std::ptrdiff_t(n) * n * n + 1)); }

// The bytes of transitions that stay in cache as rows read them in any
// order.
constexpr double kCachedTransitions = 1 << 20;

// D and C of each row's interval (steps[i] - 1) copied to the row's own
// slot i of `gathered` (D's rows x nn, then C's), and slot[i] = i + 1 (0 at a
// subject's first row, which reads none).
void gather_transitions(std::ptrdiff_t rows, std::ptrdiff_t nn, const int* steps, const double* D, const double* C,
                        double* gathered, int* slot) {
    double* toD = gathered;
    double* toC = gathered + rows * nn;
    for (std::ptrdiff_t i = 0; i < rows; ++i) {
        if (steps[i] == 0) {
            slot[i] = 0;
            continue;
        }
        slot[i] = int(i + 1);
        const std::ptrdiff_t k = steps[i] - 1;
        for (std::ptrdiff_t e = 0; e < nn; ++e) toD[i * nn + e] = D[k * nn + e];
        for (std::ptrdiff_t e = 0; e < nn; ++e) toC[i * nn + e] = C[k * nn + e];
    }
}

// Subject s filtered (and smoothed) into its slots: its log-likelihood and
// the 1-based row where it failed, or 0.
// Where paths given the data go, if anywhere (paths nullptr: nowhere).
struct Sampling {
    int nsim;
    const double* normals;
    double* paths;
};

void run_subject(const KalmanModel& model, const Observations& obs, const int* bounds, int s, KalmanTrack* track,
                 bool smoothing, const Sampling& sampling, double* work, int* index, double* logliks, int* failed) {
    const std::ptrdiff_t first = bounds[s], last = bounds[s + 1];
    SubjectOutcome out = kalman_filter(model, obs, first, last, track, work, index);
    if (out.failed < 0 && track && smoothing) out.failed = rts_smooth(model, obs, first, last, *track, work);
    if (out.failed < 0 && track && sampling.paths)
        out.failed = backward_sample(model, obs, first, last, *track, sampling.nsim, sampling.normals, sampling.paths,
                                     work);
    logliks[s] = out.loglik;
    failed[s] = out.failed < 0 ? 0 : int(out.failed + 1);
}

void threaded_subjects(const KalmanModel& model, const Observations& obs, const int* bounds, int subjects,
                       int threads, KalmanTrack* track, bool smoothing, const Sampling& sampling, double* logliks,
                       int* failed, double* mainWork,
                       MainThreadWatch& watch) {
    const int n = model.n;
    const Task task = [&](int begin, int end, WorkerPoll& poll) {
        std::vector<double> work(kalman_work(n));
        if (model.intervals) {
            const double* plan = kalman_plan(n, mainWork);
            std::copy(plan, plan + transition_work(n), kalman_plan(n, work.data()));
        }
        std::vector<int> index(n);
        for (int s = begin; s < end; ++s) {
            run_subject(model, obs, bounds, s, track, smoothing, sampling, work.data(), index.data(), logliks, failed);
            poll.path_done(double(bounds[s + 1] - bounds[s]) * 8 * (double(n) * n * n + 1));
        }
    };
    run_on_threads(subjects, threads, task, [&](double done) { watch.tick(done); });
}

}  // namespace
}  // namespace pathwick

using namespace pathwick;

extern "C" SEXP cOUKalman(SEXP x, SEXP steps, SEXP mu, SEXP D, SEXP C, SEXP R, SEXP mean0, SEXP cov0, SEXP smooth,
                          SEXP threads, SEXP normals, SEXP drift) {
    const Extents extents = take_double_matrix(x, "x");
    if (extents.cols < 1) refuse("x", "'x' must have a column");
    const int n = extents.cols;
    const std::ptrdiff_t rows = extents.rows;
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    const double* value = REAL(x);
    if (any_beyond(value, XLENGTH(x), true)) refuse("x", "'x' must be finite or NA");
    take_finite(mu, "mu", n);
    if (TYPEOF(D) != REALSXP || XLENGTH(D) % nn != 0) refuse("D", "'D' must be a double array of n x n matrices");
    if (TYPEOF(C) != REALSXP || XLENGTH(C) != XLENGTH(D)) refuse("C", "'C' must be a double array the size of 'D'");
    if (XLENGTH(D) / nn > INT_MAX) refuse("D", "'D' holds too many matrices");
    const bool making = !Rf_isNull(drift);
    const double* intervals = nullptr;
    if (making) {
        if (TYPEOF(drift) != VECSXP || XLENGTH(drift) != 3) refuse("drift", "'drift' must be list(A, Q, intervals)");
        if (take_drift_and_noise(VECTOR_ELT(drift, 0), VECTOR_ELT(drift, 1)) != n)
            refuse("drift", "'drift': A must be n x n for the n columns of 'x'");
        intervals = take_intervals(VECTOR_ELT(drift, 2), "drift");
        if (XLENGTH(VECTOR_ELT(drift, 2)) > INT_MAX) refuse("drift", "'drift' holds too many intervals");
        if (XLENGTH(D) != 0) refuse("D", "'D' must be empty when the transitions are made from 'drift'");
    }
    const R_xlen_t K = making ? XLENGTH(VECTOR_ELT(drift, 2)) : XLENGTH(D) / nn;
    take_finite(D, "D", XLENGTH(D));
    take_finite(C, "C", XLENGTH(C));
    take_finite(R, "R", nn);
    const bool fromFirst = Rf_isNull(mean0);
    if (!fromFirst) {
        take_finite(mean0, "mean0", n);
        take_finite(cov0, "cov0", nn);
    }
    const bool filtering = TYPEOF(smooth) == INTSXP && XLENGTH(smooth) == 1 && INTEGER(smooth)[0] == 2;
    if (!filtering && (TYPEOF(smooth) != LGLSXP || XLENGTH(smooth) != 1 || LOGICAL(smooth)[0] == NA_LOGICAL))
        refuse("smooth", "'smooth' must be TRUE, FALSE or 2L (the filter's moments)");
    const bool smoothing = !filtering && LOGICAL(smooth)[0];
    const bool sampling = !Rf_isNull(normals);
    R_xlen_t nsim = 0;
    if (sampling) {
        if (smoothing) refuse("normals", "'normals' are for paths given the data, with smooth FALSE");
        if (TYPEOF(normals) != REALSXP || rows == 0 || XLENGTH(normals) == 0 || XLENGTH(normals) % (rows * n) != 0)
            refuse("normals", "'normals' must be a double vector of nrow(x) ncol(x) nsim");
        nsim = XLENGTH(normals) / (rows * n);
        if (nsim > INT_MAX) refuse("normals", "'normals' holds too many paths");
        take_finite(normals, "normals", XLENGTH(normals));
    }
    const bool tracking = smoothing || filtering || sampling;
    if (making && tracking) refuse("drift", "'drift' is for the filter's likelihood alone: smooth FALSE, no normals");
    if (tracking) take_result_extents("x", n, n, double(rows));
    const int nThreads = take_count(threads, "threads", 1);
    const bool sequential = check_steps(steps, rows, K);
    if (fromFirst)
        for (std::ptrdiff_t i = 0; i < rows; ++i)
            if (INTEGER(steps)[i] == 0)
                for (int c = 0; c < n; ++c)
                    if (std::isnan(value[i + c * rows]))
                        refuse("x", "'x': a subject's first row must be complete when it is the state (row %td)",
                               i + 1);

    SEXP bounds = PROTECT(Rf_allocVector(INTSXP, rows + 1));
    const int subjects = take_subjects(steps, rows, bounds);
    SEXP logliks = PROTECT(Rf_allocVector(REALSXP, subjects));
    SEXP failed = PROTECT(Rf_allocVector(INTSXP, subjects));
    SEXP work = PROTECT(Rf_allocVector(REALSXP, kalman_work(n)));
    SEXP index = PROTECT(Rf_allocVector(INTSXP, n));
    SEXP mean = PROTECT(tracking ? Rf_allocMatrix(REALSXP, n, int(rows)) : R_NilValue);
    SEXP cov = PROTECT(tracking ? Rf_alloc3DArray(REALSXP, n, n, int(rows)) : R_NilValue);
    SEXP predMean = PROTECT(filtering ? Rf_allocMatrix(REALSXP, n, int(rows))
                                      : Rf_allocVector(REALSXP, smoothing || sampling ? rows * n : 0));
    SEXP predCov = PROTECT(filtering ? Rf_alloc3DArray(REALSXP, n, n, int(rows))
                                     : Rf_allocVector(REALSXP, smoothing || sampling ? rows * nn : 0));
    SEXP paths = PROTECT(sampling ? Rf_alloc3DArray(REALSXP, int(rows), n, int(nsim)) : R_NilValue);
    const Sampling sample{int(nsim), sampling ? REAL(normals) : nullptr, sampling ? REAL(paths) : nullptr};
    // The rows without a prediction (subjects' first) read NA.
    if (filtering) {
        for (R_xlen_t e = 0; e < XLENGTH(predMean); ++e) REAL(predMean)[e] = NA_REAL;
        for (R_xlen_t e = 0; e < XLENGTH(predCov); ++e) REAL(predCov)[e] = NA_REAL;
    }
    KalmanTrack track{nullptr, nullptr, nullptr, nullptr};
    if (tracking) track = KalmanTrack{REAL(mean), REAL(cov), REAL(predMean), REAL(predCov)};
    KalmanTrack* tracked = tracking ? &track : nullptr;
    // Transitions too many for the caches, in order of interval length,
    // are read far apart by rows in order of time: each row's D and C are
    // gathered into its own slot beforehand (independent loads, which the
    // processor overlaps, where the filter waits on each), and the rows
    // step by their slots.  The same values, so the same results.  Rows
    // that read the transitions in order (a transition for each row) need
    // no gathering.
    const bool gather = !making && !sequential && K > 1 &&
                        double(K) * double(nn) * 2 * sizeof(double) > double(kCachedTransitions);
    SEXP gathered = PROTECT(Rf_allocVector(REALSXP, gather ? 2 * rows * nn : 0));
    SEXP slots = PROTECT(Rf_allocVector(INTSXP, gather ? rows : 0));
    if (gather) gather_transitions(rows, nn, INTEGER(steps), REAL(D), REAL(C), REAL(gathered), INTEGER(slots));
    KalmanModel model{n, REAL(mu), gather ? REAL(gathered) : REAL(D), gather ? REAL(gathered) + rows * nn : REAL(C),
                      REAL(R), fromFirst ? nullptr : REAL(mean0), fromFirst ? nullptr : REAL(cov0)};
    if (making) {
        model.A = REAL(VECTOR_ELT(drift, 0));
        model.Q = REAL(VECTOR_ELT(drift, 1));
        model.intervals = intervals;
        prepare_transitions(n, model.A, model.Q, kalman_plan(n, REAL(work)));
    }
    const Observations obs{REAL(x), rows, gather ? INTEGER(slots) : INTEGER(steps)};
    const int* bound = INTEGER(bounds);
    if (nThreads == 1 || subjects <= 1) {
        const std::ptrdiff_t poll = rows_per_poll(n);
        std::ptrdiff_t since = 0;
        for (int s = 0; s < subjects; ++s) {
            run_subject(model, obs, bound, s, tracked, smoothing, sample, REAL(work), INTEGER(index), REAL(logliks), INTEGER(failed));
            since += bound[s + 1] - bound[s];
            if (since >= poll) {
                R_CheckUserInterrupt();
                since = 0;
            }
        }
    } else {
        SEXP token = PROTECT(R_MakeUnwindCont());
        const RCaller caller(token);
        const Outcome outcome = guarded([&] {
            MainThreadWatch watch(caller, R_NilValue, false);
            threaded_subjects(model, obs, bound, subjects, nThreads, tracked, smoothing, sample, REAL(logliks), INTEGER(failed),
                              REAL(work), watch);
        });
        UNPROTECT(1);
        conclude(outcome, token);
    }
    double total = 0;
    int firstFailed = 0;
    for (int s = 0; s < subjects; ++s) {
        total += REAL(logliks)[s];
        if (firstFailed == 0) firstFailed = INTEGER(failed)[s];
    }
    // A subject stopped: by a transition made beyond the range of doubles,
    // or by a covariance.  Any transition beyond the range is refused
    // first, as it is when they are all made before the filter runs.
    if (making && firstFailed > 0) {
        double* made = kalman_plan(n, REAL(work)) - 2 * nn;
        for (R_xlen_t k = 0; k < K; ++k) {
            prepared_transition(n, model.A, model.Q, intervals[k], made, made + nn, kalman_plan(n, REAL(work)));
            if (any_beyond(made, 2 * nn, false)) refuse_overflowed_transition(intervals, K);
        }
    }
    const char* const names[] = {"loglik", "subjects", "failed", "mean", "cov", "predMean", "predCov", "paths"};
    const SEXP values[] = {PROTECT(Rf_ScalarReal(total)), logliks, PROTECT(Rf_ScalarInteger(firstFailed)), mean, cov,
                           filtering ? predMean : R_NilValue, filtering ? predCov : R_NilValue, paths};
    SEXP out = named_list(names, values, 8);
    UNPROTECT(14);
    return out;
}
