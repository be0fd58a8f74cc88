#include "transition.h"

#include <cmath>
#include <limits>
#include <utility>

#include "inlining.h"
#include "matrix.h"
#include "rounding.h"

namespace pathwick {
namespace {

// The larger of the 1-norm and the infinity-norm of a.
double larger_norm(int n, const double* a) {
    double one = 0, inf = 0;
    for (int c = 0; c < n; ++c) {
        double s = 0;
        for (int r = 0; r < n; ++r) s += std::fabs(a[at(n, r, c)]);
        one = s > one ? s : one;
    }
    for (int r = 0; r < n; ++r) {
        double s = 0;
        for (int c = 0; c < n; ++c) s += std::fabs(a[at(n, r, c)]);
        inf = s > inf ? s : inf;
    }
    return one > inf ? one : inf;
}

// Terms of the series below: with ||A t|| <= 1/2 in both norms the k-th
// term of either is at most 2^-k / k! (D) or 1 / (k + 1)! (C) of the first,
// and 1 / 20! is below 2^-61.
constexpr int kSeriesTerms = 20;

// Where the series may stop early.  A term t added to a sum s leaves s as
// it is when |t| is below half the spacing of the doubles at s, and 2^-55 |s|
// is below that (at a power of two too, where the spacing below is half);
// the bounds below are of the exact terms, and the computed ones exceed them
// by no more than their rounding, so a term whose bound is within half that,
// 2^-56 |s|, leaves s unchanged.  Only where s is a normal number far from
// underflow (kSettledFloor), so that a term's rounding in subnormal
// numbers, absolute rather than relative, cannot reach half a spacing.
constexpr double kSettledShare = 0x1p-56;
constexpr double kSettledFloor = 0x1p-900;
inline bool settled(double sum, double bound) {
    const double size = std::fabs(sum);
    return size >= kSettledFloor && bound <= size * kSettledShare;
}

// The series of D after term j - 1 (term, T = (A t)^{j-1} / (j - 1)!):
// term i >= j is T X^{i-j+1} / (j ... i), X = A t, whose entry (r, c) is at
// most rho_r nu^{i-j} xcol_c / (j ... i) <= rho_r xcol_c / j, with rho_r the
// sum of |T|'s row r, xcol_c the largest |X| of column c and nu = ||X||_inf
// <= 1/2.  True when that bound settles every entry of D: each later term
// then leaves D as it is, and the rest of the series is a sum of nothing.
// rho: n of scratch.
bool d_series_settled(int n, const double* term, const double* xcol, int j, const double* D, double* rho) {
    for (int r = 0; r < n; ++r) rho[r] = 0;
    for (int m = 0; m < n; ++m)
        for (int r = 0; r < n; ++r) rho[r] += std::fabs(term[at(n, r, m)]);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r)
            if (!settled(D[at(n, r, c)], rho[r] * xcol[c] / j)) return false;
    return true;
}

// The series of C after term j - 1 (term, Y = Y_{j-1}): Y_j = (X Y + Y
// X^T) / (j + 1) has entry (r, c) at most (xrow_r kappa_c + xrow_c kappa_r)
// / (j + 1), with xrow_r the sum of |X|'s row r and kappa_c the largest |Y|
// of column c; each later term's largest entry is at most 2 nu / (j + 2)
// <= 1 of the one before (nu = ||X||_inf <= 1/2), so terms j + 1 on are at
// most (xrow_r + xrow_c) y 2 nu / ((j + 1) (j + 2)), y the largest |Y|.
// True when the larger of the two settles every entry of C.  kappa: n of
// scratch.
bool c_series_settled(int n, const double* term, const double* xrow, double nu, int j, const double* C,
                      double* kappa) {
    double y = 0;
    for (int c = 0; c < n; ++c) {
        double k = 0;
        for (int r = 0; r < n; ++r) {
            const double v = std::fabs(term[at(n, r, c)]);
            k = v > k ? v : k;
        }
        kappa[c] = k;
        y = k > y ? k : y;
    }
    const double later = 2 * nu * y / (double(j + 1) * (j + 2));
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) {
            const double next = (rounded(xrow[r] * kappa[c]) + rounded(xrow[c] * kappa[r])) / (j + 1);
            const double rest = (xrow[r] + xrow[c]) * later;
            if (!settled(C[at(n, r, c)], next > rest ? next : rest)) return false;
        }
    return true;
}

