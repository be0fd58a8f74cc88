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

// From this many components on, a run-time n's products take two entries of
// a column at a time (products_in_pairs()); the smaller ones, whose
// columns hardly fill a pair, keep the plain loop.
constexpr int kPairedFrom = 8;

#if defined(__GNUC__)
// Two doubles side by side, for products_in_pairs(): each of the pair's
// operations is the one the plain loop does on that entry.
typedef double Pair __attribute__((vector_size(16)));
inline Pair load_pair(const double* p) {
    Pair v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline void store_pair(double* p, Pair v) { __builtin_memcpy(p, &v, sizeof v); }

// out = a b, n x n, b's entry (k, c) at b[k * kStride + c * cStride]: each
// entry of out is 0 + a_r0 b_0c + a_r1 b_1c + ... in increasing k, every
// product rounded, the same bits as one entry at a time.  Two rows of a
// column at a time, and four k, so that the column is read and written once
// for four products and the products' operations are vectors' of two.
inline void products_in_pairs(int n, const double* a, const double* b, std::ptrdiff_t kStride,
                              std::ptrdiff_t cStride, double* out) {
    for (int c = 0; c < n; ++c) {
        double* o = out + std::ptrdiff_t(c) * n;
        const double* bc = b + std::ptrdiff_t(c) * cStride;
        for (int r = 0; r < n; ++r) o[r] = 0;
        int k = 0;
        for (; k + 4 <= n; k += 4) {
            const double b0 = bc[k * kStride], b1 = bc[(k + 1) * kStride], b2 = bc[(k + 2) * kStride],
                         b3 = bc[(k + 3) * kStride];
            const Pair p0 = {b0, b0}, p1 = {b1, b1}, p2 = {b2, b2}, p3 = {b3, b3};
            const double* a0 = a + std::ptrdiff_t(k) * n;
            const double *a1 = a0 + n, *a2 = a1 + n, *a3 = a2 + n;
            int r = 0;
            for (; r + 2 <= n; r += 2) {
                Pair s = load_pair(o + r);
                s += rounded(load_pair(a0 + r) * p0);
                s += rounded(load_pair(a1 + r) * p1);
                s += rounded(load_pair(a2 + r) * p2);
                s += rounded(load_pair(a3 + r) * p3);
                store_pair(o + r, s);
            }
            for (; r < n; ++r) {
                double s = o[r];
                s += rounded(a0[r] * b0);
                s += rounded(a1[r] * b1);
                s += rounded(a2[r] * b2);
                s += rounded(a3[r] * b3);
                o[r] = s;
            }
        }
        for (; k < n; ++k) {
            const double bk = bc[k * kStride];
            const double* ak = a + std::ptrdiff_t(k) * n;
            for (int r = 0; r < n; ++r) o[r] += rounded(ak[r] * bk);
        }
    }
}
#endif

// out = a b, all n x n; out aliases neither.  Each entry summed over k in
// increasing order.
template <int N = 0>
inline void multiply(int dim, const double* a, const double* b, double* out) {
    const int n = N ? N : dim;
#if defined(__GNUC__)
    if (N == 0 && n >= kPairedFrom) return products_in_pairs(n, a, b, 1, n, out);
#endif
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
#if defined(__GNUC__)
    if (N == 0 && n >= kPairedFrom) return products_in_pairs(n, a, b, n, 1, out);
#endif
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
