// The "fast" normals (fast_normals.h) of L paths side by side, in the lanes'
// interface (a Vec<L> a call, lane l path l's normal), each lane's normals
// bit for bit FastNormals' on its own stream.  The common draw runs in the
// lanes: the L xoshiro256++ states in four vectors of 64-bit words, the
// layer's two widths looked up lane by lane (one load a lane), U exactly as
// layer_unit() makes it, one product, one comparison, the sign by its bit.  A
// lane whose first output its layer did not settle (a wedge or the tail,
// about one draw in 440) takes fast_slow_draw() on its own state, so that its
// stream goes on exactly as the scalar draw's.  kBatch draws a lane at a
// time: at width 8, 16 of them take some 4% less time a path step than 8
// (at width 4 no less, and 8 there).
//
// Included after lane_kernel.h (for Vec<L>), in ou_engine.cpp (width 2),
// ou_engine_avx2.cpp (4) and ou_engine_avx512.cpp (8): internal linkage
// throughout, as lane_kernel.h, so that no copy of one instruction set can
// stand in for another object's.
#ifndef PATHWICK_FAST_LANES_H
#define PATHWICK_FAST_LANES_H

#include "fast_normals.h"
#include "inlining.h"
#include "lane_kernel.h"

namespace pathwick {
namespace {

namespace fast_lanes {

// L 64-bit words, one a lane.
template <int L>
struct WordOf {
    typedef std::uint64_t type __attribute__((vector_size(8 * L)));
};
template <int L>
using Word = typename WordOf<L>::type;

// The bits of a vector as another vector type of the same size.
template <class To, class From>
PATHWICK_INLINE To bits_as(From x) {
    static_assert(sizeof(To) == sizeof(From), "same size");
    To out;
    std::memcpy(&out, &x, sizeof out);
    return out;
}

// The layer's width and the next one's, kZigX[i] and kZigX[i + 1] for the
// layer i of u[l] (its bits kLayerMask), in lane l of width and edge, lane by lane (as fast as AVX2's gather, and
// faster than AVX-512F's on AMD's Zen 4); at widths 4 and 8 both in one
// load a lane, split by an unpack.
template <int L>
PATHWICK_INLINE void widths(Word<L> u, Vec<L>& width, Vec<L>& edge) {
    const Word<L> i = u & kLayerMask;
    for (int l = 0; l < L; ++l) {
        width[l] = fast_table::kZigX[i[l]];
        edge[l] = fast_table::kZigX[i[l] + 1];
    }
}
#if defined(PATHWICK_KERNEL_AVX2)
template <>
PATHWICK_INLINE void widths<4>(Word<4> u, Vec<4>& width, Vec<4>& edge) {
    const double* t = fast_table::kZigX;
    const Word<4> i = u & kLayerMask;
    const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(t + i[0])), _mm_loadu_pd(t + i[2]), 1);
    const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(t + i[1])), _mm_loadu_pd(t + i[3]), 1);
    width = _mm256_unpacklo_pd(a, b);
    edge = _mm256_unpackhi_pd(a, b);
}
#endif
#if defined(PATHWICK_KERNEL_AVX512)
// At width 8 the layers are read from the words in memory, each by a scalar
// load and mask, rather than taken out of the vector: two extractions a lane
// (through the shuffle unit, the one the inserts and unpacks need) become a
// store and eight scalar loads, each masked there.  The empty asm makes the
// compiler keep the store, which it would otherwise turn back into
// extractions.
template <>
PATHWICK_INLINE void widths<8>(Word<8> u, Vec<8>& width, Vec<8>& edge) {
    const double* t = fast_table::kZigX;
    alignas(64) std::uint64_t w[8];
    std::memcpy(w, &u, sizeof w);
    __asm__("" : "+m"(w));
    const auto pairs = [t, &w](int l0, int l1, int l2, int l3) {
        const auto at = [t, &w](int l) { return _mm_loadu_pd(t + (w[l] & kLayerMask)); };
        const __m256d lo = _mm256_insertf128_pd(_mm256_castpd128_pd256(at(l0)), at(l1), 1);
        const __m256d hi = _mm256_insertf128_pd(_mm256_castpd128_pd256(at(l2)), at(l3), 1);
        return _mm512_insertf64x4(_mm512_castpd256_pd512(lo), hi, 1);
    };
    // The pairs of lanes 0, 2, 4, 6 in a, of 1, 3, 5, 7 in b.
    const __m512d a = pairs(0, 2, 4, 6), b = pairs(1, 3, 5, 7);
    width = _mm512_unpacklo_pd(a, b);
    edge = _mm512_unpackhi_pd(a, b);
}
#endif

// Bit l set where lane l of x is not below that of edge (x is never NaN).
template <int L>
PATHWICK_INLINE unsigned not_below(Vec<L> x, Vec<L> edge) {
    unsigned out = 0;
    for (int l = 0; l < L; ++l) out |= unsigned(!(x[l] < edge[l])) << l;
    return out;
}
#if defined(PATHWICK_KERNEL_AVX2)
template <>
PATHWICK_INLINE unsigned not_below<4>(Vec<4> x, Vec<4> edge) {
    return unsigned(_mm256_movemask_pd(_mm256_cmp_pd(x, edge, _CMP_NLT_UQ)));
}
#endif
#if defined(PATHWICK_KERNEL_AVX512)
template <>
PATHWICK_INLINE unsigned not_below<8>(Vec<8> x, Vec<8> edge) {
    return unsigned(_mm512_cmp_pd_mask(x, edge, _CMP_NLT_UQ));
}
#endif