// Halve the step until ||A t|| <= 1/2 in the 1- and infinity-norms, take
// the transition over t from its power series, and double back k times,
//   D(2t) = 2 D(t) + D(t)^2,   C(2t) = C(t) + M(t) C(t) M(t)^T.
// Over t, D = sum_{j >= 1} (A t)^j / j!, formed directly rather than as
// expm(A t) - I so that a short step keeps its digits, and C = sum_{j >= 0}
// Y_j with Y_0 = Q t and Y_j = (A t Y_{j-1} + Y_{j-1} (A t)^T) / (j + 1),
// the Taylor series of the integral, whose derivative of order j at 0 is
// the j-fold map Y -> A Y + Y A^T applied to Q.  A stable A over a long
// step never forms expm(-A dt), which would overflow, and a stiff A keeps
// its slow modes: each doubling is exact arithmetic on the shorter step's
// transition.
void series_transition(int n, const double* A, const double* Q, double dt, double* D, double* C, double* work,
                       WorkTick tick) {
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    const double product = double(nn) * n;
    double* X = work;
    double* term = work + nn;
    double* next = work + 2 * nn;
    double* tmp = work + 3 * nn;
    const double normA = larger_norm(n, A);
    double t = dt;
    int halvings = 0;
    while (normA * t > 0.5) {
        t *= 0.5;
        ++halvings;
    }
    double* xcol = work + 4 * nn;  // n: the largest |X| of each column
    double* xrow = xcol + n;       // n: the sum of |X| of each row
    double* bounds = xrow + n;     // n: the settled tests' scratch
    for (std::ptrdiff_t e = 0; e < nn; ++e) {
        X[e] = A[e] * t;
        D[e] = X[e];
        term[e] = X[e];
    }
    double nu = 0;
    for (int r = 0; r < n; ++r) xrow[r] = 0;
    for (int c = 0; c < n; ++c) {
        double m = 0;
        for (int r = 0; r < n; ++r) {
            const double v = std::fabs(X[at(n, r, c)]);
            m = v > m ? v : m;
            xrow[r] += v;
        }
        xcol[c] = m;
    }
    for (int r = 0; r < n; ++r) nu = xrow[r] > nu ? xrow[r] : nu;
    // A series whose remaining terms change no bit of its sum stops there:
    // the same bits as every term, fewer products.
    for (int j = 2; j <= kSeriesTerms; ++j) {
        if (d_series_settled(n, term, xcol, j, D, bounds)) break;
        multiply(n, term, X, next);
        tick(product);
        for (std::ptrdiff_t e = 0; e < nn; ++e) {
            term[e] = next[e] / j;
            D[e] += term[e];
        }
    }
    for (std::ptrdiff_t e = 0; e < nn; ++e) {
        term[e] = Q[e] * t;
        C[e] = term[e];
    }
    for (int j = 1; j < kSeriesTerms; ++j) {
        if (c_series_settled(n, term, xrow, nu, j, C, bounds)) break;
        multiply(n, X, term, next);
        tick(product);
        // next + next^T is X Y + Y X^T, as Y is symmetric.
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < n; ++r) tmp[at(n, r, c)] = (next[at(n, r, c)] + next[at(n, c, r)]) / (j + 1);
        for (std::ptrdiff_t e = 0; e < nn; ++e) {
            term[e] = tmp[e];
            C[e] += term[e];
        }
    }
    symmetrize(n, C);
    // Doubling: M = I + D in X; M C M^T through next and tmp.
    for (int i = 0; i < halvings; ++i) {
        for (std::ptrdiff_t e = 0; e < nn; ++e) X[e] = D[e];
        for (int d = 0; d < n; ++d) X[at(n, d, d)] += 1;
        multiply(n, X, C, next);
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < n; ++r) tmp[at(n, r, c)] = X[at(n, c, r)];
        multiply(n, next, tmp, term);
        for (std::ptrdiff_t e = 0; e < nn; ++e) C[e] += term[e];
        symmetrize(n, C);
        multiply(n, D, D, next);
        for (std::ptrdiff_t e = 0; e < nn; ++e) D[e] = rounded(2 * D[e]) + next[e];
        tick(3 * product);
    }
}

