// The engine's entry points: the cost of a path and one path from any
// normal source.  The stepping is engine_kernel.h's.
#include "ou_engine.h"

#include "engine_kernel.h"

namespace pathwick {

PathCost path_cost(int n, Noise noise, int rows) {
    const double steps = rows > 1 ? rows - 1 : 0;
    const double pairs = steps * n * n;
    const double draws = noise == Noise::per_component ? pairs : steps * n;
    return {draws, draws + pairs};
}

template <class Normals>
void simulate_path(const OUModel& m, Noise noise, int nTimes, const RowSink& sink, Normals normals,
                   Poll poll) {
    simulate_group(m, noise, nTimes, GroupSink{sink, 0, 1}, normals, poll);
}

template void simulate_path<RNormals>(const OUModel&, Noise, int, const RowSink&, RNormals, Poll);
template void simulate_path<InversionNormals>(const OUModel&, Noise, int, const RowSink&, InversionNormals, Poll);
template void simulate_path<BoxMullerNormals>(const OUModel&, Noise, int, const RowSink&, BoxMullerNormals, Poll);

}  // namespace pathwick
