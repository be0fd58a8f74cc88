// First passages of paths side by side in vector lanes (passage.h's rule),
// bit for bit those of one path at a time: the same times and sides, and
// every path drawing the same numbers in the same order from its own
// stream.
//
// Why lanes can keep each path's order: a path's normals come from its
// stream as ou_paths()'s do, the engine's lane normals (LaneInversion,
// lane_kernel.h), and its crossing uniforms from that stream's first
// substream, which each lane holds on its own and draws from one number at
// a time, only in the steps that need one (passage.h).  So the paths in the
// lanes draw their normals in step, D of them a step (n^2 per-component, m
// shared; a drawn start's n before the first), whatever each one's
// uniforms, and the lanes draw no more than the paths alone.  With one set
// of matrices and no drawn start, feed_rows() steps the lanes, and a lane
// whose path has ended (crossed, or at the horizon) takes the next path
// right after the step, where the new path's first step begins: its stream
// is put in the lane (LaneInversion::reseed()), its substream in the
// watch, its row set to x0.  Otherwise the engine steps a group of paths in
// step, a crossed path's lane unwatched (both its barriers infinite), until
// every path has ended.
//
// The cheap test: the bridge's chances exp(x) of both barriers, x =
// -2 (b - w0) (b - w1) / s2, are taken, and a uniform drawn, only where x >=
// kFar for either barrier (or x is NaN); elsewhere both are below the least
// uniform the substream gives and the path goes on, as the rule would
// decide, drawing nothing.  In lanes, a step is looked at only where
// (b - w0) (b - w1) <= 16 s2 (x >= -32 nearly, or NaN), a test without a
// division that every lane it passes over would pass the cheap test too.
//
// Internal linkage throughout, as engine_kernel.h: passage.cpp includes
// this for the baseline (one path, and width 2), passage_avx2.cpp for 4,
// passage_avx512.cpp for 8.
#ifndef PATHWICK_PASSAGE_LANES_H
#define PATHWICK_PASSAGE_LANES_H

#include <limits>

#include "engine_kernel.h"
#include "passage.h"

namespace pathwick {
namespace {

// exp(-30) < 1e-13: two of them are below the least uniform of
// L'Ecuyer-CMRG, 2^-32 nearly (R's unif_rand() never 0), whose substream
// gives every crossing uniform.
constexpr double kFar = -30;

// The exponent of the bridge's chance of reaching b, as crossing_chance()
// forms it, for a double or lanes.
template <class V>
PATHWICK_INLINE V chance_exponent(V b, V w0, V w1, double s2) {
    return -2.0 * rounded((b - w0) * (b - w1)) / s2;
}

// The side of a step from w0, inside, to w1 (1 lower, 2 upper, 0 none) and
// whether the bridge decides it (w1 inside): passage.h's rule, the step's
// uniform from draw() only where w1 is inside and the cheap test does not
// rule both barriers out.
struct StepSide {
    int side;
    bool bridge;
};
template <class Draw>
PATHWICK_INLINE StepSide step_side(double lower, double upper, double w0, double w1, double s2, Draw&& draw) {
    if (w1 <= lower) return {1, false};
    if (w1 >= upper) return {2, false};
    if (chance_exponent(lower, w0, w1, s2) < kFar && chance_exponent(upper, w0, w1, s2) < kFar) return {0, true};
    const double u = draw();
    const double below = crossing_chance(lower, w0, w1, s2);
    if (u < below) return {1, true};
    if (u < below + crossing_chance(upper, w0, w1, s2)) return {2, true};
    return {0, true};
}

// The fraction of the step at which a path from w0 to w1 crossed `side`,
// from its time's uniform u.
inline double side_fraction(int side, double lower, double upper, double w0, double w1, double s2, double u) {
    const double distance = side == 1 ? w0 - lower : upper - w0;
    const double toward = side == 1 ? w0 - w1 : w1 - w0;
    return bridge_fraction(distance, toward, s2, u);
}

// The side a path's start is on (0 inside), with `either`'s barrier
// dropped: the one on the side the start is not.
inline int start_side(bool either, double w, double& lower, double& upper) {
    if (either && w < upper)
        lower = -std::numeric_limits<double>::infinity();
    else if (either && w > lower)
        upper = std::numeric_limits<double>::infinity();
    return w <= lower ? 1 : w >= upper ? 2 : 0;
}

// w = sum_k weights[k] x[k], over k from 0.0 in increasing order, every
// product rounded, lane by lane.
template <class Dim, class V>
PATHWICK_INLINE V watched_value(Dim dim, const double* weights, const V* row) {
    V w = Lanes<V>::broadcast(0.0);
    for (int k = 0; k < dim(); ++k) w = rounded(weights[k] * row[k]) + w;
    return w;
}

#if defined(PATHWICK_LANES)
// Whether any lane of a comparison's mask holds.
template <class Mask>
PATHWICK_INLINE bool any_lane(const Mask& m) {
    constexpr int L = int(sizeof(Mask) / sizeof(std::int64_t));
    std::int64_t any = 0;
    unrolled<L>([&](int l) { any |= m[l]; });
    return any != 0;
}
#if defined(PATHWICK_KERNEL_AVX512)
PATHWICK_INLINE bool any_lane(const lanes::Mask<8>& m) { return lanes::mask_bits(m) != 0; }
#endif
#if defined(PATHWICK_KERNEL_AVX2)
PATHWICK_INLINE bool any_lane(const lanes::Mask<4>& m) { return _mm256_movemask_pd(__m256d(m)) != 0; }
#endif

// The arguments of a watch in lanes: the rule, the paths' streams and
// where their passages go (`paths` of each).
struct LaneWatchArgs {
    PassageRule rule;
    const CmrgState* streams;
    Passage* out;
    int paths;
};

// The sink (engine_kernel.h's seams) that watches paths in the lanes of V,
// each lane by the rule of one path.  Stepped by the engine (step_path()),
// a group of at most L paths in step; by feed_lanes() below, any number,
// a lane whose path has ended taking the next path (load()), so that the
// lanes keep busy at the pace of each path.
template <class V>
class LaneWatch {
public:
    static constexpr int L = Lanes<V>::width;
    using Args = LaneWatchArgs;
    static StretchPlan plan(const OUModel& m, Noise noise, int nTimes, const Args& args, long workPerPoll) {
        return StretchPlan(nTimes, m.steps, nullptr, 0, row_poll_work(m, noise) * args.paths, workPerPoll);
    }
    static int paths(const Args& args) { return args.paths; }