// Complex numbers as pairs of doubles, every product through rounded(), and
// the same operations on a real number, so that a transition whose
// eigenvalues are all real runs in real arithmetic to the same bits as the
// complex one would (x - 0 * 0 = x, x / (y + 0 i) = x / y, ...).
struct Cx {
    double re, im;
};
using pathwick::rounded;
inline Cx rounded(Cx a) { return {rounded(a.re), rounded(a.im)}; }
inline Cx operator+(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
inline Cx operator-(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }
inline Cx mul(Cx a, Cx b) {
    return {rounded(a.re * b.re) - rounded(a.im * b.im), rounded(a.re * b.im) + rounded(a.im * b.re)};
}
inline double mul(double a, double b) { return rounded(a * b); }
inline Cx scale(Cx a, double b) { return {rounded(a.re * b), rounded(a.im * b)}; }
inline double scale(double a, double b) { return rounded(a * b); }
inline Cx conj(Cx a) { return {a.re, -a.im}; }
inline double conj(double a) { return a; }
// |re| + |im|: a modulus within a factor sqrt(2) of the true one, cheaply.
inline double l1(Cx a) { return std::fabs(a.re) + std::fabs(a.im); }
inline double l1(double a) { return std::fabs(a); }
// The real part of a b, and of a conj(b).
inline double re_mul(Cx a, Cx b) { return rounded(a.re * b.re) - rounded(a.im * b.im); }
inline double re_mul(double a, double b) { return rounded(a * b); }
inline double re_mul_conj(Cx a, Cx b) { return rounded(a.re * b.re) + rounded(a.im * b.im); }
inline double re_mul_conj(double a, double b) { return rounded(a * b); }
// a / b by Smith's scaling, which neither overflows nor underflows in
// |b|^2; with b real it is a / b component by component.
inline Cx divide(Cx a, Cx b) {
    if (std::fabs(b.re) >= std::fabs(b.im)) {
        const double r = b.im / b.re, d = b.re + rounded(b.im * r);
        return {(a.re + rounded(a.im * r)) / d, (a.im - rounded(a.re * r)) / d};
    }
    const double r = b.re / b.im, d = b.im + rounded(b.re * r);
    return {(rounded(a.re * r) + a.im) / d, (rounded(a.im * r) - a.re) / d};
}
inline double divide(double a, double b) { return a / b; }
inline Cx over(Cx a, double b) { return {a.re / b, a.im / b}; }
inline double over(double a, double b) { return a / b; }
inline Cx plus_one(Cx a) { return {1 + a.re, a.im}; }
inline double plus_one(double a) { return 1 + a; }
inline Cx operator*(Cx a, double b) { return {a.re * b, a.im * b}; }

// Entry k of an array of complex numbers stored as pairs, read as T.
template <class T>
T load(const double* p, std::ptrdiff_t k);
template <>
inline Cx load<Cx>(const double* p, std::ptrdiff_t k) {
    return {p[2 * k], p[2 * k + 1]};
}
template <>
inline double load<double>(const double* p, std::ptrdiff_t k) {
    return p[2 * k];
}
inline void store(double* p, std::ptrdiff_t k, Cx v) {
    p[2 * k] = v.re;
    p[2 * k + 1] = v.im;
}
inline void store(double* p, std::ptrdiff_t k, double v) {
    p[2 * k] = v;
    p[2 * k + 1] = 0;
}

// e^z - 1 without cancellation: for z = x + i y, e^x cos y - 1 is
// expm1(x) cos y - 2 sin(y / 2)^2, each part accurate to its own size, and
// e^x is 1 + expm1(x); where e^x < 1 / e it is e^x cos y - 1 itself, which has nothing to cancel
// and reaches -1 exactly once e^x is below half an ulp of it.
inline double exp_minus_one(double x) { return std::expm1(x); }
inline Cx exp_minus_one(Cx z) {
    if (z.im == 0) return {std::expm1(z.re), 0};
    if (z.re < -1) {
        const double e = std::exp(z.re);
        return {rounded(e * std::cos(z.im)) - 1, rounded(e * std::sin(z.im))};
    }
    const double em = std::expm1(z.re), h = 0.5 * z.im, s = std::sin(h), c = std::cos(h);
    const double ss = rounded(s * s), cosy = rounded(c * c) - ss, siny = 2 * rounded(s * c);
    return {rounded(em * cosy) - rounded(2 * ss), rounded((1 + em) * siny)};
}

// phi(s, t) = (e^{s t} - 1) / s (t at s = 0) for s = l_i + conj(l_j), given
// a = e^{l_i t} - 1 and b = e^{l_j t} - 1: e^{s t} - 1 = a + conj(b) +
// a conj(b) wherever that sum keeps more than an eighth of its terms' size,
// its rounding then a few ulps of it.  Otherwise (l_i near -conj(l_j), so
// s t small against l_i t and l_j t: a zero eigenvalue, a rotation's slow
// decay, modes of opposite growth) e^w - 1 from w = s t itself, by
// exp_minus_one(), accurate to its own size however small w is.
template <class T>
PATHWICK_INLINE T phi(T a, T b, T s, double t) {
    // The sums are held by rounded() too: where a is b, a + a is 2 a to a
    // compiler, which would fuse it with the addition after it.
    const T g = rounded(a + conj(b)) + mul(a, conj(b));
    const double size = rounded(l1(a) + l1(b)) + rounded(l1(a) * l1(b));
    if (l1(s) == 0) return plus_one(scale(s, 0.0)) * t;
    if (l1(g) > size / 8) return divide(g, s);
    return divide(exp_minus_one(scale(s, t)), s);
}

// The layout of the work prepare_transitions() fills: a flag (0: the
// series; 1: the decomposition, complex; 2: the decomposition, real), the
// eigenvalues' error bound and horizon (decomposition_accurate()), then the
// eigenvalues (n), V, V^-1 and Qt = V^-1 Q V^-H (n x n each), complex, the
// eigenvalues' kinds, the real basis R and R^-1 (decomposed_transition()),
// and after them the scratch.
struct Plan {
    double* flag;
    double* bound;
    double* horizon;
    double* values;
    double* V;
    double* inverse;
    double* Qt;
    double* kind;     // n: 0 a real eigenvalue, 1 the first of a conjugate pair, 2 the second
    double* R;        // n x n, real: V's real basis
    double* Rinv;     // n x n, real: its inverse
    double* scratch;
};
inline Plan plan_of(int n, double* work) {
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    Plan p;
    p.flag = work;
    p.bound = work + 1;
    p.horizon = work + 2;
    p.values = work + 3;
    p.V = p.values + 2 * n;
    p.inverse = p.V + 2 * nn;
    p.Qt = p.inverse + 2 * nn;
    p.kind = p.Qt + 2 * nn;
    p.R = p.kind + n;
    p.Rinv = p.R + nn;
    p.scratch = p.Rinv + nn;
    return p;
}

// The transition over dt from the decomposition, in real arithmetic
// through the real basis R of the eigenvectors (a real one's own column;
// for a conjugate pair v, conj(v), the columns Re v and Im v), V = R M with
// M's block [[1, 1], [i, -i]] on each pair.  With a_k = e^{l_k dt} - 1:
//   D = V diag(a) V^-1 = R B R^-1, B = a_k on a real eigenvalue's diagonal
//       and [[Re a, Im a], [-Im a, Re a]] on a pair's block (a the first's);
//   C = V P V^H = R G R^T, P_ij = Qt_ij phi(l_i + conj(l_j), dt) (the
//       conjugate of the partners' entry, as it is exactly), and
//       G = M P M^H, real (its imaginary part rounding, dropped), M's rows
//       and columns taken by sums and differences, exactly: row i of M P is
//       P_i + P_{i+1} for the first of a pair, i (P_{i-1} - P_i) for the
//       second, P_i for a real one, and so for the columns by M^H.
// Each sum over k in increasing order, C's upper triangle mirrored.  T is
// double when every eigenvalue is real: P is then real, G = P, R = V.  N > 0
// is n known when compiling, so that the loops of the small sizes unroll;
// the arithmetic is the same.
template <class T, int N>
void decomposed_transition(int size, const Plan& p, double dt, double* D, double* C) {
    const int n = N > 0 ? N : size;
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    double* a = p.scratch;       // n, complex
    double* P = a + 2 * n;       // n x n, complex; then G, real
    double* Y = P + 2 * nn;      // n x n, complex: M P; before it, U = R B and after it W = R G, real
    double* U = Y;
    double* G = P;
    double* W = Y;
    const double* kind = p.kind;
    const double* R = p.R;
    // The second of a conjugate pair has the conjugate a.
    for (int k = 0; k < n; ++k) {
        const T l = load<T>(p.values, k);
        store(a, k, kind[k] == 2 ? conj(load<T>(a, k - 1)) : exp_minus_one(scale(l, dt)));
    }
    for (int k = 0; k < n; ++k) {
        if (kind[k] == 0) {
            const double ak = a[2 * k];
            for (int r = 0; r < n; ++r) U[at(n, r, k)] = rounded(R[at(n, r, k)] * ak);
        } else {
            const int first = kind[k] == 1 ? k : k - 1;
            const double re = a[2 * first], im = a[2 * first + 1];
            for (int r = 0; r < n; ++r)
                U[at(n, r, k)] = kind[k] == 1 ? rounded(re * R[at(n, r, k)]) - rounded(im * R[at(n, r, k + 1)])
                                              : rounded(im * R[at(n, r, k - 1)]) + rounded(re * R[at(n, r, k)]);
        }
    }
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) {
            double sum = 0;
            for (int k = 0; k < n; ++k) sum += rounded(U[at(n, r, k)] * p.Rinv[at(n, k, c)]);
            D[at(n, r, c)] = sum;
        }
    // P_ij for i <= j, mirrored; where the conjugate partners' entry
    // P_{i', j'} (i' the partner of i, i itself when real) came earlier, P_ij
    // is its conjugate.
    auto partner = [&](int k) { return kind[k] == 1 ? k + 1 : kind[k] == 2 ? k - 1 : k; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i) {
            const int pi = partner(i), pj = partner(j);
            const int lo = pi < pj ? pi : pj, hi = pi < pj ? pj : pi;
            T v;
            if (hi < j || (hi == j && lo < i)) {
                v = conj(load<T>(P, at(n, pi, pj)));
            } else {
                const T li = load<T>(p.values, i), lj = load<T>(p.values, j);
                const T f = phi(load<T>(a, i), load<T>(a, j), li + conj(lj), dt);
                v = mul(load<T>(p.Qt, at(n, i, j)), f);
            }
            store(P, at(n, i, j), v);
            store(P, at(n, j, i), conj(v));
        }
    if (p.flag[0] == 2) {
        for (std::ptrdiff_t e = 0; e < nn; ++e) G[e] = P[2 * e];
    } else {
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < n; ++r) {
                const Cx x = load<Cx>(P, at(n, r, c));
                Cx y = x;
                if (kind[r] == 1) y = x + load<Cx>(P, at(n, r + 1, c));
                if (kind[r] == 2) {
                    const Cx d = load<Cx>(P, at(n, r - 1, c)) - x;
                    y = {-d.im, d.re};
                }
                store(Y, at(n, r, c), y);
            }
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < n; ++r) {
                const Cx y = load<Cx>(Y, at(n, r, c));
                double g = y.re;
                if (kind[c] == 1) g = y.re + Y[2 * at(n, r, c + 1)];
                if (kind[c] == 2) g = -(y.im - Y[2 * at(n, r, c - 1) + 1]);
                G[at(n, r, c)] = g;
            }
    }
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) {
            double sum = 0;
            for (int k = 0; k < n; ++k) sum += rounded(R[at(n, r, k)] * G[at(n, k, c)]);
            W[at(n, r, c)] = sum;
        }
    for (int c = 0; c < n; ++c)
        for (int r = 0; r <= c; ++r) {
            double sum = 0;
            for (int k = 0; k < n; ++k) sum += rounded(W[at(n, r, k)] * R[at(n, c, k)]);
            C[at(n, r, c)] = sum;
            C[at(n, c, r)] = sum;
        }
}

