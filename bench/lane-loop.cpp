// The lanes drawn as the engine will draw them: each vector of normals
// added to a sum held in registers, nothing stored.  Built by bench/lanes.R
// with the package's own lane sources into a library of its own.
#include <R.h>
#include <Rinternals.h>

#include "lanes.h"
#include "lane_kernel.h"

namespace pathwick {

#if defined(PATHWICK_AVX2)
// Width 4, in lane-loop-avx2.cpp.
double lane_loop_avx2(const CmrgState* states, double count);
#endif
#if defined(PATHWICK_AVX512)
// Width 8, in lane-loop-avx512.cpp, and two groups of 8 side by side.
double lane_loop_avx512(const CmrgState* states, double count);
double lane_loop_twin_avx512(const CmrgState* states, double count);
#endif

#if defined(PATHWICK_LANES)
template <int L>
double lane_loop(const CmrgState* states, double count) {
    LaneInversion<L> normals(states);
    Vec<L> sum{};
    for (double i = 0; i < count; ++i) sum += normals();
    double total = 0;
    for (int l = 0; l < L; ++l) total += lane(sum, l);
    return total;
}
#endif

double scalar_loop(const CmrgState* states, double count) {
    LaneInversion<1> normals(states);
    double sum = 0;
    for (double i = 0; i < count; ++i) sum += normals();
    return sum;
}

}  // namespace pathwick

// The sum of count normals from each of the first width streams of seed 1;
// width 16, two groups of 8 side by side.
extern "C" SEXP lane_loop(SEXP width, SEXP count) {
    using namespace pathwick;
    const StreamJumper jumper(cmrg_seeded(1));
    CmrgState s[16];
    for (int l = 0; l < 16; ++l) s[l] = jumper.stream(l);
    const double n = Rf_asReal(count);
    switch (Rf_asInteger(width)) {
#if defined(PATHWICK_AVX512)
        case 16: return Rf_ScalarReal(lane_loop_twin_avx512(s, n));
        case 8: return Rf_ScalarReal(lane_loop_avx512(s, n));
#endif
#if defined(PATHWICK_AVX2)
        case 4: return Rf_ScalarReal(lane_loop_avx2(s, n));
#endif
#if defined(PATHWICK_LANES)
        case 2: return Rf_ScalarReal(lane_loop<2>(s, n));
#endif
        default: return Rf_ScalarReal(scalar_loop(s, n));
    }
}
