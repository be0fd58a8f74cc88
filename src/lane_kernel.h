// The lanes: L L'Ecuyer-CMRG streams advanced side by side in a vector
// register, lane l drawing from stream l, each lane's normals bit for bit
// those of InversionNormals (streams.h) on its stream, and so R's rnorm()
// from that .Random.seed.
//
// A caller that advances L paths together, path p + l in lane l, draws one
// Vec<L> a time: the i-th normal of each path's own stream.  Vec<L> takes +,
// -, *, / and comparisons lane by lane, also with a double on either side;
// v[l] reads or writes lane l.  Width 1 is double and the scalar source.
//
// Everything here has internal linkage, so that each translation unit gets
// code for its own instruction set (lanes.h): lanes.cpp for widths 1 and 2;
// lanes_avx2.cpp, which defines PATHWICK_KERNEL_AVX2 and includes this
// header after PATHWICK_BEGIN_AVX2, for width 4.  Width 4 exists only there.
#ifndef PATHWICK_LANE_KERNEL_H
#define PATHWICK_LANE_KERNEL_H

#include "lanes.h"

namespace pathwick {
namespace {

// The types of width L: Vec holds L doubles; Mask, L 64-bit integers, is what
// a comparison of two Vec gives (all bits set in a lane where it holds, none
// elsewhere); Index holds L 32-bit integers.
template <int L>
struct LaneTypes;

template <>
struct LaneTypes<1> {
    typedef double Vec;
};

#if defined(PATHWICK_LANES)
template <>
struct LaneTypes<2> {
    typedef double Vec __attribute__((vector_size(16)));
    typedef std::int64_t Mask __attribute__((vector_size(16)));
    typedef std::int32_t Index __attribute__((vector_size(8)));
};
#endif

#if defined(PATHWICK_KERNEL_AVX2)
template <>
struct LaneTypes<4> {
    typedef double Vec __attribute__((vector_size(32)));
    typedef std::int64_t Mask __attribute__((vector_size(32)));
    typedef std::int32_t Index __attribute__((vector_size(16)));
};

// rounded() of rounding.h for four lanes.  It must be defined here, for
// AVX2: compilers check an asm's operands in the function that holds it, and
// a register of four doubles exists only with AVX.
inline LaneTypes<4>::Vec rounded(LaneTypes<4>::Vec x) {
    __asm__("" : "+x"(x));
    return x;
}
#endif

template <int L>
using Vec = typename LaneTypes<L>::Vec;

namespace lanes {

#if defined(PATHWICK_LANES)
template <int L>
using Mask = typename LaneTypes<L>::Mask;
template <int L>
using Index = typename LaneTypes<L>::Index;

template <int L>
PATHWICK_LANE_INLINE Vec<L> splat(double x) {
    return Vec<L>{} + x;
}

// y in the lanes where m holds, 0 elsewhere.
template <int L>
PATHWICK_LANE_INLINE Vec<L> where(Mask<L> m, Vec<L> y) {
    return (Vec<L>)(m & (Mask<L>)y);
}

// x rounded toward zero, |x| < 2^31.
template <int L>
PATHWICK_LANE_INLINE Vec<L> trunc(Vec<L> x) {
    return __builtin_convertvector(__builtin_convertvector(x, Index<L>), Vec<L>);
}

// floor(x), |x| < 2^31: the truncation, less one where it rounded up.
template <int L>
PATHWICK_LANE_INLINE Vec<L> floor(Vec<L> x) {
    const Vec<L> t = trunc<L>(x);
    return t - where<L>(t > x, splat<L>(1.0));
}

#if defined(PATHWICK_KERNEL_AVX2)
// AVX has both roundings in one instruction.
template <>
PATHWICK_LANE_INLINE Vec<4> trunc<4>(Vec<4> x) {
    return _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}
template <>
PATHWICK_LANE_INLINE Vec<4> floor<4>(Vec<4> x) {
    return _mm256_round_pd(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}
#endif

// x mod m, in [0, m), for an integer x with |x| < 2^53 held exactly in a
// double, and m < 2^32 with |x / m| < 2^31.  The quotient's estimate
// floor(x * (1 / m)) is within one of floor(x / m): the product is off by a
// few of its own ulps, far below 1.  k * m and the difference are then exact
// integers below 2^53, and the difference lies in [-m, 2m), which one
// addition or subtraction of m brings into [0, m).  Neither the truncation
// nor the rest depends on the rounding mode.
template <int L>
PATHWICK_LANE_INLINE Vec<L> mod(Vec<L> x, double m, double inverse) {
    const Vec<L> k = floor<L>(rounded(x * inverse));
    Vec<L> r = x - rounded(k * m);
    r = r + where<L>(r < 0.0, splat<L>(m));
    return r - where<L>(r >= m, splat<L>(m));
}

// R's unif_rand() under L'Ecuyer-CMRG in each lane, as cmrg_uniform()
// computes it, in double arithmetic: the seeds are below 2^32 and the
// multipliers below 2^21, so every product and difference is an exact
// integer below 2^53.  s[0..5] hold the six seeds, a lane for each stream.
template <int L>
PATHWICK_LANE_INLINE Vec<L> uniform(Vec<L> (&s)[6]) {
    constexpr double m1 = double(kCmrgM1), m2 = double(kCmrgM2);
    const Vec<L> p1 = mod<L>(rounded(1403580.0 * s[1]) - rounded(810728.0 * s[0]), m1, 1 / m1);
    s[0] = s[1];
    s[1] = s[2];
    s[2] = p1;
    const Vec<L> p2 = mod<L>(rounded(527612.0 * s[5]) - rounded(1370589.0 * s[3]), m2, 1 / m2);
    s[3] = s[4];
    s[4] = s[5];
    s[5] = p2;
    // R adds m1 unless p1 > p2; the difference and the sum are exact.
    const Vec<L> d = p1 - p2;
    return rounded((d + where<L>(d <= 0.0, splat<L>(m1))) * 2.328306549295727688e-10);
}

// R's qnorm5(p, 0, 1, TRUE, FALSE) for |p - 0.5| <= 0.425, from q = p - 0.5:
// AS 241's central rational function in R 4.2's order of operations
// (src/nmath/qnorm.c), every product rounded before it is added.  R returns
// mu + sigma * val, which is val for mu = 0, sigma = 1 (and +0 for q = +0).
template <int L>
PATHWICK_LANE_INLINE Vec<L> central_quantile(Vec<L> q) {
    const Vec<L> r = 0.180625 - rounded(q * q);
    Vec<L> num = rounded(r * 2509.0809287301226727) + 33430.575583588128105;
    num = rounded(num * r) + 67265.770927008700853;
    num = rounded(num * r) + 45921.953931549871457;
    num = rounded(num * r) + 13731.693765509461125;
    num = rounded(num * r) + 1971.5909503065514427;
    num = rounded(num * r) + 133.14166789178437745;
    num = rounded(num * r) + 3.387132872796366608;
    Vec<L> den = rounded(r * 5226.495278852854561) + 28729.085735721942674;
    den = rounded(den * r) + 39307.89580009271061;
    den = rounded(den * r) + 21213.794301586595867;
    den = rounded(den * r) + 5394.1960214247511077;
    den = rounded(den * r) + 687.1870074920579083;
    den = rounded(den * r) + 42.313330701600911252;
    den = rounded(den * r) + 1.0;
    // R's q * (num) / (den): the product first.
    return rounded(q * num) / den;
}
#endif

// The quantile as InversionNormals answers it: +Inf for p = 1, Rf_qnorm5
// for 0 < p < 1.
inline double scalar_quantile(double p) {
    return p < 1.0 ? Rf_qnorm5(p, 0.0, 1.0, 1, 0) : std::numeric_limits<double>::infinity();
}

#if defined(PATHWICK_LANES)
// The quantile of p in each lane, 0 < p <= 1: the central branch lane by
// lane if vectorCentral, and Rf_qnorm5 in every other lane: about 15% of
// draws are in the tails, which need log().
template <int L>
PATHWICK_LANE_INLINE Vec<L> quantile(Vec<L> p, bool vectorCentral) {
    Vec<L> z{};
    Mask<L> scalar = Mask<L>{} - 1;
    if (vectorCentral) {
        // R's test, fabs(q) <= .425, on q = p - 0.5 rounded as R rounds it.
        const Vec<L> q = p - 0.5;
        scalar = (q < -0.425) | (q > 0.425);
        z = central_quantile<L>(q);
    }
    // One test for all lanes: a branch on each costs more where none is in
    // a tail, which is most of the time.
    std::int64_t any = 0;
    for (int l = 0; l < L; ++l) any |= scalar[l];
    if (any)
        for (int l = 0; l < L; ++l)
            if (scalar[l]) z[l] = scalar_quantile(p[l]);
    return z;
}
#endif

}  // namespace lanes

// Lane l of v; for width 1, v itself.
inline double lane(double v, int) {
    return v;
}
template <class V>
inline double lane(const V& v, int l) {
    return v[l];
}

// L streams side by side, lane l drawing from states[l], each normal bit for
// bit R's norm_rand() of kind "Inversion" on its stream.  With count < L
// states, the lanes beyond them repeat the first stream, for the caller to
// ignore.  quantile: see LaneQuantile (lanes.h); the default is the one to
// use.
template <int L>
class LaneInversion {
public:
    explicit LaneInversion(const CmrgState* states, int count = L, LaneQuantile quantile = LaneQuantile::checked)
        : vectorCentral_(lane_quantile_vector(L, quantile)) {
        for (int l = 0; l < L; ++l) {
            const CmrgState& s = states[l < count ? l : 0];
            for (int i = 0; i < 6; ++i) seeds_[i][l] = s.s[i];
        }
    }

