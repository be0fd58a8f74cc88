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
// header after PATHWICK_BEGIN_AVX2, for width 4; lanes_avx512.cpp, which
// defines PATHWICK_KERNEL_AVX512 and includes it after
// PATHWICK_BEGIN_AVX512, for width 8.  Widths 4 and 8 exist only there.
#ifndef PATHWICK_LANE_KERNEL_H
#define PATHWICK_LANE_KERNEL_H

#include "lanes.h"

namespace pathwick {
namespace {

// Calls f(0), f(1), ..., f(N - 1) in this order, unrolled at compile time,
// so that arrays indexed by the argument can live in registers.
template <class F, int... I>
PATHWICK_INLINE void unrolled(F&& f, std::integer_sequence<int, I...>) {
    (void)std::initializer_list<int>{(f(I), 0)...};
}
template <int N, class F>
PATHWICK_INLINE void unrolled(F&& f) {
    unrolled(f, std::make_integer_sequence<int, N>());
}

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
// a register of four doubles exists only with AVX.  The using-declaration
// keeps rounding.h's rounded() in sight of code here, which this overload
// would otherwise hide.
using pathwick::rounded;
inline LaneTypes<4>::Vec rounded(LaneTypes<4>::Vec x) {
    __asm__("" : "+x"(x));
    return x;
}
#endif

#if defined(PATHWICK_KERNEL_AVX512)
template <>
struct LaneTypes<8> {
    typedef double Vec __attribute__((vector_size(64)));
    typedef std::int64_t Mask __attribute__((vector_size(64)));
    typedef std::int32_t Index __attribute__((vector_size(32)));
};

// rounded() for eight lanes, as for four above: an operand of 64 bytes
// exists only in AVX-512 code, and only in a zmm register ("v": any of the
// 32).
using pathwick::rounded;
inline LaneTypes<8>::Vec rounded(LaneTypes<8>::Vec x) {
    __asm__("" : "+v"(x));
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
PATHWICK_INLINE Vec<L> splat(double x) {
    return Vec<L>{} + x;
}

// x rounded toward zero, |x| < 2^31.
template <int L>
PATHWICK_INLINE Vec<L> trunc(Vec<L> x) {
    return __builtin_convertvector(__builtin_convertvector(x, Index<L>), Vec<L>);
}

// floor(x), |x| < 2^31: the truncation, less one where it rounded up.
template <int L>
PATHWICK_INLINE Vec<L> floor(Vec<L> x) {
    const Vec<L> t = trunc<L>(x);
    return t > x ? t - 1.0 : t;
}

#if defined(PATHWICK_KERNEL_AVX2)
// AVX has both roundings in one instruction.
template <>
PATHWICK_INLINE Vec<4> trunc<4>(Vec<4> x) {
    return _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}
template <>
PATHWICK_INLINE Vec<4> floor<4>(Vec<4> x) {
    return _mm256_round_pd(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}
#endif

#if defined(PATHWICK_KERNEL_AVX512)
// So has AVX-512F, rounding to a multiple of 2^0; in the masked form, every
// lane taken, since gcc's unmasked one starts from an undefined vector and
// warns of it.
template <>
PATHWICK_INLINE Vec<8> trunc<8>(Vec<8> x) {
    return _mm512_mask_roundscale_pd(x, 0xff, x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}
template <>
PATHWICK_INLINE Vec<8> floor<8>(Vec<8> x) {
    return _mm512_mask_roundscale_pd(x, 0xff, x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}
#endif

// The square root in each lane, correctly rounded as std::sqrt is.
template <int L>
PATHWICK_INLINE Vec<L> sqrt(Vec<L> x) {
    for (int l = 0; l < L; ++l) x[l] = std::sqrt(x[l]);
    return x;
}
#if defined(PATHWICK_KERNEL_AVX2)
template <>
PATHWICK_INLINE Vec<4> sqrt<4>(Vec<4> x) {
    return _mm256_sqrt_pd(x);
}
#endif
#if defined(PATHWICK_KERNEL_AVX512)
template <>
PATHWICK_INLINE Vec<8> sqrt<8>(Vec<8> x) {
    return _mm512_mask_sqrt_pd(x, 0xff, x);
}
#endif

// One component's next value, (a sb - an sa) mod m in [0, m), for seeds sa,
// sb < m < 2^32 and multipliers a, an < 2^21, which R computes in 64-bit
// integers.  In doubles, x = a sb - an sa and k m below are exact integers
// under 2^53.  The quotient floor(x / m) is estimated from the seeds
// themselves, sb (a / m) - sa (an / m) - 2^-20, so that the estimate does not
// wait for x: the second component's next value depends on its last, and
// this chain bounds the speed of the lanes.  The estimate's rounding errors
// are below 2^-29, so it lies below x / m and within 2^-19 of it, and its
// floor k is the quotient or one less: x - k m lies in [0, 2m), and one
// subtraction of m where it is m or more gives the residue.  None of it
// depends on the rounding mode.
template <int L>
PATHWICK_INLINE Vec<L> next_value(Vec<L> sa, Vec<L> sb, double a, double an, double m) {
    const Vec<L> x = rounded(a * sb) - rounded(an * sa);
    constexpr double below = 9.5367431640625e-07;  // 2^-20
    const Vec<L> k = floor<L>(rounded(sb * (a / m)) - (rounded(sa * (an / m)) + below));
    const Vec<L> r = x - rounded(k * m);
    return r >= m ? r - m : r;
}

// R's unif_rand() under L'Ecuyer-CMRG in each lane, as cmrg_uniform()
// computes it.  s[0..5] hold the six seeds, a lane for each stream.
template <int L>
PATHWICK_INLINE Vec<L> uniform(Vec<L> (&s)[6]) {
    constexpr double m1 = double(kCmrgM1), m2 = double(kCmrgM2);
    const Vec<L> p1 = next_value<L>(s[0], s[1], 1403580, 810728, m1);
    s[0] = s[1];
    s[1] = s[2];
    s[2] = p1;
    const Vec<L> p2 = next_value<L>(s[3], s[5], 527612, 1370589, m2);
    s[3] = s[4];
    s[4] = s[5];
    s[5] = p2;
    // R adds m1 unless p1 > p2; the difference and the sum are exact.
    const Vec<L> d = p1 - p2;
    return rounded((d <= 0.0 ? d + m1 : d) * 2.328306549295727688e-10);
}

// R's qnorm5(p, 0, 1, TRUE, FALSE) for |p - 0.5| <= 0.425, from q = p - 0.5:
// AS 241's central rational function in R 4.2's order of operations
// (src/nmath/qnorm.c), every product rounded before it is added.  R returns
// mu + sigma * val, which is val for mu = 0, sigma = 1 (and +0 for q = +0).
//
// N vectors at a time, their steps interleaved: each vector's is a chain of
// dependent operations, and several chains side by side keep the arithmetic
// units busy.  The loops are unrolled at compile time (unrolled<N>), so that the
// vectors stay in registers.
template <int L, int N>
PATHWICK_INLINE void central_quantiles(const Vec<L>* q, Vec<L>* z) {
    constexpr double a[8] = {2509.0809287301226727, 33430.575583588128105, 67265.770927008700853,
                             45921.953931549871457, 13731.693765509461125, 1971.5909503065514427,
                             133.14166789178437745, 3.387132872796366608};
    constexpr double b[8] = {5226.495278852854561, 28729.085735721942674, 39307.89580009271061,
                             21213.794301586595867, 5394.1960214247511077, 687.1870074920579083,
                             42.313330701600911252, 1.0};
    Vec<L> r[N], num[N], den[N];
    unrolled<N>([&](int i) {
        r[i] = 0.180625 - rounded(q[i] * q[i]);
        num[i] = rounded(r[i] * a[0]) + a[1];
        den[i] = rounded(r[i] * b[0]) + b[1];
    });
    unrolled<6>([&](int c) {
        unrolled<N>([&](int i) {
            num[i] = rounded(num[i] * r[i]) + a[c + 2];
            den[i] = rounded(den[i] * r[i]) + b[c + 2];
        });
    });
    // R's q * (num) / (den): the product first.
    unrolled<N>([&](int i) { z[i] = rounded(q[i] * num[i]) / den[i]; });
}

template <int L>
PATHWICK_INLINE Vec<L> central_quantile(Vec<L> q) {
    Vec<L> z;
    central_quantiles<L, 1>(&q, &z);
    return z;
}
#endif

// The quantile as InversionNormals answers it: +Inf for p = 1, Rf_qnorm5
// for 0 < p < 1.
inline double scalar_quantile(double p) {
    return p < 1.0 ? Rf_qnorm5(p, 0.0, 1.0, 1, 0) : std::numeric_limits<double>::infinity();
}

#if defined(PATHWICK_LANES)
// The lanes where R's qnorm leaves its central branch: R's test fabs(q) <=
// .425, on q = p - 0.5 rounded as R rounds it.
template <int L>
PATHWICK_INLINE Mask<L> outside_central(Vec<L> q) {
    return (q < -0.425) | (q > 0.425);
}

// tail_quantiles()'s square roots and rational function for p[0 .. count -
// 1], from s[0 .. count - 1] = -log(min(p, 1 - p)), L at a time; p, s and z
// hold whole vectors.
template <int L>
PATHWICK_INLINE void tail_rational(const double* p, const double* s, double* z, int count) {
    constexpr double a[8] = {7.7454501427834140764e-4, .0227238449892691845833, .24178072517745061177,
                             1.27045825245236838258,   3.64784832476320460504,  5.7694972214606914055,
                             4.6303378461565452959,    1.42343711074968357734};
    constexpr double b[8] = {1.05075007164441684324e-9, 5.475938084995344946e-4, .0151986665636164571966,
                             .14810397642748007459,     .68976733498510000455,   1.6763848301838038494,
                             2.05319162663775882187,    1.0};
    for (int first = 0; first < count; first += L) {
        const int taken = count - first < L ? count - first : L;
        Vec<L> x, r;
        std::memcpy(&x, p + first, sizeof x);
        std::memcpy(&r, s + first, sizeof r);
        r = sqrt<L>(r);
        const Vec<L> t = r + -1.6;
        Vec<L> num = rounded(t * a[0]) + a[1];
        Vec<L> den = rounded(t * b[0]) + b[1];
        unrolled<6>([&](int c) {
            num = rounded(num * t) + a[c + 2];
            den = rounded(den * t) + b[c + 2];
        });
        const Vec<L> val = num / den;
        const Vec<L> signed_val = x - 0.5 < 0.0 ? -val : val;
        std::memcpy(z + first, &signed_val, sizeof signed_val);
        // R's test r <= 5; not taken for NaN (p = 1 gives r = +Inf).
        const Mask<L> far = !(r <= 5.0);
        for (int i = 0; i < taken; ++i)
            if (far[i]) z[first + i] = scalar_quantile(x[i]);
    }
}

// R's qnorm outside its central branch where min(p, 1 - p) >= exp(-25) (r
// <= 5 in R's code, all but one draw in 10^10): r = sqrt(-log(min(p, 1 -
// p))), 1 - p formed as R forms it, 0.5 - p + 0.5, with the logarithm of
// libm, which R's qnorm calls too, one value at a time; then AS 241's
// rational function for the tails in R 4.2's order of operations, L values
// at a time, every product rounded.  Beyond, and for p = 1, Rf_qnorm5
// itself.  p[0 .. count - 1] lie outside the central branch, 0 < p <= 1;
// p and z hold whole vectors, count rounded up to a multiple of L.
//
// The logarithms of a run of values are taken first, one after the other,
// and their square roots then a vector at a time (correctly rounded, as the
// scalar's are).  The logarithms' arguments, min(p, 1 - p), are chosen a
// vector at a time, without a branch: which tail a draw lies in is a coin's
// toss, and a branch on it would be mispredicted half the time.
template <int L>
PATHWICK_INLINE void tail_quantiles(const double* p, double* z, int count) {
    constexpr int kRun = 128;  // values a run, a multiple of every width
    double s[kRun];            // -log(min(p, 1 - p))
    for (int first = 0; first < count; first += kRun) {
        const int taken = count - first < kRun ? count - first : kRun;
        for (int i = 0; i < taken; i += L) {
            Vec<L> x;
            std::memcpy(&x, p + first + i, sizeof x);
            const Vec<L> upper = (0.5 - x) + 0.5;
            const Vec<L> least = x - 0.5 > 0.0 ? upper : x;
            std::memcpy(s + i, &least, sizeof least);
        }
        for (int i = 0; i < taken; ++i) s[i] = -std::log(s[i]);
        for (int i = taken; i % L != 0; ++i) s[i] = 1.0;
        tail_rational<L>(p + first, s, z + first, taken);
    }
}

// The lanes of p[0 .. vectors - 1] where `scalar` holds, in order: their
// place, b L + l for lane l of p[b], in tail, their p in tp; and their
// number.  Without a branch: a mask lane is -1 where it holds.  tail and tp
// have room for every lane.
template <int L>
PATHWICK_INLINE int list_tails(const Vec<L>* p, const Mask<L>* scalar, int vectors, int* tail, double* tp) {
    int tails = 0;
    for (int b = 0; b < vectors; ++b)
        for (int l = 0; l < L; ++l) {
            tail[tails] = b * L + l;
            tp[tails] = p[b][l];
            tails -= int(scalar[b][l]);
        }
    return tails;
}

// The tails' quantiles tz[0 .. tails - 1], in the order list_tails() listed
// them, put in their lanes of z.
template <int L>
PATHWICK_INLINE void place_tails(const double* tz, const Mask<L>*, int, const int* tail, int tails, Vec<L>* z) {
    for (int k = 0; k < tails; ++k) z[tail[k] / L][tail[k] % L] = tz[k];
}

#if defined(PATHWICK_KERNEL_AVX512)
// AVX-512F lists and places them a vector at a time (compress and expand),
// in the same order.
PATHWICK_INLINE int lanes_set(__mmask8 m) {
    unsigned x = m;
    x = x - ((x >> 1) & 0x55);
    x = (x & 0x33) + ((x >> 2) & 0x33);
    return int((x + (x >> 4)) & 0x0f);
}
PATHWICK_INLINE __mmask8 mask_bits(Mask<8> m) {
    return _mm512_test_epi64_mask(__m512i(m), __m512i(m));
}
template <>
PATHWICK_INLINE int list_tails<8>(const Vec<8>* p, const Mask<8>* scalar, int vectors, int*, double* tp) {
    int tails = 0;
    for (int b = 0; b < vectors; ++b) {
        const __mmask8 m = mask_bits(scalar[b]);
        _mm512_mask_compressstoreu_pd(tp + tails, m, p[b]);
        tails += lanes_set(m);
    }
    return tails;
}
template <>
PATHWICK_INLINE void place_tails<8>(const double* tz, const Mask<8>* scalar, int vectors, const int*, int,
                                    Vec<8>* z) {
    int k = 0;
    for (int b = 0; b < vectors; ++b) {
        const __mmask8 m = mask_bits(scalar[b]);
        z[b] = _mm512_mask_expandloadu_pd(z[b], m, tz + k);
        k += lanes_set(m);
    }
}
#endif

// The quantile of p in each lane, 0 < p <= 1: lane by lane (the central
// branch and the tails above) if vector, Rf_qnorm5 in every lane otherwise.
// One vector at a time, for the self-check and the tests; the source below
// draws in batches.
template <int L>
inline Vec<L> quantile(Vec<L> p, bool vector) {
    const Vec<L> q = p - 0.5;
    Vec<L> z = central_quantile<L>(q);
    if (!vector) {
        for (int l = 0; l < L; ++l) z[l] = scalar_quantile(p[l]);
        return z;
    }
    const Mask<L> outside = outside_central<L>(q);
    double tp[L], tz[L];
    int tail[L], tails = 0;
    for (int l = 0; l < L; ++l)
        if (outside[l]) {
            tail[tails] = l;
            tp[tails++] = p[l];
        }
    for (int k = tails; k < L; ++k) tp[k] = 0.25;
    tail_quantiles<L>(tp, tz, tails);
    for (int k = 0; k < tails; ++k) z[tail[k]] = tz[k];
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

#if defined(PATHWICK_LANES)
namespace lanes {

constexpr double kBig = 134217728;  // 2^27

// The p of Inversion's next normal in each lane: R keeps 27 bits of one
// uniform and adds a second below them; the product and the division by
// 2^27 are exact, the sum is rounded once, as R rounds it.  high, if given,
// receives the first uniform.
template <int L>
PATHWICK_INLINE Vec<L> normal_probability(Vec<L> (&s)[6], Vec<L>* high = nullptr) {
    const Vec<L> first = uniform<L>(s);
    if (high) *high = first;
    const Vec<L> u = trunc<L>(first * kBig) + uniform<L>(s);
    return u * (1 / kBig);
}

// The normals of the B vectors of p, into z: the recurrence's probabilities
// through the quantile's central branch without a branch, two vectors
// interleaved (more do not fit in the registers), then the lanes outside it
// listed, their tails computed L at a time (lane by lane if vector, else
// Rf_qnorm5 for each) and put back in their lanes.  allScalar: every lane
// set where every draw takes Rf_qnorm5.  B is even.
template <int L, int B>
PATHWICK_INLINE void batch_quantiles(const Vec<L>* p, bool vector, Mask<L> allScalar, Vec<L>* z) {
    constexpr int kGroup = 2;
    static_assert(B % kGroup == 0, "whole groups");
    Vec<L> q[kGroup];
    Mask<L> scalar[B];
    for (int b = 0; b < B; b += kGroup) {
        for (int i = 0; i < kGroup; ++i) {
            q[i] = p[b + i] - 0.5;
            scalar[b + i] = outside_central<L>(q[i]) | allScalar;
        }
        central_quantiles<L, kGroup>(q, z + b);
    }
    // The list is filled up to whole vectors with a p of the tails.
    int tail[B * L];
    double tp[B * L], tz[B * L];
    const int tails = list_tails<L>(p, scalar, B, tail, tp);
    for (int k = tails; k < B * L && k % L != 0; ++k) tp[k] = 0.25;
    if (vector) {
        tail_quantiles<L>(tp, tz, tails);
    } else {
        for (int k = 0; k < tails; ++k) tz[k] = scalar_quantile(tp[k]);
    }
    place_tails<L>(tz, scalar, B, tail, tails, z);
}

}  // namespace lanes
#endif

// L streams side by side, lane l drawing from states[l], each normal bit for
// bit R's norm_rand() of kind "Inversion" on its stream.  With count < L
// states, the lanes beyond them repeat the first stream, for the caller to
// ignore.  quantile: see LaneQuantile (lanes.h); the default is the one to
// use.
//
// The normals are made in batches of kBatch vectors, ahead of the caller: the
// recurrence and the quantile's central branch run without a branch, so that
// their long chains of dependent operations overlap from one vector to the
// next, and the tails, about 15% of the lanes, are then gathered L at a
// time (tail_quantiles()).  A test of each vector for a lane in a tail, true
// about half the time with four lanes, costs more than the work it guards.
template <int L>
class LaneInversion;

// The scalar source, in the lanes' interface.
template <>
class LaneInversion<1> {
public:
    explicit LaneInversion(const CmrgState* states, int = 1, LaneQuantile = LaneQuantile::checked)
        : normals_(states[0]) {}
    PATHWICK_INLINE double operator()() { return normals_(); }

private:
    InversionNormals normals_;
};

#if defined(PATHWICK_LANES)
template <int L>
class LaneInversion {
public:
    static constexpr int kBatch = 16;

    explicit LaneInversion(const CmrgState* states, int count = L, LaneQuantile quantile = LaneQuantile::checked)
        : vector_(lane_quantile_vector(L, quantile)), allScalar_(vector_ ? lanes::Mask<L>{} : lanes::Mask<L>{} - 1) {
        for (int l = 0; l < L; ++l) {
            const CmrgState& s = states[l < count ? l : 0];
            for (int i = 0; i < 6; ++i) seeds_[i][l] = s.s[i];
        }
    }

    PATHWICK_INLINE Vec<L> operator()() {
        if (next_ == kBatch) refill();
        return batch_[next_++];
    }

    // Lane l on `state` from its next normal on: the normals of the batch
    // not yet taken made again from it, one at a time, R's own quantile
    // (the lanes' quantile gives its bits), and the lane's seeds left after
    // them.  For a lane that takes a new path between two draws.
    void reseed(int l, const CmrgState& state) {
        CmrgState s = state;
        for (int i = next_; i < kBatch; ++i) {
            const double high = cmrg_uniform(s);
            batch_[i][l] = inversion_normal(high, cmrg_uniform(s));
        }
        for (int i = 0; i < 6; ++i) seeds_[i][l] = s.s[i];
    }

private:
    PATHWICK_NOINLINE void refill() {
        Vec<L> p[kBatch];
        for (int b = 0; b < kBatch; ++b) p[b] = lanes::normal_probability<L>(seeds_);
        lanes::batch_quantiles<L, kBatch>(p, vector_, allScalar_, batch_);
        next_ = 0;
    }

    Vec<L> seeds_[6];
    Vec<L> batch_[kBatch];
    int next_ = kBatch;
    bool vector_;               // the quantile lane by lane, else Rf_qnorm5 for every draw
    lanes::Mask<L> allScalar_;  // all lanes set where every draw takes Rf_qnorm5
};
#endif

#if defined(PATHWICK_LANES)
// Two groups of L paths side by side, 2L lanes: lane l of the first group is
// lane l, of the second lane L + l.  Every operation is the two halves'
// own, lane by lane, so each lane is bit for bit the path it would be in a
// group of L; stepping two groups at once lets the two groups' chains of
// dependent operations (the recurrence, the quantile, the row's sums)
// overlap, where one group would wait on its own.
template <int L>
struct Twin {
    Vec<L> half[2];
    double operator[](int l) const { return half[l / L][l % L]; }
};

// rounded() of each half (the using-declaration as for four lanes above).
using pathwick::rounded;
template <int L>
PATHWICK_INLINE Twin<L> rounded(Twin<L> x) {
    return {{rounded(x.half[0]), rounded(x.half[1])}};
}
template <int L>
PATHWICK_INLINE Twin<L> operator+(Twin<L> x, Twin<L> y) {
    return {{x.half[0] + y.half[0], x.half[1] + y.half[1]}};
}
template <int L>
PATHWICK_INLINE Twin<L> operator-(Twin<L> x, Twin<L> y) {
    return {{x.half[0] - y.half[0], x.half[1] - y.half[1]}};
}
template <int L>
PATHWICK_INLINE Twin<L> operator*(Twin<L> x, Twin<L> y) {
    return {{x.half[0] * y.half[0], x.half[1] * y.half[1]}};
}
template <int L>
PATHWICK_INLINE Twin<L> operator-(Twin<L> x, double y) {
    return {{x.half[0] - y, x.half[1] - y}};
}
template <int L>
PATHWICK_INLINE Twin<L> operator*(Twin<L> x, double y) {
    return {{x.half[0] * y, x.half[1] * y}};
}
template <int L>
PATHWICK_INLINE Twin<L> operator*(double x, Twin<L> y) {
    return {{x * y.half[0], x * y.half[1]}};
}

// LaneInversion<L> for two groups at once, each on its own streams: the
// first group's lanes draw as LaneInversion<L>(states, count) would, the
// second's as LaneInversion<L>(states + L, count - L) (with count <= L,
// the first stream; its lanes are then spare).  A batch's recurrences run
// in one loop, one group's next to the other's, and its quantiles over the
// batches of both, so that the tails of both are listed together.
template <int L>
class TwinInversion {
public:
    static constexpr int kBatch = LaneInversion<L>::kBatch;

    explicit TwinInversion(const CmrgState* states, int count = 2 * L, LaneQuantile quantile = LaneQuantile::checked)
        : vector_(lane_quantile_vector(L, quantile)), allScalar_(vector_ ? lanes::Mask<L>{} : lanes::Mask<L>{} - 1) {
        for (int l = 0; l < 2 * L; ++l) {
            const CmrgState& s = states[l < count ? l : l < L || count <= L ? 0 : L];
            for (int i = 0; i < 6; ++i) seeds_[l / L][i][l % L] = s.s[i];
        }
    }

    PATHWICK_INLINE Twin<L> operator()() {
        if (next_ == kBatch) refill();
        const Twin<L> z{{batch_[next_], batch_[kBatch + next_]}};
        ++next_;
        return z;
    }

private:
    PATHWICK_NOINLINE void refill() {
        Vec<L> p[2 * kBatch];
        for (int b = 0; b < kBatch; ++b) {
            p[b] = lanes::normal_probability<L>(seeds_[0]);
            p[kBatch + b] = lanes::normal_probability<L>(seeds_[1]);
        }
        lanes::batch_quantiles<L, 2 * kBatch>(p, vector_, allScalar_, batch_);
        next_ = 0;
    }

    Vec<L> seeds_[2][6];
    Vec<L> batch_[2 * kBatch];  // the first group's batch, then the second's
    int next_ = kBatch;
    bool vector_;
    lanes::Mask<L> allScalar_;
};
#endif

// What lanes.cpp, lanes_avx2.cpp and lanes_avx512.cpp compile for each
// width: lane_normals(), lane_quantiles() (lanes.h) and the self-check's
// count.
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
// The quantiles of p, L at a time, the last group filled up with 0.5.  A
// whole group is one load and one store: lane by lane, a vector read back
// from L scalar stores waits for every store to reach memory.
template <int L>
void fill_lane_quantiles(const double* p, std::ptrdiff_t count, bool vectorCentral, double* out) {
    std::ptrdiff_t first = 0;
    for (; first + L <= count; first += L) {
        Vec<L> x;
        std::memcpy(&x, p + first, sizeof x);
        const Vec<L> z = lanes::quantile<L>(x, vectorCentral);
        std::memcpy(out + first, &z, sizeof z);
    }
    if (first < count) {
        Vec<L> x = lanes::splat<L>(0.5);
        for (int l = 0; first + l < count; ++l) x[l] = p[first + l];
        const Vec<L> z = lanes::quantile<L>(x, vectorCentral);
        for (int l = 0; first + l < count; ++l) out[first + l] = z[l];
    }
}

// The probes, count a multiple of L, where the quantile in L lanes, lane by
// lane, differs from Rf_qnorm5 in any bit.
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
