#include "streams.h"

namespace pathwick {
namespace {

constexpr std::uint64_t kModulus[2] = {kCmrgM1, kCmrgM2};

struct Matrix {
    std::uint64_t a[3][3];
};

// One stream further on: L'Ecuyer's A1^(2^127) mod m1 and A2^(2^127) mod m2
// (RngStreams), the matrices of R's parallel::nextRNGStream().
constexpr Matrix kStep[2] = {
    {{{2427906178, 3580155704, 949770784},
      {226153695, 1230515664, 3580155704},
      {1988835001, 986791581, 1230515664}}},
    {{{1464411153, 277697599, 1610723613},
      {32183930, 1464411153, 1022607788},
      {2824425944, 32183930, 2093834863}}},
};

// acc + a * b mod m, exact for acc < 2^32 and a, b < 2^32: a * b is at most
// (2^32 - 1)^2 = 2^64 - 2^33 + 1, which leaves room below 2^64 for acc.  So
// no unsigned 64-bit sum wraps as long as each term is reduced before the
// next is added.
constexpr std::uint64_t mul_add_mod(std::uint64_t acc, std::uint64_t a, std::uint64_t b, std::uint64_t m) {
    return (acc + a * b) % m;
}

constexpr Matrix product(const Matrix& x, const Matrix& y, std::uint64_t m) {
    Matrix z{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) z.a[i][j] = mul_add_mod(z.a[i][j], x.a[i][k], y.a[k][j], m);
    return z;
}

// The step raised to 2^b for b = 0 .. 63, one matrix per component, built by
// the compiler, so that no thread ever waits for it or races to make it.
// Stream p for any 64-bit p is the product of the powers of its set bits,
// which commute.
struct StepPowers {
    Matrix power[64][2];
};

constexpr StepPowers step_powers() {
    StepPowers t{};
    for (int c = 0; c < 2; ++c) {
        t.power[0][c] = kStep[c];
        for (int b = 1; b < 64; ++b) t.power[b][c] = product(t.power[b - 1][c], t.power[b - 1][c], kModulus[c]);
    }
    return t;
}

constexpr StepPowers kStepPowers = step_powers();

// One draw of each component, (s0, s1, s2) to (s1, s2, a s1 + b s0 mod m1)
// and (s3, s4, s5) to (s4, s5, c s5 + d s3 mod m2), cmrg_uniform()'s
// recurrence, its negative multipliers taken mod m.
constexpr Matrix kDraw[2] = {
    {{{0, 1, 0}, {0, 0, 1}, {std::uint64_t(kCmrgM1 - 810728), 1403580, 0}}},
    {{{0, 1, 0}, {0, 0, 1}, {std::uint64_t(kCmrgM2 - 1370589), 0, 527612}}},
};

// kDraw[c] raised to 2^e by e squarings.
constexpr Matrix draw_power(int c, int e) {
    Matrix x = kDraw[c];
    for (int k = 0; k < e; ++k) x = product(x, x, kModulus[c]);
    return x;
}

constexpr bool same(const Matrix& x, const Matrix& y) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (x.a[i][j] != y.a[i][j]) return false;
    return true;
}

// The squarings reproduce the stream's step, L'Ecuyer's published matrices:
// a check on the one-draw matrices that the substream's jump is made of.
static_assert(same(draw_power(0, 127), kStep[0]) && same(draw_power(1, 127), kStep[1]),
              "2^127 draws are one stream");

// One substream further on: 2^76 draws.
constexpr Matrix kSubstream[2] = {draw_power(0, 76), draw_power(1, 76)};

// x[c] acts on component c, the seeds s[3c .. 3c + 2], modulo its own m.
CmrgState apply(const Matrix (&x)[2], const CmrgState& s) {
    CmrgState out{};
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3; ++i) {
            std::uint64_t acc = 0;
            for (int j = 0; j < 3; ++j) acc = mul_add_mod(acc, x[c].a[i][j], s.s[3 * c + j], kModulus[c]);
            out.s[3 * c + i] = std::uint32_t(acc);
        }
    return out;
}

}  // namespace

CmrgState cmrg_seeded(std::uint32_t seed) {
    // R's seed is an unsigned 32-bit integer: the recurrence wraps mod 2^32.
    for (int j = 0; j < 50; ++j) seed = 69069u * seed + 1u;
    CmrgState s{};
    for (int j = 0; j < 6; ++j) {
        seed = 69069u * seed + 1u;
        // R redraws every seed against m2, the first three too, though m1
        // would do for them.  No triple can be all zero: 0 is followed by 1.
        while (seed >= kCmrgM2) seed = 69069u * seed + 1u;
        s.s[j] = seed;
    }
    return s;
}

CmrgState StreamJumper::stream(std::uint64_t p) const {
    CmrgState s = base_;
    for (int b = 0; p != 0; ++b, p >>= 1)
        if (p & 1u) s = apply(kStepPowers.power[b], s);
    return s;
}

CmrgState StreamJumper::next(const CmrgState& s) { return apply(kStepPowers.power[0], s); }

CmrgState cmrg_substream(const CmrgState& s) { return apply(kSubstream, s); }

}  // namespace pathwick