// The eigenvalues of the upper Hessenberg h (n x n, overwritten) by the
// Francis double-shift QR iteration, with exceptional shifts at the 10th
// and 20th iteration of an eigenvalue; a complex pair comes out as
// consecutive entries, exact conjugates, the one of negative imaginary
// part first.  False when 30 iterations do not find one.
bool hessenberg_eigenvalues(int n, double* h, double* wr, double* wi) {
    auto H = [&](int r, int c) -> double& { return h[at(n, r, c)]; };
    double anorm = 0;
    for (int i = 0; i < n; ++i)
        for (int j = i > 0 ? i - 1 : 0; j < n; ++j) anorm += std::fabs(H(i, j));
    int nn = n - 1;
    double t = 0;
    while (nn >= 0) {
        int its = 0, l;
        do {
            for (l = nn; l >= 1; --l) {
                double s = std::fabs(H(l - 1, l - 1)) + std::fabs(H(l, l));
                if (s == 0) s = anorm;
                if (std::fabs(H(l, l - 1)) + s == s) {
                    H(l, l - 1) = 0;
                    break;
                }
            }
            double x = H(nn, nn);
            if (l == nn) {
                wr[nn] = x + t;
                wi[nn] = 0;
                --nn;
            } else {
                double y = H(nn - 1, nn - 1);
                double w = rounded(H(nn, nn - 1) * H(nn - 1, nn));
                if (l == nn - 1) {
                    const double p = 0.5 * (y - x);
                    const double q = rounded(p * p) + w;
                    double z = std::sqrt(std::fabs(q));
                    x += t;
                    if (q >= 0) {
                        z = p + (p >= 0 ? z : -z);
                        wr[nn - 1] = wr[nn] = x + z;
                        if (z != 0) wr[nn] = x - w / z;
                        wi[nn - 1] = wi[nn] = 0;
                    } else {
                        wr[nn - 1] = wr[nn] = x + p;
                        wi[nn] = z;
                        wi[nn - 1] = -z;
                    }
                    nn -= 2;
                } else {
                    if (its == 30) return false;
                    if (its == 10 || its == 20) {
                        t += x;
                        for (int i = 0; i <= nn; ++i) H(i, i) -= x;
                        const double s = std::fabs(H(nn, nn - 1)) + std::fabs(H(nn - 1, nn - 2));
                        y = x = 0.75 * s;
                        w = -0.4375 * rounded(s * s);
                    }
                    ++its;
                    int m;
                    double p = 0, q = 0, r = 0, z;
                    for (m = nn - 2; m >= l; --m) {
                        z = H(m, m);
                        r = x - z;
                        double s = y - z;
                        p = (rounded(r * s) - w) / H(m + 1, m) + H(m, m + 1);
                        q = H(m + 1, m + 1) - z - r - s;
                        r = H(m + 2, m + 1);
                        s = std::fabs(p) + std::fabs(q) + std::fabs(r);
                        p /= s;
                        q /= s;
                        r /= s;
                        if (m == l) break;
                        const double u = rounded(std::fabs(H(m, m - 1)) * (std::fabs(q) + std::fabs(r)));
                        const double v =
                            rounded(std::fabs(p) * (std::fabs(H(m - 1, m - 1)) + std::fabs(z) + std::fabs(H(m + 1, m + 1))));
                        if (u + v == v) break;
                    }
                    for (int i = m + 2; i <= nn; ++i) {
                        H(i, i - 2) = 0;
                        if (i != m + 2) H(i, i - 3) = 0;
                    }
                    for (int k = m; k <= nn - 1; ++k) {
                        if (k != m) {
                            p = H(k, k - 1);
                            q = H(k + 1, k - 1);
                            r = k != nn - 1 ? H(k + 2, k - 1) : 0;
                            x = std::fabs(p) + std::fabs(q) + std::fabs(r);
                            if (x != 0) {
                                p /= x;
                                q /= x;
                                r /= x;
                            }
                        }
                        double s = std::sqrt(rounded(p * p) + rounded(q * q) + rounded(r * r));
                        if (p < 0) s = -s;
                        if (s != 0) {
                            if (k == m) {
                                if (l != m) H(k, k - 1) = -H(k, k - 1);
                            } else {
                                H(k, k - 1) = -rounded(s * x);
                            }
                            p += s;
                            x = p / s;
                            y = q / s;
                            z = r / s;
                            q /= p;
                            r /= p;
                            for (int j = k; j <= nn; ++j) {
                                p = H(k, j) + rounded(q * H(k + 1, j));
                                if (k != nn - 1) {
                                    p += rounded(r * H(k + 2, j));
                                    H(k + 2, j) -= rounded(p * z);
                                }
                                H(k + 1, j) -= rounded(p * y);
                                H(k, j) -= rounded(p * x);
                            }
                            const int last = nn < k + 3 ? nn : k + 3;
                            for (int i = l; i <= last; ++i) {
                                p = rounded(x * H(i, k)) + rounded(y * H(i, k + 1));
                                if (k != nn - 1) {
                                    p += rounded(z * H(i, k + 2));
                                    H(i, k + 2) -= rounded(p * r);
                                }
                                H(i, k + 1) -= rounded(p * q);
                                H(i, k) -= p;
                            }
                        }
                    }
                }
            }
        } while (nn >= 0 && l < nn - 1);
    }
    return true;
}

