// lane-loop.cpp's loop for width 8, compiled for AVX-512F as
// src/lanes_avx512.cpp is.
#include "lanes.h"

#if defined(PATHWICK_AVX512)
PATHWICK_BEGIN_AVX512
#define PATHWICK_KERNEL_AVX512 1
#include "lane_kernel.h"

namespace pathwick {

double lane_loop_avx512(const CmrgState* states, double count) {
    LaneInversion<8> normals(states);
    Vec<8> sum{};
    for (double i = 0; i < count; ++i) sum += normals();
    double total = 0;
    for (int l = 0; l < 8; ++l) total += sum[l];
    return total;
}

// Two groups of eight side by side (TwinInversion), from 16 streams.
double lane_loop_twin_avx512(const CmrgState* states, double count) {
    TwinInversion<8> normals(states);
    Twin<8> sum{};
    for (double i = 0; i < count; ++i) {
        const Twin<8> z = normals();
        sum.half[0] += z.half[0];
        sum.half[1] += z.half[1];
    }
    double total = 0;
    for (int l = 0; l < 16; ++l) total += sum[l];
    return total;
}

}  // namespace pathwick
PATHWICK_END_AVX512
#endif
