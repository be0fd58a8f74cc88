// The lanes of width 4, compiled for AVX2 whatever the package is built
// for; lanes.cpp calls them only where the CPU runs AVX2.
#include "lanes.h"

#if defined(PATHWICK_AVX2)
PATHWICK_BEGIN_AVX2
#define PATHWICK_KERNEL_AVX2 1
#include "lane_kernel.h"

namespace pathwick {

void lane_normals_avx2(const CmrgState* states, int streams, int count, LaneQuantile quantile, double* out) {
    fill_lane_normals<4>(states, streams, count, quantile, out);
}

void lane_quantiles_avx2(const double* p, std::ptrdiff_t count, bool vectorCentral, double* out) {
    fill_lane_quantiles<4>(p, count, vectorCentral, out);
}

int lane_quantile_mismatches_avx2(const double* probes, int count) {
    return quantile_mismatches<4>(probes, count);
}

}  // namespace pathwick
PATHWICK_END_AVX2
#endif
