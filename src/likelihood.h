// The exact Gaussian likelihood of observed paths of dX = A (X - mu) dt +
// noise, on plain arrays, given the transition over each interval
// (src/transition.h): the triangular factor of each step's covariance, and
// the sum over observations.  It knows nothing of R.  Matrices are n x n,
// column-major; an array of K of them holds matrix k at k n^2.
#ifndef PATHWICK_LIKELIHOOD_H
#define PATHWICK_LIKELIHOOD_H

#include <cstddef>

#include "transition.h"

namespace pathwick {

// The lower triangular factor L of a symmetric positive definite C, L L^T =
// C, with the reciprocals of its diagonal in invDiag and log det C returned
// in logdet.  False if C is not positive definite to working precision.
// (matrix.h's cholesky_factor(), out of line.)
bool cholesky_lower(int n, const double* C, double* L, double* invDiag, double* logdet);

// The transitions a likelihood uses: for interval k, D_k, the factor L_k of
// C_k and its reciprocal diagonal, and log det C_k.
struct Transitions {
    int n;
    const double* D;        // K matrices
    const double* L;        // K lower triangular factors
    const double* invDiag;  // K vectors of n
    const double* logdet;   // K values
};

// The observations: rows x n, column-major.  steps[i] is 0 where row i
// begins a path (nothing is conditioned on for it) and k + 1 where row i
// follows row i - 1 over interval k.
struct Observations {
    const double* x;
    std::ptrdiff_t rows;
    const int* steps;
};

// The sums over rows begin .. end - 1 that the log-likelihood is made of:
// sum of r^T C^-1 r and of log det C over the rows that follow another,
// r = x[i] - x[i - 1] - D (x[i - 1] - mu), and the count of those rows.
// work: 2 n doubles.
struct LikelihoodSums {
    double quadratic = 0;
    double logdet = 0;
    std::ptrdiff_t terms = 0;
};
LikelihoodSums likelihood_sums(const Transitions& t, const Observations& obs, const double* mu,
                               std::ptrdiff_t begin, std::ptrdiff_t end, double* work);

// The sums a likelihood over rows that share their intervals needs, for
// each interval k: the count m_k of rows after it and, with x~ = x[i-1] -
// center and y = x[i] - x[i-1], the sums of x~ and y (n each) and of x~ x~^T,
// x~ y^T and y y^T (n x n each, column-major), laid out in that order in
// moments + k * moment_size(n).  Centring at the data's mean keeps the
// rounding of the sums to that of the terms.
inline std::ptrdiff_t moment_size(int n) { return 1 + 2 * std::ptrdiff_t(n) + 3 * std::ptrdiff_t(n) * n; }
void add_step_moments(const Observations& obs, int n, const double* center, std::ptrdiff_t begin,
                      std::ptrdiff_t end, double* moments);

// The log-likelihood from the moments of K intervals: for each, the sum of
// r r^T, r = y - D (x~ + center - mu), from the moments, and its trace
// against C^-1.  False if a C is not positive definite.  work: 4 n^2 + 3 n
// doubles.  tick is told the work of each interval, about 5 n^3.
bool loglik_from_moments(int n, int K, const double* moments, const double* center, const double* mu,
                         const double* D, const double* C, double* work, double* loglik, WorkTick tick = WorkTick());

}  // namespace pathwick

#endif