// layer_unit() in each lane: the bits above the layer's and the sign's as a
// double, exactly, times their scale.  Without a 64-bit conversion in AVX2 or
// AVX-512F: with at most 52 bits of U, as the fraction of a double in [1, 2),
// less 1 (exact); with 53, the two halves each made exact from their bits
// (2^52 + lo and 2^84 + hi 2^32, less the powers), and their sum, below
// 2^53, exact too.
template <int L>
PATHWICK_INLINE Vec<L> unit(Word<L> u) {
    const Word<L> v = u >> kUnitShift;
    if (kUnitShift >= 12) return bits_as<Vec<L>>((v << (kUnitShift >= 12 ? kUnitShift - 12 : 0)) | 0x3ff0000000000000u) - 1.0;
    const Vec<L> lo = bits_as<Vec<L>>((v & 0xffffffffu) | 0x4330000000000000u) - 0x1.0p52;
    const Vec<L> hi = bits_as<Vec<L>>((v >> 32) | 0x4530000000000000u) - 0x1.0p84;
    return (hi + lo) * kUnitScale;
}

}  // namespace fast_lanes

constexpr std::uint64_t kTopBit = std::uint64_t(1) << 63;

template <int L>
class FastLanes {
public:
    static constexpr int kBatch = L == 8 ? 16 : 8;
    typedef fast_lanes::Word<L> Word;

    // count streams, count <= L; spare lanes repeat stream 0, unwritten.
    FastLanes(const FastState* streams, int count) {
        for (int l = 0; l < L; ++l)
            for (int k = 0; k < 4; ++k) s_[k][l] = streams[l < count ? l : 0].s[k];
    }

    PATHWICK_INLINE Vec<L> operator()() {
        if (next_ == kBatch) refill();
        return batch_[next_++];
    }

private:
    PATHWICK_NOINLINE void refill() {
        using namespace fast_lanes;
        Word s0 = s_[0], s1 = s_[1], s2 = s_[2], s3 = s_[3];
        for (int b = 0; b < kBatch; ++b) {
            // xoshiro_next() in each lane.
            const Word sum = s0 + s3;
            const Word u = ((sum << 23) | (sum >> 41)) + s0;
            const Word t = s1 << 17;
            s2 ^= s0;
            s3 ^= s1;
            s1 ^= s2;
            s0 ^= s3;
            s2 ^= t;
            s3 = (s3 << 45) | (s3 >> 19);
            // fast_normal()'s common draw in each lane.
            Vec<L> width, edge;
            widths<L>(u, width, edge);
            const Vec<L> x = rounded(unit<L>(u) * width);
            const unsigned slow = not_below<L>(x, edge);
            Vec<L> z = bits_as<Vec<L>>(bits_as<Word>(x) ^ ((u << (63 - kLayerBits)) & kTopBit));
            if (__builtin_expect(slow != 0, 0)) {
                // Through memory, here only: the states stay in registers
                // on the common path.
                Word st[4] = {s0, s1, s2, s3};
                slow_lanes(st, u, z, slow);
                s0 = st[0];
                s1 = st[1];
                s2 = st[2];
                s3 = st[3];
            }
            batch_[b] = z;
        }
        s_[0] = s0;
        s_[1] = s1;
        s_[2] = s2;
        s_[3] = s3;
        next_ = 0;
    }

    // fast_slow_draw() for each lane of slow (bit l for lane l) from its
    // output u[l] and its state, st[k][l] its word k.
    PATHWICK_NOINLINE static void slow_lanes(Word (&st)[4], const Word& u, Vec<L>& z, unsigned slow) {
        for (; slow; slow &= slow - 1) {
            const int l = __builtin_ctz(slow);
            const SlowDraw d = fast_slow_draw(FastState{{st[0][l], st[1][l], st[2][l], st[3][l]}}, u[l]);
            z[l] = d.z;
            for (int k = 0; k < 4; ++k) st[k][l] = d.state.s[k];
        }
    }

    Word s_[4];  // word k of lane l's state in s_[k][l]
    int next_ = kBatch;
    Vec<L> batch_[kBatch];
};

// For the tests and the self-check: count normals of each of streams
// (stream s into out[s * count ..]), drawn L streams at a time.
template <int L>
void fill_fast_lanes(const FastState* streams, int count, int draws, double* out) {
    for (int k = 0; k < count; k += L) {
        const int here = count - k < L ? count - k : L;
        FastLanes<L> lanes(streams + k, here);
        for (int d = 0; d < draws; ++d) {
            const Vec<L> z = lanes();
            for (int l = 0; l < here; ++l) out[std::ptrdiff_t(k + l) * draws + d] = z[l];
        }
    }
}

}  // namespace
}  // namespace pathwick

#endif
