// Small dense matrix helpers for the exact transition, the likelihood and
// the Kalman filter: n x n, column-major, every product through rounded()
// (rounding.h) and every sum in a fixed order, so that no BLAS, compiler or
// contraction into fused multiply-adds changes a bit.  Internal linkage, as
// the kernels' headers have, so that no copy compiled for other instructions
// can be shared.
//
// Each takes its dimension as a template argument N too: N > 0 is that
// dimension fixed (n must equal it), for loops the compiler unrolls; the
// default 0 reads n.  The arithmetic is the same for any N.
#ifndef PATHWICK_MATRIX_H
#define PATHWICK_MATRIX_H

#include <cmath>
#include <cstddef>
#include <limits>

#include "rounding.h"

namespace pathwick {
namespace {

// Entry (r, c) of a column-major matrix of `rows` rows.
inline std::ptrdiff_t at(int rows, int r, int c) { return r + std::ptrdiff_t(c) * rows; }

// out = a b, all n x n; out aliases neither.  Each entry summed over k in
// increasing order.
template <int N = 0>
inline void multiply(int dim, const double* a, const double* b, double* out) {
    const int n = N ? N : dim;
    for (int c = 0; c < n; ++c) {
        double* o = out + std::ptrdiff_t(c) * n;
        for (int r = 0; r < n; ++r) o[r] = 0;
        for (int k = 0; k < n; ++k) {
            const double bk = b[at(n, k, c)];
            const double* ak = a + std::ptrdiff_t(k) * n;
            for (int r = 0; r < n; ++r) o[r] += rounded(ak[r] * bk);
        }
    }
}

// out = a b^T, all n x n; out aliases neither.
template <int N = 0>
inline void multiply_transposed(int dim, const double* a, const double* b, double* out) {
    const int n = N ? N : dim;
    for (int c = 0; c < n; ++c) {
        double* o = out + std::ptrdiff_t(c) * n;
        for (int r = 0; r < n; ++r) o[r] = 0;
        for (int k = 0; k < n; ++k) {
            const double bk = b[at(n, c, k)];
            const double* ak = a + std::ptrdiff_t(k) * n;
            for (int r = 0; r < n; ++r) o[r] += rounded(ak[r] * bk);
        }
    }
}

// p = (p + p^T) / 2, entry by entry.
template <int N = 0>
inline void symmetrize(int dim, double* p) {
    const int n = N ? N : dim;
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i) {
            const double m = 0.5 * (p[at(n, i, j)] + p[at(n, j, i)]);
            p[at(n, i, j)] = m;
            p[at(n, j, i)] = m;
        }
}

// The lower triangular factor L of a symmetric positive definite C, L L^T =
// C, with the reciprocals of its diagonal in invDiag and log det C (twice
// the sum of the logarithms of L's diagonal) in logdet.  False if C is not
// positive definite to working precision: a pivot that is not above n eps
// of its diagonal entry means a correlation within rounding of 1.
template <int N = 0>
inline bool cholesky_factor(int dim, const double* C, double* L, double* invDiag, double* logdet) {
    const int n = N ? N : dim;
    const double tiny = n * std::numeric_limits<double>::epsilon();
    double sum = 0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < j; ++i) L[i + std::ptrdiff_t(j) * n] = 0;
        double s = C[j + std::ptrdiff_t(j) * n];
        for (int l = 0; l < j; ++l) s -= rounded(L[j + std::ptrdiff_t(l) * n] * L[j + std::ptrdiff_t(l) * n]);
        if (!(s > tiny * C[j + std::ptrdiff_t(j) * n]) || !std::isfinite(s)) return false;
        const double d = std::sqrt(s);
        L[j + std::ptrdiff_t(j) * n] = d;
        invDiag[j] = 1 / d;
        sum += std::log(d);
        for (int i = j + 1; i < n; ++i) {
            double v = C[i + std::ptrdiff_t(j) * n];
            for (int l = 0; l < j; ++l) v -= rounded(L[i + std::ptrdiff_t(l) * n] * L[j + std::ptrdiff_t(l) * n]);
            L[i + std::ptrdiff_t(j) * n] = v / d;
        }
    }
    *logdet = rounded(2 * sum);
    return true;
}

}  // namespace
}  // namespace pathwick

#endif
