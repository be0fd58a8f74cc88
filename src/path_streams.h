// Where each path's stream comes from, for every entry point that runs paths
// on their own L'Ecuyer-CMRG streams (cOUPaths, cOUPassage): path p on
// stream p of the call's seed.
#ifndef PATHWICK_PATH_STREAMS_H
#define PATHWICK_PATH_STREAMS_H

#include "engine_args.h"
#include "streams.h"

namespace pathwick {

// The stream of the k-th path asked for, which.numbers[k]: from the state
// of the one before, `before`, where their numbers follow each other (one
// step) and both are in the worker's chunk, from `first`; else by a jump.
inline CmrgState stream_of(const PathNumbers& which, const StreamJumper& jumper, int k, int first,
                           const CmrgState& before) {
    const int p = which.numbers[k];
    return k > first && p == which.numbers[k - 1] + 1 ? StreamJumper::next(before) : jumper.stream(p);
}

}  // namespace pathwick

#endif
