// The engine's entry points: the cost of a path, one path from any normal
// source, and paths side by side in lanes, the width chosen by the caller.
// The stepping is engine_kernel.h's; width 4 is compiled in
// ou_engine_avx2.cpp, width 8 in ou_engine_avx512.cpp (the "fast" normals'
// lanes too).
#include "ou_engine.h"

#include <cstring>
#include <algorithm>

#include "engine_kernel.h"
#include "fast_lanes.h"
#include "fast_normals.h"
#include "lanes.h"

namespace pathwick {

// With n = 3, two shared noises and 5 rows there are 4 steps, so pairs = 4 * 3 * (3 + 2) / 2 = 30,
// draws = 4 * 2 = 8 and work = 38. A path of one row or none makes no step and costs only its
// drawn start, if it has one.
PathCost path_cost(int n, int noises, Noise noise, int rows, bool drawnStart) {
    // Rounded, as every product the engine adds: inlined into the plan of a
    // row's work (engine_kernel.h), n * n + n would otherwise be one fused
    // instruction, exact, but not to be told apart from those that are not.
    const double steps = rows > 1 ? rows - 1 : 0;
    // noises counts only for shared noise; per component, m is n and each draw is matched by one
    // pair, so work is twice the pairs.
    const double m = noise == Noise::shared ? noises : n;
    // n (n + m) / 2 pairs a step: n^2 when m = n, as ever.
    const double pairs = m == n ? rounded(steps * n * n) : rounded(rounded(rounded(steps * n) * (n + m)) * 0.5);
    double draws = noise == Noise::per_component ? pairs : rounded(steps * m);
    double work = draws + pairs;
    // The start is added once, whatever the number of rows: for n = 3, 3 draws and 3 + 4.5 = 7.5
    // units of work.
    if (drawnStart) {
        draws = draws + n;
        work = (work + n) + rounded(rounded(double(n) * n) * 0.5);
    }
    return {draws, work};
}

// A positive componentWidth overrides lane_width(). The tests run from widest to narrowest, so a
// width of 8 in a build without the AVX-512 kernels still gets the block of four; below 4 the
// result is a null block of width 0.
ComponentBlocks component_blocks(const OUModel& m) {
    const int width = m.componentWidth > 0 ? m.componentWidth : lane_width();
#if defined(PATHWICK_AVX512)
    if (width >= 8) return {component_block_avx512, 8};
#endif
#if defined(PATHWICK_AVX2)
    if (width >= 4) return {component_block_avx2, 4};
#endif
    (void)width;
    return {nullptr, 0};
}

// Sorts the components by how far their rows of B reach, so that extent never decreases with p.
// For rows (1,0,0), (1,1,1), (0,1,0), byRow is 1, 3, 2, order is 0, 2, 1 and extent is 1, 2, 3.
// Components of equal reach keep their own order, as the sort is stable.
void noise_order(ConstMatrix B, int n, int noises, int* order, int* extent, int* byRow) {
    for (int j = 0; j < n; ++j) {
        // e ends one past the last nonzero entry of row j: zeros before that entry still count
        // towards the reach, and a row of zeros gives 0.
        int e = noises;
        while (e > 0 && B(j, e - 1) == 0) --e;
        byRow[j] = e;
        order[j] = j;
    }
    std::stable_sort(order, order + n, [&](int x, int y) { return byRow[x] < byRow[y]; });
    for (int p = 0; p < n; ++p) extent[p] = byRow[order[p]];
}

void RInversionNormals::in_bulk(double* z, int count) const {
    constexpr double kBig = 134217728;  // 2^27, as R's norm_rand() has it
    for (int k = 0; k < count; ++k) {
        // The two uniforms are drawn in separate statements because their order matters: the first
        // gives the integer part, the second the fraction below it. For 0.5 and then 0.25, p =
        // (67108864 + 0.25) / 2^27.
        const double u = unif_rand();
        z[k] = (int(kBig * u) + unif_rand()) / kBig;
    }
    // z is both input and output: each probability is replaced by its quantile.
    lane_quantiles(width, z, count, LaneQuantile::checked, z);
}

// Wraps the sink as simulate_path() does, one path at stride 0, so that the plan is made for the
// same group.
StretchPlan path_stretches(const OUModel& m, Noise noise, int nTimes, const RowSink& sink, long workPerPoll) {
    return plan_stretches(m, noise, nTimes, GroupSink{sink, 0, 1}, workPerPoll);
}

// A single path is a group of one, so it takes the same stepping code as the lanes.
template <class Normals>
void simulate_path(const OUModel& m, Noise noise, int nTimes, const RowSink& sink, Normals normals,
                   Poll poll) {
    simulate_group(m, noise, nTimes, GroupSink{sink, 0, 1}, normals, poll);
}

// The template's body is visible only in this source file, so a new source of normals needs its
// own line here, or callers elsewhere will not link.
template void simulate_path<RNormals>(const OUModel&, Noise, int, const RowSink&, RNormals, Poll);
template void simulate_path<RInversionNormals>(const OUModel&, Noise, int, const RowSink&, RInversionNormals, Poll);
template void simulate_path<InversionNormals>(const OUModel&, Noise, int, const RowSink&, InversionNormals, Poll);
template void simulate_path<BoxMullerNormals>(const OUModel&, Noise, int, const RowSink&, BoxMullerNormals, Poll);
template void simulate_path<FastNormals>(const OUModel&, Noise, int, const RowSink&, FastNormals, Poll);

// pairs is paths / (2 * width) rounded up. At width 8, 40 paths make (40 + 15) / 16 = 3 pairs: up
// to 3 threads get two groups each, while 4 threads get one.
int lane_groups(int width, const OUModel& m, Noise noise, int paths, int threads) {
    const bool short_rows = width == 8 && fixed_dimension(m, noise) && m.n <= kTwinLargestDim;
    const long pairs = (long(paths) + 2 * width - 1) / (2 * width);
    return short_rows && pairs >= threads ? 2 : 1;
}

void simulate_lanes(int width, const OUModel& m, Noise noise, int nTimes, const RowSink& sink,
                    std::ptrdiff_t pathStride, const CmrgState* streams, int paths, Poll poll) {
    switch (width) {
#if defined(PATHWICK_AVX512)
        case 8:
            if (paths > 8)
                simulate_twin_lanes_avx512(m, noise, nTimes, sink, pathStride, streams, paths, poll);
            else
                simulate_lanes_avx512(m, noise, nTimes, sink, pathStride, streams, paths, poll);
            return;
#endif
#if defined(PATHWICK_AVX2)
        case 4: simulate_lanes_avx2(m, noise, nTimes, sink, pathStride, streams, paths, poll); return;
#endif
#if defined(PATHWICK_LANES)
        case 2:
            simulate_group(m, noise, nTimes, GroupSink{sink, pathStride, paths}, LaneInversion<2>(streams, paths),
                           poll);
            return;
#endif
        // Width 1 comes here, and so does any width whose kernels were not compiled in; the paths
        // then run in turn.
        default:
            for (int l = 0; l < paths; ++l) {
                RowSink one = sink;
                one.out += l * pathStride;
                OUModel path = m;
                // The copy's start is moved to path l's own, since simulate_path() steps its model
                // as the first path of a group.
                path.x0 += l * m.x0Stride;
                simulate_path(path, noise, nTimes, one, InversionNormals(streams[l]), poll);
            }
            return;
    }
}

namespace {

// Path l of simulate_fast_lanes() on its own, each.
void fast_paths_one_by_one(const OUModel& m, Noise noise, int nTimes, const RowSink& sink, std::ptrdiff_t pathStride,
                           const FastState* streams, int paths, Poll poll) {
    for (int l = 0; l < paths; ++l) {
        RowSink one = sink;
        one.out += l * pathStride;
        OUModel path = m;
        path.x0 += l * m.x0Stride;
        simulate_path(path, noise, nTimes, one, FastNormals(streams[l]), poll);
    }
}

constexpr int kCheckStreams = 32, kCheckDraws = 128;  // 32 kB on the caller's stack

// Draws the same streams through the lanes and one at a time, and fails at the first draw that
// differs.
bool fast_lanes_checked(int width) {
    FastState streams[kCheckStreams];
    for (int s = 0; s < kCheckStreams; ++s) streams[s] = fast_stream(20261225u, std::uint32_t(s + 1));
    double lanes[kCheckStreams * kCheckDraws];
    fast_lane_normals(width, streams, kCheckStreams, kCheckDraws, lanes);
    for (int s = 0; s < kCheckStreams; ++s) {
        FastNormals one(streams[s]);
        for (int d = 0; d < kCheckDraws; ++d) {
            const double z = one();
            // Compares bytes, not values: == would let 0.0 pass for -0.0 and would reject
            // identical NaNs.
            if (std::memcmp(&z, &lanes[s * kCheckDraws + d], sizeof z)) return false;
        }
    }
    return true;
}

}  // namespace

// Does not ask fast_lanes_exact() first: that function's static is initialised through a call to
// this one, so asking here would re-enter the initialisation.
void fast_lane_normals(int width, const FastState* streams, int count, int draws, double* out) {
    switch (width) {
#if defined(PATHWICK_AVX512)
        case 8: fast_lane_normals_avx512(streams, count, draws, out); return;
#endif
#if defined(PATHWICK_AVX2)
        case 4: fast_lane_normals_avx2(streams, count, draws, out); return;
#endif
#if defined(PATHWICK_LANES)
        case 2: fill_fast_lanes<2>(streams, count, draws, out); return;
#endif
        default:
            for (int s = 0; s < count; ++s) {
                FastNormals one(streams[s]);
                for (int d = 0; d < draws; ++d) out[std::ptrdiff_t(s) * draws + d] = one();
            }
            return;
    }
}

bool fast_lanes_exact(int width) {
    // Function-local statics: initialised once, whichever thread comes first.
    switch (width) {
        case 2: {
            static const bool exact = fast_lanes_checked(2);
            return exact;
        }
        case 4: {
            static const bool exact = fast_lanes_checked(4);
            return exact;
        }
        case 8: {
            static const bool exact = fast_lanes_checked(8);
            return exact;
        }
        // Width 1 has no lanes that could differ from FastNormals.
        default: return true;
    }
}

void simulate_fast_lanes(int width, const OUModel& m, Noise noise, int nTimes, const RowSink& sink,
                         std::ptrdiff_t pathStride, const FastState* streams, int paths, Poll poll) {
    // A width that failed its check becomes 1, which matches no case below and so reaches the
    // default: the paths are drawn one by one, slower but with FastNormals' own bits.
    if (width > 1 && !fast_lanes_exact(width)) width = 1;
    switch (width) {
#if defined(PATHWICK_AVX512)
        case 8: simulate_fast_lanes_avx512(m, noise, nTimes, sink, pathStride, streams, paths, poll); return;
#endif
#if defined(PATHWICK_AVX2)
        case 4: simulate_fast_lanes_avx2(m, noise, nTimes, sink, pathStride, streams, paths, poll); return;
#endif
#if defined(PATHWICK_LANES)
        case 2:
            simulate_group(m, noise, nTimes, GroupSink{sink, pathStride, paths}, FastLanes<2>(streams, paths), poll);
            return;
#endif
        default: fast_paths_one_by_one(m, noise, nTimes, sink, pathStride, streams, paths, poll); return;
    }
}

}  // namespace pathwick