    LaneWatch(const Args& args, const StretchPlan&) : LaneWatch(args, 0) {}
    LaneWatch(const Args& args, int nTimes)
        : rule_(args.rule), streams_(args.streams), out_(args.out), paths_(args.paths), lastStep_(nTimes - 1),
          band_(!args.rule.either && args.rule.lower > -std::numeric_limits<double>::infinity() &&
                args.rule.upper < std::numeric_limits<double>::infinity()) {
        for (int l = 0; l < L; ++l) stop(l);
    }

    // The engine's group: path l in lane l, all from row 0.
    template <class Dim>
    bool start(Dim dim, const V* row) {
        const V w = watched_value(dim, rule_.weights, row);
        for (int l = 0; l < paths_; ++l) begin(l, l, w[l]);
        next_ = paths_;
        return lives_ > 0;
    }

    // feed_rows()'s start: each lane's first path, every lane's row x0.
    template <class Dim, class Source>
    bool load_all(Dim dim, Source& source) {
        feed_ = true;
        for (int l = 0; l < L; ++l) load(dim, l, source);
        loaded_ = 0;
        return lives_ > 0;
    }

    // The lanes that have taken a path since the last clear_loaded(), whose
    // rows feed_rows() sets to x0: here, and not by the watch, so that the
    // rows never leave feed_rows()'s frame and stay in registers.
    int loaded() const { return loaded_; }
    int loaded_lane(int k) const { return loadedLanes_[k]; }
    void clear_loaded() { loaded_ = 0; }

    void take_set(int set) {
        s2_ = rule_.variance[set];
        farS2_ = 16 * s2_;
    }

    // Only the lanes that may have crossed are looked at one by one (a
    // stopped lane, whose barriers are infinite, only if its path has run
    // off to infinity), and the lanes whose path ends at this row.
    template <class Dim, class Arithmetic>
    PATHWICK_INLINE bool row(Dim dim, int, const V* row, Arithmetic& draws) {
        ++row_;
        const V w0 = w_;
        w_ = watched_value(dim, rule_.weights, row);
        // far: x < -32 for each finite barrier, tested without a division;
        // a lane whose w has reached a barrier has a product <= 0 there,
        // and is looked at too.
        auto far = rounded((near_ - w0) * (near_ - w_)) > farS2_;
        if (band_) far = far & (rounded((upper_ - w0) * (upper_ - w_)) > farS2_);
        const auto look = ~far;
        if (!any_lane(look) && row_ != nextEnd_) return true;
        return decide(dim, w0, look, draws);
    }

