// The exact transition of dX = A (X - mu) dt + noise, with noise of
// covariance Q a unit of time, over an interval dt, on plain arrays: what
// the exact method steps by and what the likelihood conditions on.  It knows
// nothing of R.  Matrices are n x n, column-major.
//
// The arithmetic is the same bits wherever it runs: no BLAS or LAPACK, every
// product through rounded() (src/rounding.h) before an addition uses it, and
// every sum in a fixed order, so neither the library installed nor a
// compiler's contraction into fused multiply-adds can change a result.
#ifndef PATHWICK_TRANSITION_H
#define PATHWICK_TRANSITION_H

#include <cstddef>

#include "work_tick.h"

namespace pathwick {

// Scratch the transitions need: what prepare_transitions() keeps for A and
// Q (the eigen decomposition, when it is used) and what one interval uses.
inline std::ptrdiff_t transition_work(int n) {
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    return 12 * nn + 11 * std::ptrdiff_t(n) + 3;
}

// The exact transition over dt >= 0, for finite A and Q (Q symmetric):
// D = expm(A dt) - I and C = the integral from 0 to dt of
// expm(A s) Q expm(A s)^T ds, the step's covariance.  prepare_transitions()
// decides once for A and Q how every interval is computed and keeps what
// they share in work (transition_work(n)); prepared_transition() is the
// transition over one interval from that work, and exact_transition() the
// two in one call, the same bits.  tick is told n^3 after each n x n
// product, the bulk of the work.
void prepare_transitions(int n, const double* A, const double* Q, double* work);
void prepared_transition(int n, const double* A, const double* Q, double dt, double* D, double* C, double* work,
                         WorkTick tick = WorkTick());
void exact_transition(int n, const double* A, const double* Q, double dt, double* D, double* C, double* work,
                      WorkTick tick = WorkTick());

// What prepare_transitions() left in work, for the tests: true when the
// intervals go through the eigen decomposition A = V diag(values) V^-1,
// whose values (n), V and V^-1 (n x n, column-major) are then complex
// numbers as pairs (real, imaginary) of doubles.
bool transition_decomposed(int n, const double* work, const double** values, const double** V,
                           const double** inverse);

// The noise's covariance a unit of time from B (n x m, column-major) into Q
// (n x n): with shared noise B B^T, Q_ij = 0 + B_i1 B_j1 + B_i2 B_j2 + ...
// in increasing column order; per component each component's own, Q_ii =
// 0 + B_i1^2 + B_i2^2 + ..., the rest zero.  Every product rounded, so the
// same bits as R's own arithmetic summing B[, k] B[, k]^T column by column.
// tick is told n^2 after each column.
void noise_covariance(int n, int m, const double* B, bool shared, double* Q, WorkTick tick = WorkTick());

// Scratch the factor needs: n^2 + 3 n doubles.
inline std::ptrdiff_t factor_work(int n) { return std::ptrdiff_t(n) * n + 3 * std::ptrdiff_t(n); }

// A factor L with L L^T = S, for S symmetric positive semidefinite and
// possibly singular: a component without noise, or noise confined to fewer
// than n directions.  The rows of components whose diagonal entry is not
// positive are zero, exactly.  work: factor_work(n).
void psd_factor(int n, const double* S, double* L, double* work);

}  // namespace pathwick

#endif
