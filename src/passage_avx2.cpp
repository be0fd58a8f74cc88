// First passages 4 side by side, compiled for AVX2 whatever the package is
// built for; lane_passages() calls this only where lane_width() is 4.  Every
// header that passage_lanes.h, engine_kernel.h and lane_kernel.h include
// comes first, outside the AVX2 region (lanes.h).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#include "inlining.h"
#include "lanes.h"
#include "ou_engine.h"
#include "passage.h"
#include "rounding.h"
#include "streams.h"
#include "stretches.h"

#if defined(PATHWICK_AVX2)
PATHWICK_BEGIN_AVX2
#define PATHWICK_KERNEL_AVX2 1
#include "passage_lanes.h"

namespace pathwick {

void lane_passages_avx2(const OUModel& m, Noise noise, int nTimes, const PassageRule& rule, const CmrgState* streams,
                        int paths, Passage* out, Poll poll) {
    watch_lanes<4>(m, noise, nTimes, rule, streams, paths, out, poll);
}

}  // namespace pathwick
PATHWICK_END_AVX2
#endif