    PATHWICK_LANE_INLINE Vec<L> operator()() {
        // R keeps 27 bits of one uniform and adds a second below them; the
        // product and the division by 2^27 are exact, the sum is rounded
        // once, as R rounds it.
        const Vec<L> high = lanes::uniform<L>(seeds_);
        const Vec<L> u = lanes::trunc<L>(high * kBig) + lanes::uniform<L>(seeds_);
        return lanes::quantile<L>(u * (1 / kBig), vectorCentral_);
    }

private:
    static constexpr double kBig = 134217728;  // 2^27
    Vec<L> seeds_[6];
    bool vectorCentral_;
};

// The scalar source, in the lanes' interface.
template <>
class LaneInversion<1> {
public:
    explicit LaneInversion(const CmrgState* states, int = 1, LaneQuantile = LaneQuantile::checked)
        : normals_(states[0]) {}
    PATHWICK_LANE_INLINE double operator()() { return normals_(); }

private:
    InversionNormals normals_;
};

// What lanes.cpp and lanes_avx2.cpp compile for each width: lane_normals(),
// lane_quantiles() (lanes.h) and the self-check's count.
template <int L>
void fill_lane_normals(const CmrgState* states, int streams, int count, LaneQuantile quantile, double* out) {
    for (int first = 0; first < streams; first += L) {
        const int inGroup = streams - first < L ? streams - first : L;
        LaneInversion<L> normals(states + first, inGroup, quantile);
        double* column = out + std::ptrdiff_t(first) * count;
        for (int i = 0; i < count; ++i) {
            const Vec<L> z = normals();
            for (int l = 0; l < inGroup; ++l) column[i + std::ptrdiff_t(l) * count] = lane(z, l);
        }
    }
}

#if defined(PATHWICK_LANES)
// The quantiles of p, L at a time, the last group filled up with 0.5.
template <int L>
void fill_lane_quantiles(const double* p, std::ptrdiff_t count, bool vectorCentral, double* out) {
    for (std::ptrdiff_t first = 0; first < count; first += L) {
        Vec<L> x = lanes::splat<L>(0.5);
        for (int l = 0; l < L && first + l < count; ++l) x[l] = p[first + l];
        const Vec<L> z = lanes::quantile<L>(x, vectorCentral);
        for (int l = 0; l < L && first + l < count; ++l) out[first + l] = z[l];
    }
}

// The probes, count a multiple of L, where the central branch in L lanes
// differs from Rf_qnorm5 in any bit.
template <int L>
int quantile_mismatches(const double* probes, int count) {
    int mismatches = 0;
    for (int i = 0; i < count; i += L) {
        Vec<L> p;
        std::memcpy(&p, probes + i, sizeof p);
        const Vec<L> z = lanes::quantile<L>(p, true);
        for (int l = 0; l < L; ++l) {
            const double x = z[l], y = lanes::scalar_quantile(probes[i + l]);
            mismatches += std::memcmp(&x, &y, sizeof x) != 0;
        }
    }
    return mismatches;
}
#endif

}  // namespace
}  // namespace pathwick

#endif
