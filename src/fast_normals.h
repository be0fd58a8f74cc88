// The "fast" normals: a generator of the package's own, not R's, made only
// of integer operations and correctly rounded + - * / on doubles, so that
// its bits are the same on any x86-64 or arm64 CPU, under any compiler and
// flags (every product through rounded(), rounding.h), and on any number of
// threads, lanes, workers or futures.  No libm function is called: the
// exponential and the logarithm it needs are its own (fast_normals.cpp).
//
// The algorithm, exactly:
//
// Stream.  Path p of a seed s (the one uniform of the caller's generator,
// stream_seed() in R/rng.R; p the path number from 1) starts from the 64-bit
// key (s << 32) | p.  Its xoshiro256++ state (Blackman and Vigna,
// "Scrambled linear pseudorandom number generators", 2021) is four outputs
// of SplitMix64 (Steele, Lea and Flood 2014) started at mix(key): word i is
// mix(mix(key) + (i + 1) 0x9e3779b97f4a7c15), i = 0 .. 3, where mix(z) is
// z ^= z >> 30; z *= 0xbf58476d1ce4e5b9; z ^= z >> 27;
// z *= 0x94d049bb133111eb; z ^= z >> 31 (all mod 2^64).  mix is a
// bijection, so distinct keys give distinct states, and no state is zero.
//
// Uniforms.  An xoshiro256++ output u (64 bits) drawn for a wedge or the
// tail gives U = (u >> 11) 2^-53 in [0, 1), and U' = ((u >> 11) + 1) 2^-53
// in (0, 1] where a logarithm follows; a draw's first output gives its
// layer, its sign and a U of fewer bits (step 1).
//
// Normals.  The ziggurat of Marsaglia and Tsang (2000) on K = kLayers = 2048
// layers of equal area under f(x) = exp(-x^2 / 2), the table kZigX, kZigF of
// fast_normals_table.h (written once by tools/fast-normals-table.R, hex-float
// constants of the source, each the nearest double).  One draw:
//   1. u: i = u & (K - 1) (the layer, bits 0 to 10), sign = bit 11 of u (bit
//      log2 K), U = (u >> 12) 2^-52 from the 52 bits above them (for any
//      K, u >> s times 2^(s - 64), s = max(11, log2 K + 1)); x = U kZigX[i].
//   2. If x < kZigX[i + 1], return x, negated if sign is set.
//   3. If i = 0 (the base strip, beyond r = kZigX[1]): the tail by
//      Marsaglia's method (1964): repeat a = -log(U'1) / r, b = -log(U'2)
//      (two new outputs) until b + b > a a; return r + a, signed.
//   4. Else the wedge: y = kZigF[i] + U2 (kZigF[i + 1] - kZigF[i]), U2 from
//      a new output; if y < exp(-(x x) / 2), return x, signed; otherwise
//      start again at 1 with a new output.
// exp(-t) for 0 <= t < 10 and log(u) for 0 < u <= 1 are fast_exp_neg() and
// fast_log() below.  tests/testthat/test-fast-normals.R transcribes all of
// this in plain R and compares the draws with identical().
#ifndef PATHWICK_FAST_NORMALS_H
#define PATHWICK_FAST_NORMALS_H

#include <cstdint>
#include <cstring>

#include "fast_normals_table.h"
#include "rounding.h"