// h = A reduced to upper Hessenberg form by Gaussian elimination with
// pivoting (similarity transforms), the entries below the subdiagonal zero.
void hessenberg(int n, const double* A, double* h) {
    auto H = [&](int r, int c) -> double& { return h[at(n, r, c)]; };
    for (std::ptrdiff_t e = 0; e < std::ptrdiff_t(n) * n; ++e) h[e] = A[e];
    for (int m = 1; m < n - 1; ++m) {
        double x = 0;
        int i = m;
        for (int j = m; j < n; ++j)
            if (std::fabs(H(j, m - 1)) > std::fabs(x)) {
                x = H(j, m - 1);
                i = j;
            }
        if (i != m) {
            for (int j = m - 1; j < n; ++j) std::swap(H(i, j), H(m, j));
            for (int j = 0; j < n; ++j) std::swap(H(j, i), H(j, m));
        }
        if (x != 0)
            for (i = m + 1; i < n; ++i) {
                double y = H(i, m - 1);
                if (y == 0) continue;
                y /= x;
                H(i, m - 1) = 0;
                for (int j = m; j < n; ++j) H(i, j) -= rounded(y * H(m, j));
                for (int j = 0; j < n; ++j) H(j, m) += rounded(y * H(j, i));
            }
    }
}

// LU factors of the complex m (n x n, overwritten) with partial pivoting by
// l1(), the row of each step in perm; a pivot of zero becomes tiny, as
// inverse iteration wants.  False if one is zero and tiny is 0.
bool complex_lu(int n, double* m, double* perm, double tiny) {
    for (int k = 0; k < n; ++k) {
        int best = k;
        for (int r = k + 1; r < n; ++r)
            if (l1(load<Cx>(m, at(n, r, k))) > l1(load<Cx>(m, at(n, best, k)))) best = r;
        perm[k] = best;
        if (best != k)
            for (int c = 0; c < n; ++c) {
                const Cx v = load<Cx>(m, at(n, k, c));
                store(m, at(n, k, c), load<Cx>(m, at(n, best, c)));
                store(m, at(n, best, c), v);
            }
        Cx pivot = load<Cx>(m, at(n, k, k));
        if (l1(pivot) == 0) {
            if (tiny == 0) return false;
            pivot = {tiny, 0};
            store(m, at(n, k, k), pivot);
        }
        for (int r = k + 1; r < n; ++r) {
            const Cx f = divide(load<Cx>(m, at(n, r, k)), pivot);
            store(m, at(n, r, k), f);
            for (int c = k + 1; c < n; ++c) store(m, at(n, r, c), load<Cx>(m, at(n, r, c)) - mul(f, load<Cx>(m, at(n, k, c))));
        }
    }
    return true;
}

