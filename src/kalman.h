// The Kalman filter and the Rauch-Tung-Striebel smoother of observations
// with measurement error of dX = A (X - mu) dt + noise, on plain arrays,
// given the exact transition over each interval (src/transition.h).  It
// knows nothing of R.
//
// The data of a subject are rows y_i = X(t_i) + e_i, e_i ~ N(0, R), any
// component of any row missing (NaN).  Over interval k the state moves as
// X' = X + D_k (X - mu) + N(0, C_k), D_k = M_k - I.  Matrices are n x n,
// column-major; an array of K of them holds matrix k at k n^2.
//
// The arithmetic is the same bits wherever it runs: no BLAS, every product
// through rounded() (src/rounding.h) before an addition uses it, every sum
// in a fixed order.  Each covariance update is in Joseph's form,
// P = (I - K H) P (I - K H)^T + K R K^T, and symmetrised, so that it stays
// symmetric and positive semidefinite under rounding; the innovation's
// covariance is factored by Cholesky's method, and one that is not
// positive definite to working precision stops the subject.
#ifndef PATHWICK_KALMAN_H
#define PATHWICK_KALMAN_H

#include <cstddef>

#include "likelihood.h"
#include "transition.h"

namespace pathwick {

// The model a filter runs on.  mean0 and cov0 are the law of the state at
// a subject's first time; mean0 == nullptr means that the first row is the
// state itself, observed without error and complete (start "first"): it
// conditions the rest and adds nothing to the likelihood.
//
// The transitions are D and C, or, where `intervals` is not nullptr, made
// as the filter reaches each row (the filter alone: no track): interval k
// of length intervals[k], from A and Q (n x n, src/transition.h) by the
// plan prepare_transitions() left in each caller's work at
// kalman_plan(n, work), the same bits as D and C made beforehand.  The
// filter's own waits on each row then overlap the making of the next.
struct KalmanModel {
    int n;
    const double* mu;     // n
    const double* D;      // K matrices, D_k = M_k - I
    const double* C;      // K matrices, the step's covariance
    const double* R;      // n x n, the measurement error's covariance
    const double* mean0;  // n, or nullptr
    const double* cov0;   // n x n
    const double* A = nullptr;
    const double* Q = nullptr;
    const double* intervals = nullptr;
};

// Where a filter writes what a smoother needs, row by row of the whole
// data: after row i, the filtered mean at mean + i n and covariance at cov +
// i n^2; before it (the prediction from the row before, not written for a
// subject's first row), predMean + i n and predCov + i n^2.  The smoother
// overwrites mean and cov with the smoothed moments.
struct KalmanTrack {
    double* mean;
    double* cov;
    double* predMean;
    double* predCov;
};

// One subject's outcome: its log-likelihood, and the row (of the whole
// data) where a covariance was not positive definite, or a transition made
// as the filter went was beyond the range of doubles, or -1.
struct SubjectOutcome {
    double loglik = 0;
    std::ptrdiff_t failed = -1;
};

// Scratch a subject needs: kalman_work(n) doubles and n ints.  Its last
// transition_work(n) doubles, from kalman_plan(n, work), hold the plan of
// transitions made as the filter goes, and the 2 n^2 before them the
// transition being made.
inline std::ptrdiff_t kalman_work(int n) {
    return 10 * std::ptrdiff_t(n) * n + 4 * std::ptrdiff_t(n) + transition_work(n);
}
inline double* kalman_plan(int n, double* work) { return work + 10 * std::ptrdiff_t(n) * n + 4 * std::ptrdiff_t(n); }

// The filter over rows first .. last - 1 of obs, one subject (obs.steps[i]
// is k + 1 for the interval k that leads to row i, first excepted); with a
// track (else nullptr), its moments written there.  A row with nothing
// observed only predicts.
SubjectOutcome kalman_filter(const KalmanModel& model, const Observations& obs, std::ptrdiff_t first,
                             std::ptrdiff_t last, KalmanTrack* track, double* work, int* index);

// The smoother over the same rows, after kalman_filter() has filled the
// track: the smoothed moments in track->mean and track->cov.  The row
// whose predicted covariance is not positive definite, or -1.
std::ptrdiff_t rts_smooth(const KalmanModel& model, const Observations& obs, std::ptrdiff_t first,
                          std::ptrdiff_t last, KalmanTrack& track, double* work);

// Paths of the state given the data over the same rows, after
// kalman_filter() has filled the track (mean and cov the filtered moments,
// not smoothed): backwards from the subject's last row,
//   x_last = m_f + S z,   x_i = m_f[i] + G (x_{i+1} - m_p[i+1]) + S_i z,
// G = P_f[i] M^T P_p[i+1]^-1 and S_i the lower factor of the conditional
// covariance P_f[i] - G M P_f[i] (a pivot within rounding of 0 reads as 0:
// the covariance is only semidefinite where a row fixes the state).  A row
// observed whole with R == 0 is its observation, exactly.  `normals` holds
// row i's nsim paths' n normals each at normals + i n nsim, path after
// path; `paths` is rows x n x nsim (the whole data's rows).  The row whose
// predicted covariance is not positive definite, or -1.
std::ptrdiff_t backward_sample(const KalmanModel& model, const Observations& obs, std::ptrdiff_t first,
                               std::ptrdiff_t last, const KalmanTrack& track, int nsim, const double* normals,
                               double* paths, double* work);

}  // namespace pathwick

#endif
