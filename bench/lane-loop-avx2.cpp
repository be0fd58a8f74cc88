// lane-loop.cpp's loop for width 4, compiled for AVX2 as src/lanes_avx2.cpp is.
#include "lanes.h"

#if defined(PATHWICK_AVX2)
PATHWICK_BEGIN_AVX2
#define PATHWICK_KERNEL_AVX2 1
#include "lane_kernel.h"

namespace pathwick {

double lane_loop_avx2(const CmrgState* states, double count) {
    LaneInversion<4> normals(states);
    Vec<4> sum{};
    for (double i = 0; i < count; ++i) sum += normals();
    return sum[0] + sum[1] + sum[2] + sum[3];
}

}  // namespace pathwick
PATHWICK_END_AVX2
#endif