// x = m^-1 x for the factors of complex_lu().
void complex_solve(int n, const double* m, const double* perm, double* x) {
    for (int k = 0; k < n; ++k)
        if (int(perm[k]) != k) {
            const int j = int(perm[k]);
            const Cx v = load<Cx>(x, k);
            store(x, k, load<Cx>(x, j));
            store(x, j, v);
        }
    for (int r = 0; r < n; ++r) {
        Cx v = load<Cx>(x, r);
        for (int k = 0; k < r; ++k) v = v - mul(load<Cx>(m, at(n, r, k)), load<Cx>(x, k));
        store(x, r, v);
    }
    for (int r = n - 1; r >= 0; --r) {
        Cx v = load<Cx>(x, r);
        for (int k = r + 1; k < n; ++k) v = v - mul(load<Cx>(m, at(n, r, k)), load<Cx>(x, k));
        store(x, r, divide(v, load<Cx>(m, at(n, r, r))));
    }
}

// The complex n-vector x scaled to unit length.
void normalize(int n, double* x) {
    double sum = 0;
    for (int k = 0; k < n; ++k) sum += rounded(x[2 * k] * x[2 * k]) + rounded(x[2 * k + 1] * x[2 * k + 1]);
    const double norm = std::sqrt(sum);
    for (int k = 0; k < n; ++k) store(x, k, over(load<Cx>(x, k), norm));
}

// The 1-norm of a complex n x n matrix, by l1() of each entry.
double complex_norm(int n, const double* m) {
    double best = 0;
    for (int c = 0; c < n; ++c) {
        double s = 0;
        for (int r = 0; r < n; ++r) s += l1(load<Cx>(m, at(n, r, c)));
        best = s > best ? s : best;
    }
    return best;
}

// The eigenvalues of the decomposition are those of a matrix within about
// eps ||A|| cond(V) of A (bound), exactly those of A when it is diagonal;
// such an error in l moves e^{l t} by l's error times t, and a decaying
// mode's share of C, -1 / (l + conj l) at long t, by it over |Re l|.  So an
// interval takes the decomposition when bound min(t, horizon) is at most
// kAccuracy, horizon being 1 / the slowest decay rate when every mode
// decays and infinite when one does not; otherwise the series, whose
// halved steps keep a stiff A's slow modes to the accuracy of A's entries.
constexpr double kAccuracy = 1e-13;
inline bool decomposition_accurate(const Plan& p, double t) {
    const double reach = t < p.horizon[0] ? t : p.horizon[0];
    return rounded(p.bound[0] * reach) <= kAccuracy;
}

// The decomposition is used when cond_1(V) = ||V|| ||V^-1|| is at most
// this, and each eigenpair's residual ||A v - l v||_1 at most
// kResidual ||A|| for v of unit length: the transitions through it then lose
// at most about cond(V)^2 eps against the series, within 1e-12 of Van Loan's.
constexpr double kConditionLimit = 100;
// Inverse iteration costs n^4 products in all, against the series' 40 n^3
// or so an interval: beyond this many components, the series alone.
constexpr int kLargestDecomposed = 16;
constexpr double kResidual = 1e-13;