namespace pathwick {

// The xoshiro256++ state of path (or stream) p of seed.
struct FastState {
    std::uint64_t s[4];
};
FastState fast_stream(std::uint32_t seed, std::uint32_t p);

// exp(-t) for 0 <= t < 10: t = k ln 2 + r, k = floor(t / ln 2 + 1/2) and
// r = (t - k ln2hi) - k ln2lo (fdlibm's split of ln 2, k ln2hi exact), then
// 2^-k times the Taylor polynomial of exp(-r) of degree 13 by Horner's rule
// from the top, the coefficients 1 / j! as correctly rounded quotients.
double fast_exp_neg(double t);
// log(u) for 0 < u <= 1: u = m 2^e with m in [sqrt(1/2), sqrt(2)) (frexp,
// exact, then m doubled and e lowered where m < sqrt(1/2)), s = (m - 1) /
// (m + 1), z = s s, log m = 2 (s + (s z) P(z)) with P(z) = sum of z^(j - 1) /
// (2 j + 1) for j = 1 .. 11 by Horner's rule from the top, and log u = e
// ln2hi + (log m + e ln2lo).
double fast_log(double u);

// A draw that the first output's layer did not settle (a wedge or the tail,
// steps 3 and 4 above, and any draw started again), from that output u and
// the state after it; the normal and the state after its draws.  Out of
// line, and the state passed by value, so that the common draw keeps its
// state in registers.  Step 4's comparison is decided by bounds of the
// curve where they settle it (fast_normals.cpp), the same decision as
// fast_exp_neg()'s.
struct SlowDraw {
    double z;
    FastState state;
};
SlowDraw fast_slow_draw(FastState state, std::uint64_t u);
// The tail beyond kZigX[1] (step 3), positive, drawn from state's next
// outputs; fast_slow_draw() signs it.
SlowDraw fast_tail(FastState state);

// One xoshiro256++ output.
inline std::uint64_t xoshiro_next(FastState& st) {
    std::uint64_t* s = st.s;
    const std::uint64_t sum = s[0] + s[3];
    const std::uint64_t result = ((sum << 23) | (sum >> 41)) + s[0];
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = (s[3] << 45) | (s[3] >> 19);
    return result;
}

// U: the top 53 bits, exact (converted as a signed integer: one instruction).
inline double fast_unit(std::uint64_t u) { return double(std::int64_t(u >> 11)) * 0x1.0p-53; }

// The layer's bits, the sign's bit above them and U's bits above both (step
// 1): disjoint.  Up to 1024 layers U has 53 bits, at 2048 52: x = U kZigX[i]
// then takes 2^52 values in layer i, kZigX[i] 2^-52 apart (at most 2^-49.8,
// in the base strip; with 53 bits half that), against a double's own
// spacing of 2^-52 at x in [1, 2) and 2^-51 in [2, 4).
constexpr int kLayerBits = __builtin_ctz(fast_table::kLayers);
static_assert(fast_table::kLayers == 1 << kLayerBits, "a power of 2 layers");
constexpr std::uint64_t kLayerMask = fast_table::kLayers - 1;
constexpr std::uint64_t kSignBit = std::uint64_t(fast_table::kLayers);
constexpr int kUnitShift = kLayerBits < 10 ? 11 : kLayerBits + 1;
constexpr double kUnitScale = 1.0 / double(std::uint64_t(1) << (64 - kUnitShift));

// The first output's U, from the bits above its layer and sign.
inline double layer_unit(std::uint64_t u) { return double(std::int64_t(u >> kUnitShift)) * kUnitScale; }

// x, negated if u's sign bit is set: by x's sign bit, without a branch (a
// coin toss that no predictor learns).
inline double signed_by(double x, std::uint64_t u) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    b ^= (u & kSignBit) << (63 - kLayerBits);
    std::memcpy(&x, &b, sizeof b);
    return x;
}

// One normal drawn from st (steps 1 to 4 above).
inline double fast_normal(FastState& st) {
    const std::uint64_t u = xoshiro_next(st);
    const int i = int(u & kLayerMask);
    const double x = rounded(layer_unit(u) * fast_table::kZigX[i]);
    if (x < fast_table::kZigX[i + 1]) return signed_by(x, u);
    const SlowDraw slow = fast_slow_draw(st, u);
    st = slow.state;
    return slow.z;
}

// The "fast" normals of one stream, any thread.
class FastNormals {
public:
    explicit FastNormals(const FastState& stream) : state_(stream) {}

    double operator()() { return fast_normal(state_); }

private:
    FastState state_;
};

}  // namespace pathwick

#endif