    template <class Dim>
    void stretch_end(Dim, const Stretch&, const V*) const {}

private:
    // The lanes looked at in this row, each by the rule of one path, then
    // those whose path ends here; a lane whose path has ended takes the
    // next, if any.
    template <class Dim, class Mask, class Arithmetic>
    PATHWICK_NOINLINE bool decide(Dim dim, const V& w0, const Mask& look, Arithmetic& draws) {
        bool ended[L] = {};
        for (int l = 0; l < L; ++l) {
            if (!live_[l]) continue;
            const int step = row_ - begin_[l];
            if (look[l]) {
                const double a = w0[l], b = w_[l];
                CmrgState& crossings = crossings_[l];
                const StepSide s = step_side(lower_[l], upper_[l], a, b, s2_, [&] { return cmrg_uniform(crossings); });
                if (s.side != 0) {
                    const double f = cmrg_uniform(crossings);
                    out_[path_[l]] = Passage{step, side_fraction(s.side, lower_[l], upper_[l], a, b, s2_, f), s.side};
                    ended[l] = true;
                }
            }
            if (step == lastStep_) ended[l] = true;
        }
        for (int l = 0; l < L; ++l)
            if (ended[l]) {
                stop(l);
                if (feed_) load(dim, l, draws.source());
            }
        nextEnd_ = -1;
        for (int l = 0; l < L; ++l)
            if (live_[l] && (nextEnd_ < 0 || begin_[l] + lastStep_ < nextEnd_)) nextEnd_ = begin_[l] + lastStep_;
        return lives_ > 0;
    }

    // Lane l takes the next path that does not cross at its start (x0),
    // its stream in the source's lane l; none left, it stops.
    template <class Dim, class Source>
    void load(Dim dim, int l, Source& source) {
        while (next_ < paths_) {
            const int p = next_++;
            double w = 0.0;
            for (int k = 0; k < dim(); ++k) w = rounded(rule_.weights[k] * x0_[k]) + w;
            if (!begin(l, p, w)) continue;
            source.reseed(l, streams_[p]);
            loadedLanes_[loaded_++] = l;
            if (nextEnd_ < 0 || row_ + lastStep_ < nextEnd_) nextEnd_ = row_ + lastStep_;
            return;
        }
    }

public:
    // feed_lanes()'s start: x0, whose copy the lanes' rows start from.
    void take_start(const double* x0) { x0_ = x0; }

private:
    // Lane l watches path p from this row, its start's w as given: false
    // if it crossed there (its passage stored).
    bool begin(int l, int p, double w) {
        double lower = rule_.lower, upper = rule_.upper;
        const int side = start_side(rule_.either, w, lower, upper);
        if (side != 0) {
            out_[p] = Passage{0, 0.0, side};
            return false;
        }
        path_[l] = p;
        begin_[l] = row_;
        lower_[l] = lower;
        upper_[l] = upper;
        near_[l] = band_ || lower > -std::numeric_limits<double>::infinity() ? lower : upper;
        crossings_[l] = cmrg_substream(streams_[p]);
        w_[l] = w;
        live_[l] = true;
        ++lives_;
        return true;
    }

    void stop(int l) {
        if (live_[l]) --lives_;
        live_[l] = false;
        lower_[l] = -std::numeric_limits<double>::infinity();
        upper_[l] = std::numeric_limits<double>::infinity();
        near_[l] = std::numeric_limits<double>::infinity();
    }