// The eigen decomposition of A in p, and Qt; false (and p's flag 0) when it
// is not there or not safe to use: A defective or nearly so, its
// eigenvectors ill-conditioned, the iteration not converging.  A diagonal A
// is its own: V = V^-1 = I.  Otherwise the eigenvalues of A's Hessenberg
// form by QR, each eigenvector by two steps of inverse iteration on A - l I
// from a vector of ones (the second of a conjugate pair the conjugate of
// the first), and V^-1 from V's LU factors.  Not for n beyond
// kLargestDecomposed.
bool decompose(int n, const double* A, const double* Q, const Plan& p) {
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    p.flag[0] = 0;
    if (n > kLargestDecomposed) return false;
    bool diagonal = true;
    for (int c = 0; c < n && diagonal; ++c)
        for (int r = 0; r < n; ++r)
            if (r != c && A[at(n, r, c)] != 0) {
                diagonal = false;
                break;
            }
    for (std::ptrdiff_t e = 0; e < 2 * nn; ++e) p.V[e] = p.inverse[e] = 0;
    p.bound[0] = 0;
    p.horizon[0] = 0;
    if (diagonal) {
        for (int k = 0; k < n; ++k) {
            store(p.values, k, A[at(n, k, k)]);
            store(p.V, at(n, k, k), 1.0);
            store(p.inverse, at(n, k, k), 1.0);
        }
    } else {
        double* h = p.scratch;            // n x n real
        double* m = h + nn;               // n x n complex
        double* x = m + 2 * nn;           // n complex
        double* wr = x + 2 * n;
        double* wi = wr + n;
        double* perm = wi + n;            // the LU factors' rows, n
        hessenberg(n, A, h);
        if (!hessenberg_eigenvalues(n, h, wr, wi)) return false;
        const double normA = larger_norm(n, A);
        for (int k = 0; k < n; ++k) store(p.values, k, Cx{wr[k], wi[k]});
        for (int k = 0; k < n; ++k) {
            if (wi[k] != 0 && k > 0 && wi[k - 1] == -wi[k] && wr[k - 1] == wr[k] && wi[k] > 0) {
                for (int r = 0; r < n; ++r) store(p.V, at(n, r, k), conj(load<Cx>(p.V, at(n, r, k - 1))));
                continue;
            }
            // A complex eigenvalue comes with its conjugate next.
            if (wi[k] > 0 || (wi[k] < 0 && !(k + 1 < n && wi[k + 1] == -wi[k] && wr[k + 1] == wr[k]))) return false;
            for (int c = 0; c < n; ++c)
                for (int r = 0; r < n; ++r)
                    store(m, at(n, r, c), Cx{A[at(n, r, c)] - (r == c ? wr[k] : 0), r == c ? -wi[k] : 0});
            complex_lu(n, m, perm, std::numeric_limits<double>::epsilon() * normA);
            for (int r = 0; r < n; ++r) store(x, r, 1.0);
            for (int step = 0; step < 2; ++step) {
                complex_solve(n, m, perm, x);
                normalize(n, x);
            }
            for (int r = 0; r < n; ++r) {
                const Cx v = load<Cx>(x, r);
                if (!std::isfinite(v.re) || !std::isfinite(v.im)) return false;
                store(p.V, at(n, r, k), v);
            }
        }
        for (int k = 0; k < n; ++k) {
            const Cx l = load<Cx>(p.values, k);
            double residual = 0;
            for (int r = 0; r < n; ++r) {
                Cx sum = {0, 0};
                for (int c = 0; c < n; ++c) sum = sum + scale(load<Cx>(p.V, at(n, c, k)), A[at(n, r, c)]);
                residual += l1(sum - mul(l, load<Cx>(p.V, at(n, r, k))));
            }
            if (!(residual <= kResidual * normA)) return false;
        }
        for (std::ptrdiff_t e = 0; e < 2 * nn; ++e) m[e] = p.V[e];
        if (!complex_lu(n, m, perm, 0)) return false;
        for (int c = 0; c < n; ++c) {
            for (int r = 0; r < n; ++r) store(x, r, r == c ? 1.0 : 0.0);
            complex_solve(n, m, perm, x);
            for (int r = 0; r < n; ++r) store(p.inverse, at(n, r, c), load<Cx>(x, r));
        }
        const double condition = complex_norm(n, p.V) * complex_norm(n, p.inverse);
        if (!(condition <= kConditionLimit)) return false;
        p.bound[0] = rounded(rounded(std::numeric_limits<double>::epsilon() * normA) * condition);
        double slowest = std::numeric_limits<double>::infinity();
        for (int k = 0; k < n; ++k) {
            const double decay = -wr[k];
            slowest = decay < slowest ? decay : slowest;
        }
        p.horizon[0] = slowest > 0 ? 1 / slowest : std::numeric_limits<double>::infinity();
    }
    // The kinds; the second row of a pair's in V^-1 the conjugate of the
    // first's, as it is exactly; R = V M^-1 and R^-1 = M V^-1.
    for (int k = 0; k < n; ++k) {
        const double im = p.values[2 * k + 1];
        p.kind[k] = im == 0 ? 0 : (k > 0 && p.kind[k - 1] == 1 ? 2 : 1);
    }
    for (int k = 0; k < n; ++k)
        if (p.kind[k] == 2)
            for (int c = 0; c < n; ++c) store(p.inverse, at(n, k, c), conj(load<Cx>(p.inverse, at(n, k - 1, c))));
    for (int k = 0; k < n; ++k) {
        const int first = p.kind[k] == 2 ? k - 1 : k;
        for (int r = 0; r < n; ++r) {
            const Cx v = load<Cx>(p.V, at(n, r, first));
            p.R[at(n, r, k)] = p.kind[k] == 2 ? v.im : v.re;
            const Cx w = load<Cx>(p.inverse, at(n, first, r));
            p.Rinv[at(n, k, r)] = p.kind[k] == 0 ? w.re : (p.kind[k] == 1 ? 2 * w.re : -2 * w.im);
        }
    }
    // Qt = V^-1 Q V^-H, Hermitian: its upper triangle, mirrored.
    double* T = p.scratch;  // V^-1 Q, n x n complex
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) {
            Cx sum = {0, 0};
            for (int k = 0; k < n; ++k) sum = sum + scale(load<Cx>(p.inverse, at(n, r, k)), Q[at(n, k, c)]);
            store(T, at(n, r, c), sum);
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i) {
            Cx sum = {0, 0};
            for (int k = 0; k < n; ++k) sum = sum + mul(load<Cx>(T, at(n, i, k)), conj(load<Cx>(p.inverse, at(n, j, k))));
            if (i == j) sum.im = 0;
            store(p.Qt, at(n, i, j), sum);
            store(p.Qt, at(n, j, i), conj(sum));
        }
    p.flag[0] = 1;
    return true;
}

