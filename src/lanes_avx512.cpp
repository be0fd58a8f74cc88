// The lanes of width 8, compiled for AVX-512F whatever the package is built
// for; lanes.cpp calls them only where the CPU runs AVX-512F.
#include "lanes.h"

#if defined(PATHWICK_AVX512)
PATHWICK_BEGIN_AVX512
#define PATHWICK_KERNEL_AVX512 1
#include "lane_kernel.h"

namespace pathwick {

void lane_normals_avx512(const CmrgState* states, int streams, int count, LaneQuantile quantile, double* out) {
    fill_lane_normals<8>(states, streams, count, quantile, out);
}

void lane_quantiles_avx512(const double* p, std::ptrdiff_t count, bool vectorCentral, double* out) {
    fill_lane_quantiles<8>(p, count, vectorCentral, out);
}

int lane_quantile_mismatches_avx512(const double* probes, int count) {
    return quantile_mismatches<8>(probes, count);
}

}  // namespace pathwick
PATHWICK_END_AVX512
#endif
