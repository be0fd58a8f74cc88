// The "fast" normals' seeding, exponential, logarithm and tail, exactly as
// fast_normals.h describes them: integer operations and correctly rounded
// arithmetic only, every product through rounded().
#include "fast_normals.h"

#include <cmath>

namespace pathwick {
namespace {

constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15u;

std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

// fdlibm's ln 2 = kLn2Hi + kLn2Lo, kLn2Hi with its 32 low bits zero: k kLn2Hi
// is exact for |k| < 2^20.
constexpr double kLn2Hi = 0x1.62e42fee00000p-1;
constexpr double kLn2Lo = 0x1.a39ef35793c76p-33;
constexpr double kInvLn2 = 0x1.71547652b82fep+0;
constexpr double kSqrtHalf = 0x1.6a09e667f3bcdp-1;

// Whether y, in layer i's wedge at x (1 <= i < kLayers, X[i + 1] <= x <
// X[i], F[i] <= y < F[i + 1], X and F the table's), lies below f(x) =
// exp(-x^2 / 2) as fast_exp_neg(x x / 2) decides it, without computing it
// where bounds of f settle it: 1 below, 0 above, -1 for undecided.  Where
// f is convex (x >= 1) it lies below the chord between the layer's corners
// and above the tangents at both; where it is concave (x <= 1), the other
// way round; a layer that straddles 1 has no bounds.  The margin, 2^-40, is
// a thousand times the errors of the bounds' arithmetic, of the table
// (correctly rounded f at X), of the rounded x x / 2 and of fast_exp_neg()
// (a few units in the last place of numbers at most 1), so that a decision
// taken here is the one fast_exp_neg() would give, bit for bit the same
// draws; y within the margin of a bound goes to fast_exp_neg().
int below_wedge(double x, double y, int i) {
    const double x0 = fast_table::kZigX[i + 1], x1 = fast_table::kZigX[i];
    const double f0 = fast_table::kZigF[i + 1], f1 = fast_table::kZigF[i];  // f(x0) > f(x1)
    const bool convex = x0 >= 1.0;
    if (!convex && x1 > 1.0) return -1;
    const double chord = f1 + rounded((f0 - f1) * ((x1 - x) / (x1 - x0)));
    // f'(a) = -a f(a): the tangents at x1 and x0, at x.
    const double tangent1 = f1 + rounded(rounded(f1 * x1) * (x1 - x));
    const double tangent0 = f0 - rounded(rounded(f0 * x0) * (x - x0));
    const double lower = convex ? (tangent0 > tangent1 ? tangent0 : tangent1) : chord;
    const double upper = convex ? chord : (tangent0 < tangent1 ? tangent0 : tangent1);
    constexpr double margin = 0x1.0p-40;
    if (y < lower - margin) return 1;
    if (y > upper + margin) return 0;
    return -1;
}

}  // namespace

FastState fast_stream(std::uint32_t seed, std::uint32_t p) {
    const std::uint64_t start = mix64((std::uint64_t(seed) << 32) | p);
    FastState st;
    for (int i = 0; i < 4; ++i) st.s[i] = mix64(start + std::uint64_t(i + 1) * kGolden);
    return st;
}

double fast_exp_neg(double t) {
    // floor() of a positive double below 2^63 is its truncation, one
    // instruction (std::floor a call of libm on the baseline).
    const double k = double(std::int64_t(rounded(t * kInvLn2) + 0.5));
    const double w = rounded(k * kLn2Lo) - (t - rounded(k * kLn2Hi));  // -r
    // 1 / j!, j = 13 .. 1; the factorials are exact doubles.
    static constexpr double kCoef[] = {1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0,
                                       1.0 / 3628800.0,    1.0 / 362880.0,    1.0 / 40320.0,
                                       1.0 / 5040.0,       1.0 / 720.0,       1.0 / 120.0,
                                       1.0 / 24.0,         1.0 / 6.0,         1.0 / 2.0,
                                       1.0};
    double q = kCoef[0];
    for (int j = 1; j < 13; ++j) q = rounded(q * w) + kCoef[j];
    q = rounded(q * w) + 1.0;
    // Times 2^-k, made from its bits (0 <= k <= 14): exact, as std::ldexp
    // (a call of libm), the result normal.
    const std::uint64_t scaleBits = std::uint64_t(1023 - std::int64_t(k)) << 52;
    double scale;
    std::memcpy(&scale, &scaleBits, sizeof scale);
    return rounded(q * scale);
}

double fast_log(double u) {
    int e = 0;
    double m = std::frexp(u, &e);  // exact: u = m 2^e, m in [1/2, 1)
    if (m < kSqrtHalf) {
        m = m + m;
        e -= 1;
    }
    const double s = (m - 1.0) / (m + 1.0);
    const double z = rounded(s * s);
    // 1 / (2 j + 1), j = 11 .. 1.
    static constexpr double kCoef[] = {1.0 / 23, 1.0 / 21, 1.0 / 19, 1.0 / 17, 1.0 / 15, 1.0 / 13,
                                       1.0 / 11, 1.0 / 9,  1.0 / 7,  1.0 / 5,  1.0 / 3};
    double poly = kCoef[0];
    for (int j = 1; j < 11; ++j) poly = rounded(poly * z) + kCoef[j];
    const double half = s + rounded(rounded(s * z) * poly);
    // Doubled apart: a compiler writes half + half as half * 2, and would fuse
    // that product with the addition after it.
    const double logm = rounded(half + half);
    const double de = e;
    return rounded(de * kLn2Hi) + (logm + rounded(de * kLn2Lo));
}

SlowDraw fast_tail(FastState state) {
    const double r = fast_table::kZigX[1];
    for (;;) {
        const double a = -fast_log(rounded(fast_unit(xoshiro_next(state))) + 0x1.0p-53) / r;
        const double b = -fast_log(rounded(fast_unit(xoshiro_next(state))) + 0x1.0p-53);
        if (b + b > rounded(a * a)) return {r + a, state};
    }
}

SlowDraw fast_slow_draw(FastState state, std::uint64_t u) {
    for (;; u = xoshiro_next(state)) {
        const int i = int(u & kLayerMask);
        const double x = rounded(layer_unit(u) * fast_table::kZigX[i]);
        if (x < fast_table::kZigX[i + 1]) return {signed_by(x, u), state};
        if (i == 0) {
            const SlowDraw tail = fast_tail(state);
            return {signed_by(tail.z, u), tail.state};
        }
        const double f0 = fast_table::kZigF[i];
        const double y = f0 + rounded(fast_unit(xoshiro_next(state)) * (fast_table::kZigF[i + 1] - f0));
        const int below = below_wedge(x, y, i);
        if (below == 1 || (below == -1 && y < fast_exp_neg(rounded(rounded(x * x) * 0.5))))
            return {signed_by(x, u), state};
    }
}

}  // namespace pathwick
