// The lanes' shared half: which width the CPU runs, the self-check of the
// vector quantile, and the code of widths 1 and 2, compiled for the
// baseline.  Width 4 is in lanes_avx2.cpp, width 8 in lanes_avx512.cpp.
#include "lanes.h"

#include <vector>

#if defined(PATHWICK_AVX512)
#include <cpuid.h>
#endif

#include "lane_kernel.h"

namespace pathwick {

#if defined(PATHWICK_AVX512)
namespace {

// Whether this CPU runs AVX-512F and the operating system saves its state:
// cpuid's flag, and XCR0 (read by xgetbv, which OSXSAVE says is there) with
// the SSE and AVX state (bits 1 and 2) and the mask registers, the upper
// halves of zmm0-15 and zmm16-31 (bits 5 to 7) all enabled.  Not every
// compiler's __builtin_cpu_supports() looks at XCR0 for AVX-512.
bool avx512_runs() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE)) return false;
    unsigned xcr0 = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
    constexpr unsigned wanted = 0x2 | 0x4 | 0x20 | 0x40 | 0x80;
    if ((xcr0 & wanted) != wanted) return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & bit_AVX512F) != 0;
}

}  // namespace
#endif

// The lanes' width for count paths on `threads` threads, at most widest:
// the one whose slowest thread finishes first, a path costing 1 at width
// 1, a group of two paths 1.3 at width 2 and a group of four 1.4 at width 4
// (the normals alone, bench/lanes.R: 26.7, 18.0 and 9.2 ns a normal; the
// engine's arithmetic, the same at every width, brings the groups nearer
// 1), and a group of eight 1.7 at width 8 (whole paths, bench/lanes.R: 1.5
// at n = 1 and 1.8 at n = 5, where the same run gives 1.1 and 1.2 at width
// 4, on an AMD EPYC that runs AVX-512 in halves of 256 bits).  Narrower
// groups keep every thread busy where there are few paths; otherwise the
// widest wins.
int lanes_for(int count, int threads, int widest) {
    static const double groupCost[] = {0, 1.0, 1.3, 0, 1.4, 0, 0, 0, 1.7};
    int best = 1;
    double bestTime = 0;
    for (int w = 1; w <= widest; w *= 2) {
        const double groups = std::ceil(double(count) / w);
        const double time = std::ceil(groups / threads) * groupCost[w];
        if (w == 1 || time < bestTime) {
            best = w;
            bestTime = time;
        }
    }
    return best;
}

int lane_width() {
#if defined(PATHWICK_AVX2)
    // The compiler's test for AVX2 covers the operating system's saving of
    // the wide registers too.  Width 8 needs AVX2 as well: every width up to
    // lane_width() runs.
    static const int width = !(__builtin_cpu_init(), __builtin_cpu_supports("avx2")) ? 2 : avx512_runs() ? 8 : 4;
    return width;
#elif defined(PATHWICK_LANES)
    return 2;
#else
    return 1;
#endif
}