    const PassageRule rule_;
    const CmrgState* const streams_;
    Passage* const out_;
    const int paths_;
    const int lastStep_;  // a path's last step, nTimes - 1 (-1: the engine's plan ends the paths)
    bool feed_ = false;   // fed by feed_rows()
    int loadedLanes_[L] = {};
    int loaded_ = 0;
    const double* x0_ = nullptr;
    // Whether the rule is a band, both barriers finite in every lane; else
    // each lane has at most one, near_ (infinite for none).
    const bool band_;
    V lower_, upper_;  // each lane's barriers
    V near_;           // the lower barrier of a band, else the lane's one
    V w_;
    CmrgState crossings_[L] = {};  // each lane's crossing uniforms: its path's substream
    double s2_ = 0, farS2_ = 0;
    bool live_[L] = {};
    int path_[L] = {};
    int begin_[L] = {};  // the row at which the lane's path started
    int lives_ = 0;
    int next_ = 0;       // the next path to watch
    int row_ = 0;        // rows stepped
    int nextEnd_ = -1;   // the first row at which a lane's path ends
};

// feed_lanes()'s rows: one set of matrices, from x0, stepped until every
// path has ended, polled between rows for a fixed dimension.
template <class Normals, class Draws, class Dim>
PATHWICK_NOINLINE void feed_rows(Dim dim, const OUModel& m, int nTimes, const LaneWatchArgs& args,
                                 const Normals& normals, Poll poll) {
    using Arithmetic = RowArithmetic<Normals, Draws>;
    using V = typename Arithmetic::V;
    Arithmetic rows(normals, m.noise_scale, m.drift_scale, noise_count(m), component_blocks(m));
    Scratch<Dim, V> s(dim, noise_count(m));
    Coefficients<Dim> c(dim, m.mu, noise_count(m), Arithmetic::kOrdered);
    take_set(m, 0, nTimes, c);
    LaneWatch<V> out(args, nTimes);
    out.take_set(0);
    out.take_start(m.x0);
    PollsWithinRows polls(poll, Lanes<V>::width);
    const long rowWork = row_poll_work(m, Draws::kNoise) * Lanes<V>::width;
    long work = 0;
    for (int k = 0; k < dim(); ++k) s.prev[k] = Lanes<V>::broadcast(m.x0[k]);
    if (!out.load_all(dim, rows.source())) return;
    for (int i = 1;; ++i) {
        rows.step(dim, s, c, polls);
        if (!out.row(dim, i, s.prev, rows)) return;
        if (out.loaded()) {
            for (int k = 0; k < out.loaded(); ++k)
                for (int j = 0; j < dim(); ++j) s.prev[j][out.loaded_lane(k)] = m.x0[j];
            out.clear_loaded();
        }
        work += rowWork;
        if (work >= kWorkPerPoll) {
            poll.fn(poll.context, work);
            work = 0;
        }
    }
}

template <class Normals, class Draws>
void feed_dims(const OUModel& m, int nTimes, const LaneWatchArgs& args, const Normals& normals, Poll poll) {
    static_assert(kLargestFixedDim == 8, "the fixed dimensions below");
    switch (m.n) {
        case 1: feed_rows<Normals, Draws>(FixedDim<1>(), m, nTimes, args, normals, poll); break;
        case 2: feed_rows<Normals, Draws>(FixedDim<2>(), m, nTimes, args, normals, poll); break;
        case 3: feed_rows<Normals, Draws>(FixedDim<3>(), m, nTimes, args, normals, poll); break;
        case 4: feed_rows<Normals, Draws>(FixedDim<4>(), m, nTimes, args, normals, poll); break;
        case 5: feed_rows<Normals, Draws>(FixedDim<5>(), m, nTimes, args, normals, poll); break;
        case 6: feed_rows<Normals, Draws>(FixedDim<6>(), m, nTimes, args, normals, poll); break;
        case 7: feed_rows<Normals, Draws>(FixedDim<7>(), m, nTimes, args, normals, poll); break;
        case 8: feed_rows<Normals, Draws>(FixedDim<8>(), m, nTimes, args, normals, poll); break;
        default: feed_rows<Normals, Draws>(RunTimeDim{m.n}, m, nTimes, args, normals, poll); break;
    }
}

// The first passages of `paths` paths in the lanes of width L: path p on
// streams[p], its passage into out[p] (each Passage() before).  With one
// set of matrices and no drawn start, fed through the lanes (feed_rows());
// otherwise in groups of L in step, by the engine.
template <int L>
void watch_lanes(const OUModel& m, Noise noise, int nTimes, const PassageRule& rule, const CmrgState* streams,
                 int paths, Passage* out, Poll poll) {
    if (m.steps || m.startFactor.data || nTimes < 2 || m.n <= 0) {
        for (int k = 0; k < paths; k += L) {
            const int group = paths - k < L ? paths - k : L;
            const LaneInversion<L> normals(streams + k, group);
            simulate_into<LaneWatch<Vec<L>>>(m, noise, nTimes, LaneWatchArgs{rule, streams + k, out + k, group},
                                             normals, poll);
        }
        return;
    }
    const LaneInversion<L> normals(streams, paths);
    const LaneWatchArgs args{rule, streams, out, paths};
    if (noise == Noise::per_component)
        feed_dims<LaneInversion<L>, PerComponentDraws>(m, nTimes, args, normals, poll);
    else if (noise_count(m) == m.n)
        feed_dims<LaneInversion<L>, SharedDraws>(m, nTimes, args, normals, poll);
    else
        feed_rows<LaneInversion<L>, NoiseDraws>(RunTimeDim{m.n}, m, nTimes, args, normals, poll);
}

#endif

}  // namespace
}  // namespace pathwick

#endif
