/*
 * Evaluates a Gaussian log-likelihood of observed steps by two routes. The direct one takes ready
 * covariance factors and visits every row for each parameter value. The other first gathers, per
 * interval, moments that depend on neither the mean nor the transition, then combines them with
 * those parameters without going back to the rows. Both moment steps must use the same center, and
 * the moment array must be zeroed before the first rows are added.
 */
#include "likelihood.h"

#include <cmath>
#include <limits>

#include "matrix.h"
#include "rounding.h"

namespace pathwick {

bool cholesky_lower(int n, const double* C, double* L, double* invDiag, double* logdet) {
    return cholesky_factor(n, C, L, invDiag, logdet);
}

// Row begin reads row begin - 1, so a range may start in the middle of a path, and the sums of
// adjoining ranges add up field by field.
LikelihoodSums likelihood_sums(const Transitions& t, const Observations& obs, const double* mu,
                               std::ptrdiff_t begin, std::ptrdiff_t end, double* work) {
    const int n = t.n;
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    const std::ptrdiff_t rows = obs.rows;
    double* d = work;
    double* y = work + n;
    LikelihoodSums sums;
    for (std::ptrdiff_t i = begin; i < end; ++i) {
        const int k = obs.steps[i] - 1;
        // The skip must come before any use of row i - 1: at row 0 that row does not exist.
        if (k < 0) continue;
        const double* D = t.D + k * nn;
        const double* L = t.L + k * nn;
        const double* inv = t.invDiag + std::ptrdiff_t(k) * n;
        const double* previous = obs.x + (i - 1);
        const double* current = obs.x + i;
        for (int j = 0; j < n; ++j) d[j] = previous[j * rows] - mu[j];
        for (int j = 0; j < n; ++j) {
            double r = current[j * rows] - previous[j * rows];
            for (int l = 0; l < n; ++l) r -= rounded(D[j + std::ptrdiff_t(l) * n] * d[l]);
            y[j] = r;
        }
        // y := L^-1 r by forward substitution; its squared length is r^T C^-1 r.
        double q = 0;
        for (int j = 0; j < n; ++j) {
            // y[l] for l < j is already solved while y[j] still holds the residual, so one array
            // serves both. With n = 1, C = 4 and r = 3, inv is 0.5, y becomes 1.5 and q is 2.25 =
            // 9 / 4.
            double s = y[j];
            for (int l = 0; l < j; ++l) s -= rounded(L[j + std::ptrdiff_t(l) * n] * y[l]);
            s *= inv[j];
            y[j] = s;
            q += rounded(s * s);
        }
        sums.quadratic += q;
        sums.logdet += t.logdet[k];
        // The constant is left to the caller: the log-likelihood is -0.5 (quadratic + logdet +
        // terms n log 2 pi).
        ++sums.terms;
    }
    return sums;
}

// Adds to what moments already holds, so successive ranges can go into one array.
void add_step_moments(const Observations& obs, int n, const double* center, std::ptrdiff_t begin,
                      std::ptrdiff_t end, double* moments) {
    const std::ptrdiff_t size = moment_size(n);
    const std::ptrdiff_t rows = obs.rows;
    for (std::ptrdiff_t i = begin; i < end; ++i) {
        const int k = obs.steps[i] - 1;
        if (k < 0) continue;
        // For n = 2 a block is 17 doubles: interval k = 1 has its count at 17, sx at 18, sy at 20,
        // xx at 22, xy at 26 and yy at 30.
        double* m = moments + k * size;
        double* sx = m + 1;
        double* sy = sx + n;
        double* xx = sy + n;
        double* xy = xx + std::ptrdiff_t(n) * n;
        double* yy = xy + std::ptrdiff_t(n) * n;
        m[0] += 1;
        for (int c = 0; c < n; ++c) {
            const double xc = obs.x[i - 1 + c * rows] - center[c];
            const double yc = obs.x[i + c * rows] - obs.x[i - 1 + c * rows];
            sx[c] += xc;
            sy[c] += yc;
            for (int r = 0; r < n; ++r) {
                const double xr = obs.x[i - 1 + r * rows] - center[r];
                const double yr = obs.x[i + r * rows] - obs.x[i - 1 + r * rows];
                xx[r + std::ptrdiff_t(c) * n] += rounded(xr * xc);
                // Rows belong to x~ and columns to y; this block is not symmetric, and D Sxy
                // relies on that order.
                xy[r + std::ptrdiff_t(c) * n] += rounded(xr * yc);
                yy[r + std::ptrdiff_t(c) * n] += rounded(yr * yc);
            }
        }
    }
}

// With delta = center - mu and u = sum y - D sum x~,
//   sum r r^T = Syy - D Sxy - (D Sxy)^T + D Sxx D^T - u (D delta)^T - (D delta) u^T
//               + m (D delta)(D delta)^T,
// whose terms are all of the order of m C for any step: no cancellation
// beyond that of the likelihood itself.
bool loglik_from_moments(int n, int K, const double* moments, const double* center, const double* mu,
                         const double* D, const double* C, double* work, double* loglik, WorkTick tick) {
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    const double intervalWork = 5 * double(nn) * n;
    const std::ptrdiff_t size = moment_size(n);
    double* E = work;
    double* DS = work + nn;
    double* L = work + 2 * nn;
    double* Z = work + 3 * nn;
    double* Dd = work + 4 * nn;
    double* u = Dd + n;
    double* inv = u + n;
    double total = 0;
    const double log2pi = 1.837877066409345483560659472811235279722794947275566825634;
    for (int k = 0; k < K; ++k) {
        const double* m = moments + k * size;
        const double* sx = m + 1;
        const double* sy = sx + n;
        const double* xx = sy + n;
        const double* xy = xx + nn;
        const double* yy = xy + nn;
        const double* Dk = D + k * nn;
        // An interval without rows adds nothing, and its C is never factored, so it cannot make
        // the call fail.
        if (m[0] == 0) continue;
        for (int r = 0; r < n; ++r) {
            double dd = 0, us = sy[r];
            for (int l = 0; l < n; ++l) {
                dd += rounded(Dk[r + std::ptrdiff_t(l) * n] * (center[l] - mu[l]));
                us -= rounded(Dk[r + std::ptrdiff_t(l) * n] * sx[l]);
            }
            Dd[r] = dd;
            u[r] = us;
        }
        multiply(n, Dk, xy, DS);      // D Sxy
        // L is only scratch here; E must be complete before the factorisation below overwrites it.
        multiply(n, Dk, xx, L);       // D Sxx, then times D^T into E
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < n; ++r) {
                double v = 0;
                for (int l = 0; l < n; ++l) v += rounded(L[r + std::ptrdiff_t(l) * n] * Dk[c + std::ptrdiff_t(l) * n]);
                E[r + std::ptrdiff_t(c) * n] = v;
            }
        // With n = 1, D = -0.5, delta = 1, x~ = -1, 1 and y = 1, 0, both residuals are 1. Here E
        // starts at 0.5, Dd = -0.5 and u = 1, giving 0.5 + 1 - 0.5 - 0.5 + 0.5 + 0.5 + 0.5 = 2.
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < n; ++r)
                E[r + std::ptrdiff_t(c) * n] += yy[r + std::ptrdiff_t(c) * n] - DS[r + std::ptrdiff_t(c) * n] -
                                                DS[c + std::ptrdiff_t(r) * n] - rounded(u[r] * Dd[c]) -
                                                rounded(Dd[r] * u[c]) + rounded(m[0] * Dd[r] * Dd[c]);
        double logdet = 0;
        // On failure *loglik is left unwritten.
        if (!cholesky_lower(n, C + k * nn, L, inv, &logdet)) return false;
        // trace(C^-1 E): solve L W = E, then L^T Z = W, column by column.
        double trace = 0;
        for (int c = 0; c < n; ++c) {
            double* z = Z + std::ptrdiff_t(c) * n;
            for (int r = 0; r < n; ++r) {
                double s = E[r + std::ptrdiff_t(c) * n];
                for (int l = 0; l < r; ++l) s -= rounded(L[r + std::ptrdiff_t(l) * n] * z[l]);
                z[r] = s * inv[r];
            }
            // Runs from the last row up, since row r of L^T needs the z[l] below it; L[l + r n]
            // reads L as its transpose.
            for (int r = n - 1; r >= 0; --r) {
                double s = z[r];
                for (int l = r + 1; l < n; ++l) s -= rounded(L[l + std::ptrdiff_t(r) * n] * z[l]);
                z[r] = s * inv[r];
            }
            trace += z[c];
        }
        // The log determinant and the constant count once per row of the interval. Continuing the
        // example with C = 1: 2 + 2 (0 + 1.8379) = 5.6758, so the log-likelihood is -2.8379.
        total += trace + rounded(m[0] * (logdet + rounded(n * log2pi)));
        tick(intervalWork);
    }
    *loglik = -0.5 * total;
    return true;
}

}  // namespace pathwick

