// The "fast" normals (fast_normals.h) of L paths side by side, in the lanes'
// interface (a Vec<L> a call, lane l path l's normal): each lane's normals
// drawn by the scalar fast_normal() on its own stream, kBatch at a time, so
// that each path's normals are bit for bit FastNormals' on its stream and
// the engine's arithmetic runs in the lanes.  Included after lane_kernel.h
// (for Vec<L>), in ou_engine.cpp and, for width 4, in ou_engine_avx2.cpp:
// internal linkage throughout, as lane_kernel.h, so that no AVX2 copy of it
// can stand in for another object's.
#ifndef PATHWICK_FAST_LANES_H
#define PATHWICK_FAST_LANES_H

#include "fast_normals.h"
#include "inlining.h"
#include "lane_kernel.h"

namespace pathwick {
namespace {

template <int L>
class FastLanes {
public:
    static constexpr int kBatch = 8;

    // count streams, count <= L; spare lanes repeat stream 0, unwritten.
    FastLanes(const FastState* streams, int count) {
        for (int l = 0; l < L; ++l) states_[l] = streams[l < count ? l : 0];
    }

    PATHWICK_INLINE Vec<L> operator()() {
        if (next_ == kBatch) refill();
        return batch_[next_++];
    }

private:
    PATHWICK_NOINLINE void refill() {
        for (int l = 0; l < L; ++l) {
            FastState st = states_[l];
            for (int b = 0; b < kBatch; ++b) batch_[b][l] = fast_normal(st);
            states_[l] = st;
        }
        next_ = 0;
    }

    FastState states_[L];
    int next_ = kBatch;
    Vec<L> batch_[kBatch];
};

}  // namespace
}  // namespace pathwick

#endif
