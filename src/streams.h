// L'Ecuyer-CMRG streams as R makes them, and normals drawn from them as R
// draws them, in plain C++: no R object, no R allocation, no R error and no
// shared state, so that any thread may draw.
//
// Stream p of a seed is the state that set.seed(seed) leaves under
// RNGkind("L'Ecuyer-CMRG"), with parallel::nextRNGStream() applied p times.
// Every number drawn from it is bit for bit the one that runif() or rnorm()
// draws with that state as .Random.seed.
#ifndef PATHWICK_STREAMS_H
#define PATHWICK_STREAMS_H

#include <cmath>
#include <cstdint>
#include <limits>

#include "rounding.h"

// R's normal quantile function, the very one R's norm_rand() calls for
// "Inversion" (src/nmath/snorm.c), so its bits are R's whatever R's compiler
// made of its arithmetic.  Declared as Rmath.h declares it: Rmath.h itself
// would bring its macros (sign, beta, ...) into every file including this one.
//
// It is safe off R's main thread for 0 < p < 1, mu = 0, sigma = 1.  In R
// 4.2.2's src/nmath/qnorm.c, qnorm5() (lines 52-150) returns early only for a
// NaN argument (56-58), through R_Q_P01_boundaries (60; dpq.h 84-100: NaN for
// p outside [0, 1] by ML_WARN_return_NAN, R_NegInf or R_PosInf, globals, for
// p = 0 or 1) and for sigma <= 0 (62-63), none of them reached here.  The
// rest (65-149) is AS 241 on local doubles with fabs(), log() and sqrt():
// no global read or written, nothing allocated, no warning or error.
extern "C" double Rf_qnorm5(double p, double mu, double sigma, int lower_tail, int log_p);

namespace pathwick {

// The moduli of the two component generators.
constexpr std::int64_t kCmrgM1 = 4294967087;
constexpr std::int64_t kCmrgM2 = 4294944443;

// The six seeds in the order of .Random.seed[2:7], read as unsigned: s[0..2]
// below m1, s[3..5] below m2.
struct CmrgState {
    std::uint32_t s[6];
};

// A seed as .Random.seed holds it: the int with the same 32 bits.
inline int as_r_seed(std::uint32_t v) {
    return v < 0x80000000u ? static_cast<int>(v) : static_cast<int>(std::int64_t(v) - 0x100000000);
}

// The state set.seed(seed) leaves under L'Ecuyer-CMRG; a negative R seed is
// the unsigned value with the same bits, as R reads it.
CmrgState cmrg_seeded(std::uint32_t seed);

// The streams of one base state.
class StreamJumper {
public:
    explicit StreamJumper(const CmrgState& base) : base_(base) {}

    // nextRNGStream() applied p times to the base: one product with a
    // precomputed power of the step for each bit set in p.
    CmrgState stream(std::uint64_t p) const;

    // nextRNGStream() applied once.
    static CmrgState next(const CmrgState& s);

private:
    CmrgState base_;
};

// parallel::nextRNGSubStream() of s: the state 2^76 draws further on, by
// the powers of each component's one-draw matrix (streams.cpp).  The first
// substream of a path's stream gives the crossing uniforms of its first
// passage (passage.h), away from its normals.
CmrgState cmrg_substream(const CmrgState& s);

// R's unif_rand() under L'Ecuyer-CMRG, which advances s.
inline double cmrg_uniform(CmrgState& s) {
    // Both products are below 2^21 * 2^32, so the differences are exact in
    // 64 bits.  % truncates toward zero, as R's k = p / m does.
    std::int64_t p1 = 1403580 * std::int64_t(s.s[1]) - 810728 * std::int64_t(s.s[0]);
    p1 %= kCmrgM1;
    if (p1 < 0) p1 += kCmrgM1;
    s.s[0] = s.s[1];
    s.s[1] = s.s[2];
    s.s[2] = std::uint32_t(p1);

    std::int64_t p2 = 527612 * std::int64_t(s.s[5]) - 1370589 * std::int64_t(s.s[3]);
    p2 %= kCmrgM2;
    if (p2 < 0) p2 += kCmrgM2;
    s.s[3] = s.s[4];
    s.s[4] = s.s[5];
    s.s[5] = std::uint32_t(p2);

    // R adds m1 unless p1 > p2, a coin toss that no branch predictor could
    // learn: a mask adds it without a branch.  The result lies in [1, m1] and
    // R's normc is 1 / (m1 + 1), so the uniform lies strictly inside (0, 1),
    // and R applies no fix-up.  Rounded: a caller's addition must not absorb
    // the product (Inversion adds it).
    const std::int64_t d = p1 - p2;
    return rounded(double(d + (kCmrgM1 & -std::int64_t(d <= 0))) * 2.328306549295727688e-10);
}

// R's norm_rand() of kind "Inversion" from its two uniforms, high first:
// R keeps 27 bits of the first and adds the second below them.
inline double inversion_normal(double high, double low) {
    constexpr double kBig = 134217728;  // 2^27
    const double u = static_cast<int>(kBig * high) + low;
    const double p = u / kBig;
    // The sum can round up to 2^27 (p = 1), where R's qnorm() returns +Inf;
    // that case is answered here, so that qnorm is only ever asked for 0 < p
    // < 1.  p > 0 always: the second uniform is positive.
    if (!(p < 1.0)) return std::numeric_limits<double>::infinity();
    return Rf_qnorm5(p, 0.0, 1.0, 1, 0);
}

// R's norm_rand() of kind "Inversion", R's default.
class InversionNormals {
public:
    explicit InversionNormals(const CmrgState& stream) : state_(stream) {}

    double operator()() {
        // A uniform has only 32 bits, too few for the tails: R keeps 27 bits
        // of one and adds a second below them.
        const double high = cmrg_uniform(state_);
        return inversion_normal(high, cmrg_uniform(state_));
    }

private:
    CmrgState state_;
};

// R's norm_rand() of kind "Box-Muller": pairs, the second half kept for the
// next call; a new stream starts with none kept, as RNGkind(normal.kind =
// "Box-Muller") leaves it.
class BoxMullerNormals {
public:
    explicit BoxMullerNormals(const CmrgState& stream) : state_(stream) {}

    double operator()() {
        // R tests the kept half against zero exactly: a kept 0 counts as none.
        if (kept_ != 0.0) {
            const double z = kept_;
            kept_ = 0.0;
            return z;
        }
        // The angle's uniform is drawn before the radius's.  2 pi is doubled
        // from the double nearest pi, as R's 2 * M_PI is.
        const double theta = (2 * 3.14159265358979323846) * cmrg_uniform(state_);
        const double r = std::sqrt(-2 * std::log(cmrg_uniform(state_))) + kTiny;
        // Rounded, so that no caller's addition absorbs either product.
        kept_ = rounded(r * std::sin(theta));
        return rounded(r * std::cos(theta));
    }

private:
    // R's 10 * DBL_MIN, which keeps the radius above zero.
    static constexpr double kTiny = 10 * std::numeric_limits<double>::min();
    CmrgState state_;
    double kept_ = 0.0;
};

}  // namespace pathwick

#endif