bool all_real(int n, const Plan& p) {
    for (int k = 0; k < n; ++k)
        if (p.values[2 * k + 1] != 0) return false;
    for (std::ptrdiff_t e = 0; e < std::ptrdiff_t(n) * n; ++e)
        if (p.V[2 * e + 1] != 0 || p.inverse[2 * e + 1] != 0 || p.Qt[2 * e + 1] != 0) return false;
    return true;
}

}  // namespace

void prepare_transitions(int n, const double* A, const double* Q, double* work) {
    const Plan p = plan_of(n, work);
    if (decompose(n, A, Q, p) && all_real(n, p)) p.flag[0] = 2;
}

void prepared_transition(int n, const double* A, const double* Q, double dt, double* D, double* C, double* work,
                         WorkTick tick) {
    const Plan p = plan_of(n, work);
    if (p.flag[0] == 0 || !decomposition_accurate(p, dt)) return series_transition(n, A, Q, dt, D, C, p.scratch, tick);
    if (p.flag[0] == 2) {
        switch (n) {
        case 1: decomposed_transition<double, 1>(n, p, dt, D, C); break;
        case 2: decomposed_transition<double, 2>(n, p, dt, D, C); break;
        case 3: decomposed_transition<double, 3>(n, p, dt, D, C); break;
        default: decomposed_transition<double, 0>(n, p, dt, D, C);
        }
    } else {
        switch (n) {
        case 2: decomposed_transition<Cx, 2>(n, p, dt, D, C); break;
        case 3: decomposed_transition<Cx, 3>(n, p, dt, D, C); break;
        default: decomposed_transition<Cx, 0>(n, p, dt, D, C);
        }
    }
    tick(3 * double(n) * n * n);
}

void exact_transition(int n, const double* A, const double* Q, double dt, double* D, double* C, double* work,
                      WorkTick tick) {
    prepare_transitions(n, A, Q, work);
    prepared_transition(n, A, Q, dt, D, C, work, tick);
}

bool transition_decomposed(int n, const double* work, const double** values, const double** V,
                           const double** inverse) {
    const Plan p = plan_of(n, const_cast<double*>(work));
    *values = p.values;
    *V = p.V;
    *inverse = p.inverse;
    return p.flag[0] != 0;
}

void noise_covariance(int n, int m, const double* B, bool shared, double* Q, WorkTick tick) {
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    for (std::ptrdiff_t e = 0; e < nn; ++e) Q[e] = 0;
    for (int k = 0; k < m; ++k) {
        const double* b = B + std::ptrdiff_t(k) * n;
        if (shared) {
            for (int c = 0; c < n; ++c)
                for (int r = 0; r < n; ++r) Q[at(n, r, c)] += rounded(b[r] * b[c]);
        } else {
            for (int r = 0; r < n; ++r) Q[at(n, r, r)] += rounded(b[r] * b[r]);
        }
        tick(double(nn));
    }
}

// S is scaled to unit diagonal first, so that the rank is judged on
// correlations and a component with little noise beside the others keeps
// it.  Then a pivoted Cholesky factor, left-looking: at each step the
// pivot is the component whose diagonal in the Schur complement is the
// largest, the lowest-numbered one of equal diagonals, and the factor stops
// at the numerical rank, once no diagonal left is above n eps times the
// largest of the scaled diagonal, the rest being rounding; its columns
// beyond the rank are zero.  Column p of L is the p-th pivot's, the rows
// stay in the components' order, and the scaling is undone row by row.
// Each entry is summed in the order of the columns, so that the pivots,
// and with them L, are the same bits wherever this runs.
void psd_factor(int n, const double* S, double* L, double* work) {
    const std::ptrdiff_t nn = std::ptrdiff_t(n) * n;
    double* R = work;           // S scaled to unit diagonal
    double* root = work + nn;   // the square roots of S's diagonal, 0 where it is not positive
    double* d = root + n;       // the Schur complement's diagonal
    double* taken = d + n;      // 1 for a component already a pivot
    for (std::ptrdiff_t e = 0; e < nn; ++e) L[e] = 0;
    for (int i = 0; i < n; ++i) {
        const double s = S[at(n, i, i)];
        root[i] = s > 0 ? std::sqrt(s) : 0;
        taken[i] = 0;
    }
    double largest = 0;
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r)
            R[at(n, r, c)] = root[r] > 0 && root[c] > 0 ? S[at(n, r, c)] / root[r] / root[c] : 0;
    for (int i = 0; i < n; ++i) {
        d[i] = R[at(n, i, i)];
        largest = d[i] > largest ? d[i] : largest;
    }
    const double floor = n * std::numeric_limits<double>::epsilon() * largest;
    int rank = 0;
    for (; rank < n; ++rank) {
        int j = -1;
        double best = floor;
        for (int i = 0; i < n; ++i)
            if (taken[i] == 0 && d[i] > best) {
                best = d[i];
                j = i;
            }
        if (j < 0) break;
        taken[j] = 1;
        const double pivot = std::sqrt(best);
        L[at(n, j, rank)] = pivot;
        for (int i = 0; i < n; ++i) {
            if (taken[i] != 0) continue;
            double v = R[at(n, i, j)];
            for (int q = 0; q < rank; ++q) v -= rounded(L[at(n, i, q)] * L[at(n, j, q)]);
            v /= pivot;
            L[at(n, i, rank)] = v;
            d[i] -= rounded(v * v);
        }
    }
    for (int c = 0; c < rank; ++c)
        for (int r = 0; r < n; ++r) L[at(n, r, c)] *= root[r];
}

}  // namespace pathwick
