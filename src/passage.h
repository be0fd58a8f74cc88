// First passages of a watched value w = sum_k weights[k] x[k] of a path:
// the first time w reaches a barrier, found as the path is made, on plain
// arrays, knowing nothing of R.  The engine steps the path (engine_kernel.h)
// into the sink PassageWatch (passage.cpp; in lanes, LaneWatch, passage_lanes.h), which computes w at every
// row and stops the path at its first crossing.
//
// Barriers: w is inside while lower < w < upper (either may be infinite); it
// has crossed at a row where w <= lower (the lower side, checked first) or
// w >= upper.  Between two rows inside, with w0 and w1 at the ends of a step
// and s2 the variance of w over the step, w is taken as a Brownian bridge,
// which reaches a barrier b in between with probability
//   p(b) = exp(-2 ((b - w0) (b - w1)) / s2).
// The draws: the path's normals from its own stream, exactly as ou_paths()
// draws them (the passage's path is ou_paths()'s path, row for row, up to
// its crossing), and its crossing uniforms from that stream's first
// substream (parallel::nextRNGSubStream(), cmrg_substream(), streams.h),
// whatever the normal kind, one at a time and only where needed:
//   - a step that ends inside draws one uniform u unless both chances are
//     below the least uniform the substream gives (the cheap test,
//     passage_lanes.h: exponents below -30): the path crossed the lower
//     barrier if u < p(lower), else the upper if u < p(lower) + p(upper),
//     else it goes on;
//   - a step in which the path crossed (at its end or so decided) draws one
//     more uniform, from which the time within the step is drawn by the
//     bridge's law of its first passage (bridge_fraction()); the path draws
//     nothing after it.
// A path whose start is not inside has crossed at its start, drawing
// nothing.  For a band, each barrier's chance is its own bridge's: a step
// that touches both is rare where the band is wide against the step's
// spread, and counts as one crossing of the side its end or u names.
#ifndef PATHWICK_PASSAGE_H
#define PATHWICK_PASSAGE_H

#include "ou_engine.h"

namespace pathwick {

struct PassageRule {
    const double* weights;  // n of them
    double lower, upper;
    // A level to be reached from either side: lower = upper = the level, and
    // at the start the side w is not on is dropped (a start on the level has
    // crossed).
    bool either;
    const double* variance;  // s2 of a step on each set of matrices
};

// A path's first passage: within step `step` (from row step - 1 to row
// step, 0-based rows), at `fraction` of it; step 0 is the start.  side: 1
// lower, 2 upper; step -1 (side 0) where the path did not cross.
struct Passage {
    int step = -1;
    double fraction = 0;
    int side = 0;
};

// The chance that a bridge from w0 to w1, both on the same side of b, with
// variance s2 over the step, reaches b within it.
double crossing_chance(double b, double w0, double w1, double s2);

// The fraction of a step at which a bridge reaches a barrier `distance` > 0
// away from its start, given that it does: the end lies `toward` the
// barrier's way from the start, s2 is its variance over the step, and u the
// uniform.  The fraction f solves F(f) = u, F the law of the first passage
// given the end, by 40 bisections of [0, 1], so that the bits are the same
// wherever it runs.  s2 = 0: the straight line's f = distance / toward.
double bridge_fraction(double distance, double toward, double s2, double u);

// One path's first passage, drawing its normals from normals (as
// simulate_path() does, ou_engine.h) and its uniforms from crossings (the
// substream above), stopped at it.  Defined for RNormals, InversionNormals
// and BoxMullerNormals.
template <class Normals>
Passage first_passage(const OUModel& model, Noise noise, int nTimes, const PassageRule& rule, Normals normals,
                      const CmrgState& crossings, Poll poll);

// The first passages of `paths` paths through the lanes of width (1, 2, 4
// or 8, at most lane_width(), lanes.h): path p on Inversion normals from
// streams[p], its passage into out[p] (each a Passage() before), bit for
// bit first_passage() with InversionNormals(streams[p]) and
// cmrg_substream(streams[p]), drawing the same numbers in the same order
// (passage_lanes.h says how).  The work reported
// to poll is that of all the paths.
void lane_passages(int width, const OUModel& model, Noise noise, int nTimes, const PassageRule& rule,
                   const CmrgState* streams, int paths, Passage* out, Poll poll);
// Its width 4, compiled for AVX2 (passage_avx2.cpp), and 8, for AVX-512F
// (passage_avx512.cpp).
void lane_passages_avx2(const OUModel& model, Noise noise, int nTimes, const PassageRule& rule,
                        const CmrgState* streams, int paths, Passage* out, Poll poll);
void lane_passages_avx512(const OUModel& model, Noise noise, int nTimes, const PassageRule& rule,
                          const CmrgState* streams, int paths, Passage* out, Poll poll);

}  // namespace pathwick

#endif
