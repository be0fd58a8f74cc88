// Paths eight side by side, compiled for AVX-512F whatever the package is
// built for; simulate_lanes() and simulate_fast_lanes() call this only where
// lane_width() is 8.  Every
// header that engine_kernel.h and lane_kernel.h include comes first, outside
// the AVX-512 region (lanes.h).
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>

#include "fast_normals.h"
#include "inlining.h"
#include "lanes.h"
#include "ou_engine.h"
#include "rounding.h"
#include "streams.h"
#include "stretches.h"

#if defined(PATHWICK_AVX512)
PATHWICK_BEGIN_AVX512
#define PATHWICK_KERNEL_AVX512 1
#include "engine_kernel.h"
#include "fast_lanes.h"

namespace pathwick {

void simulate_lanes_avx512(const OUModel& m, Noise noise, int nTimes, const RowSink& sink,
                           std::ptrdiff_t pathStride, const CmrgState* streams, int paths, Poll poll) {
    simulate_group(m, noise, nTimes, GroupSink{sink, pathStride, paths}, LaneInversion<8>(streams, paths), poll);
}

void simulate_twin_lanes_avx512(const OUModel& m, Noise noise, int nTimes, const RowSink& sink,
                                std::ptrdiff_t pathStride, const CmrgState* streams, int paths, Poll poll) {
    simulate_group(m, noise, nTimes, GroupSink{sink, pathStride, paths}, TwinInversion<8>(streams, paths), poll);
}

void simulate_fast_lanes_avx512(const OUModel& m, Noise noise, int nTimes, const RowSink& sink,
                                std::ptrdiff_t pathStride, const FastState* streams, int paths, Poll poll) {
    simulate_group(m, noise, nTimes, GroupSink{sink, pathStride, paths}, FastLanes<8>(streams, paths), poll);
}

void fast_lane_normals_avx512(const FastState* streams, int count, int draws, double* out) {
    fill_fast_lanes<8>(streams, count, draws, out);
}

void component_block_avx512(const ComponentRow& row, int j0, int count) { component_block<8>(row, j0, count); }

}  // namespace pathwick
PATHWICK_END_AVX512
#endif