#if defined(PATHWICK_LANES)
namespace {

// Probabilities at which the lanes' quantile must give Rf_qnorm5's bits:
// the boundaries of the central branch, 64 doubles either side of each;
// p = 0.5 and its neighbours (q = 0 and the smallest q); where the tails
// change their rational function, min(p, 1 - p) = exp(-25), 64 doubles
// either side; powers of 2 from 2^-60 to 2^-4 by halves and 1 less each; the
// least and the greatest p below 1 that Inversion makes; and p made as
// Inversion makes them from a stream, anywhere and in the central range, each
// with 1 - p beside it.  A multiple of 8 of them, so that every width takes
// whole vectors.
std::vector<double> make_probes() {
    std::vector<double> p;
    const auto around = [&p](double centre, int count) {
        double x = centre;
        for (int i = 0; i < count; ++i) x = std::nextafter(x, 0.0);
        for (int i = 0; i <= 2 * count; ++i, x = std::nextafter(x, 1.0)) p.push_back(x);
    };
    around(0.5 - 0.425, 64);
    around(0.5 + 0.425, 64);
    around(0.5, 16);
    around(std::exp(-25.0), 64);
    around(1 - std::exp(-25.0), 64);
    for (double e = 4; e <= 60; e += 0.5) {
        p.push_back(std::exp2(-e));
        p.push_back(1 - std::exp2(-e));
    }
    p.push_back(2.328306549295727688e-10 / 134217728);  // the least uniform over 2^27
    p.push_back(1 - std::ldexp(1.0, -53));
    CmrgState s = cmrg_seeded(20190101);
    for (int i = 0; i < 1500; ++i) {
        const double high = cmrg_uniform(s);
        const double u = (std::floor(high * 134217728) + cmrg_uniform(s)) / 134217728;
        const double x = i % 2 ? 0.075 + rounded(0.85 * u) : u;
        if (!(x < 1)) continue;
        p.push_back(x);
        p.push_back(1 - x);
    }
    while (p.size() % 8 != 0) p.push_back(0.5);
    return p;
}

}  // namespace

int lane_quantile_mismatches(int width) {
    static const std::vector<double> probes = make_probes();
    const int count = int(probes.size());
#if defined(PATHWICK_AVX512)
    if (width == 8) return lane_quantile_mismatches_avx512(probes.data(), count);
#endif
#if defined(PATHWICK_AVX2)
    if (width == 4) return lane_quantile_mismatches_avx2(probes.data(), count);
#endif
    return width == 2 ? quantile_mismatches<2>(probes.data(), count) : 0;
}
#else
int lane_quantile_mismatches(int) {
    return 0;
}
#endif

bool lane_quantile_exact(int width) {
    // A static for each width: C++ initialises it once, whichever thread
    // comes first, while any other waits.
    switch (width) {
        case 8: {
            static const bool exact = lane_quantile_mismatches(8) == 0;
            return exact;
        }
        case 4: {
            static const bool exact = lane_quantile_mismatches(4) == 0;
            return exact;
        }
        case 2: {
            static const bool exact = lane_quantile_mismatches(2) == 0;
            return exact;
        }
        default: return false;
    }
}

bool lane_quantile_vector(int width, LaneQuantile quantile) {
    if (width == 1 || quantile == LaneQuantile::scalar) return false;
    return quantile == LaneQuantile::vector || lane_quantile_exact(width);
}

void lane_normals(int width, const CmrgState* states, int streams, int count, LaneQuantile quantile,
                  double* out) {
    switch (width) {
#if defined(PATHWICK_AVX512)
        case 8: lane_normals_avx512(states, streams, count, quantile, out); return;
#endif
#if defined(PATHWICK_AVX2)
        case 4: lane_normals_avx2(states, streams, count, quantile, out); return;
#endif
#if defined(PATHWICK_LANES)
        case 2: fill_lane_normals<2>(states, streams, count, quantile, out); return;
#endif
        default: fill_lane_normals<1>(states, streams, count, quantile, out); return;
    }
}

void lane_quantiles(int width, const double* p, std::ptrdiff_t count, LaneQuantile quantile, double* out) {
    switch (width) {
#if defined(PATHWICK_AVX512)
        case 8: lane_quantiles_avx512(p, count, lane_quantile_vector(8, quantile), out); return;
#endif
#if defined(PATHWICK_AVX2)
        case 4: lane_quantiles_avx2(p, count, lane_quantile_vector(4, quantile), out); return;
#endif
#if defined(PATHWICK_LANES)
        case 2: fill_lane_quantiles<2>(p, count, lane_quantile_vector(2, quantile), out); return;
#endif
        default:
            (void)quantile;  // width 1 has Rf_qnorm5 only
            for (std::ptrdiff_t i = 0; i < count; ++i) out[i] = lanes::scalar_quantile(p[i]);
            return;
    }
}

}  // namespace pathwick
