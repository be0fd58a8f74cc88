// Small dense matrix helpers for the exact transition, the likelihood and
// the Kalman filter: n x n, column-major, every product through rounded()
// (rounding.h) and every sum in a fixed order, so that no BLAS, compiler or
// contraction into fused multiply-adds changes a bit.  Internal linkage, as
// the kernels' headers have, so that no copy compiled for other instructions
// can be shared.
#ifndef PATHWICK_MATRIX_H
#define PATHWICK_MATRIX_H

#include <cstddef>

#include "rounding.h"

namespace pathwick {
namespace {

// Entry (r, c) of a column-major matrix of `rows` rows.
inline std::ptrdiff_t at(int rows, int r, int c) { return r + std::ptrdiff_t(c) * rows; }

// out = a b, all n x n; out aliases neither.  Each entry summed over k in
// increasing order.
inline void multiply(int n, const double* a, const double* b, double* out) {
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
inline void multiply_transposed(int n, const double* a, const double* b, double* out) {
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
inline void symmetrize(int n, double* p) {
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i) {
            const double m = 0.5 * (p[at(n, i, j)] + p[at(n, j, i)]);
            p[at(n, i, j)] = m;
            p[at(n, j, i)] = m;
        }
}

}  // namespace
}  // namespace pathwick

#endif
