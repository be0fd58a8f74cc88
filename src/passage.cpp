// The bridge's crossing chance and first-passage time (passage.h), the
// sink that watches one path for its first passage, and the lanes' entry
// (passage_lanes.h): width 2 here, 4 in passage_avx2.cpp, 8 in
// passage_avx512.cpp.
#include "passage.h"

#include <cmath>
#include <limits>

#include "lanes.h"
#include "passage_lanes.h"
#include "rounding.h"

// R's normal distribution function, as Rmath.h declares it (streams.h says
// why not Rmath.h itself).  pnorm5() and its pnorm_both() (R's
// src/nmath/pnorm.c) work on local doubles with no global read or written,
// nothing allocated and no warning for finite arguments: safe on any thread,
// and R's own bits, which the tests' plain-R transcription compares with.
extern "C" double Rf_pnorm5(double x, double mu, double sigma, int lower_tail, int log_p);

namespace pathwick {

double crossing_chance(double b, double w0, double w1, double s2) {
    return std::exp(-2 * rounded((b - w0) * (b - w1)) / s2);
}

namespace {

// F(f): the chance that the bridge has reached the barrier by fraction f of
// the step, given that it does within it.  With a = distance, x = toward,
// W_f ~ N(x f, s2 f (1 - f)) given the end, and the bridge up to f from W_f
// reaching a with chance 1 (W_f >= a) or exp(-2 a (a - W_f) / (s2 f)), the
// unconditioned chance is
//   G(f) = Phi((x f - a) / sd) + exp(e) Phi((f (2 a - x) - a) / sd),
// sd^2 = s2 f (1 - f), e = -2 a (a - x) / s2, and G(1) = exp(min(e, 0)).
double passage_law(double a, double x, double s2, double e, double f) {
    const double sd = std::sqrt(rounded(rounded(s2 * f) * (1 - f)));
    const double z1 = (rounded(x * f) - a) / sd;
    const double z2 = (rounded(f * (rounded(2 * a) - x)) - a) / sd;
    const double top = e < 0 ? e : 0.0;
    return std::exp(Rf_pnorm5(z1, 0.0, 1.0, 1, 1) - top) + std::exp((e + Rf_pnorm5(z2, 0.0, 1.0, 1, 1)) - top);
}

constexpr int kBisections = 40;

// A bisection's test, F(f) < u, decided where it can be without R's
// logarithms of Phi: the same z1, z2 as passage_law()'s, Phi from erfc(),
// e^e and e^-top once a crossing.  Where |z| <= 15 and |e| <= 40, the
// estimate lies within 1e-13 of F relatively (erfc's few ulps; the
// rounding of its argument, 2 x^2 eps for x = |z| / sqrt 2 <= 10.7; the
// logarithm of Phi down to -115 and e's exponential, each some ulps of
// their magnitude), and a test it decides with a margin of 1e-11 of u is
// decided as F itself decides it: the same bits.  Elsewhere, and near u,
// F itself.
struct LawTest {
    double a, x, s2, e, u;
    double expE, scale;  // e^e and e^-top, top = min(e, 0)
    bool quick;

    LawTest(double distance, double toward, double variance, double exponent, double uniform)
        : a(distance), x(toward), s2(variance), e(exponent), u(uniform), expE(std::exp(exponent)),
          scale(std::exp(-(exponent < 0 ? exponent : 0.0))), quick(exponent >= -40 && exponent <= 40) {}

    bool below(double f) const {
        if (quick) {
            const double sd = std::sqrt(rounded(rounded(s2 * f) * (1 - f)));
            const double z1 = (rounded(x * f) - a) / sd;
            const double z2 = (rounded(f * (rounded(2 * a) - x)) - a) / sd;
            if (std::fabs(z1) <= 15 && std::fabs(z2) <= 15) {
                const double phi1 = rounded(0.5 * std::erfc(-z1 * 0.70710678118654752440));
                const double phi2 = rounded(0.5 * std::erfc(-z2 * 0.70710678118654752440));
                const double estimate = (phi1 + rounded(expE * phi2)) * scale;
                if (estimate < u * (1 - kMargin)) return true;
                if (estimate > u * (1 + kMargin)) return false;
            }
        }
        return passage_law(a, x, s2, e, f) < u;
    }

    static constexpr double kMargin = 1e-11;
};

}  // namespace

double bridge_fraction(double distance, double toward, double s2, double u) {
    if (!(s2 > 0)) return distance / toward;
    const double e = -2 * rounded(distance * (distance - toward)) / s2;
    const LawTest test(distance, toward, s2, e, u);
    double lo = 0, hi = 1;
    for (int k = 0; k < kBisections; ++k) {
        const double mid = rounded(0.5 * (lo + hi));
        if (test.below(mid))
            lo = mid;
        else
            hi = mid;
    }
    return rounded(0.5 * (lo + hi));
}

namespace {

// The watch's arguments: the rule, where the passage goes, and the stream
// of the path's crossing uniforms.
struct WatchArgs {
    PassageRule rule;
    Passage* out;
    CmrgState crossings;
};

// The sink that watches w at each row (engine_kernel.h's seams), for one
// path in doubles.
class PassageWatch {
public:
    using Args = WatchArgs;
    static StretchPlan plan(const OUModel& m, Noise noise, int nTimes, const Args&, long workPerPoll) {
        return StretchPlan(nTimes, m.steps, nullptr, 0, row_poll_work(m, noise), workPerPoll);
    }
    static int paths(const Args&) { return 1; }

    PassageWatch(const Args& args, const StretchPlan&)
        : weights_(args.rule.weights), variance_(args.rule.variance), out_(args.out),
          lower_(args.rule.lower), upper_(args.rule.upper), either_(args.rule.either), crossings_(args.crossings) {}

    template <class Dim>
    bool start(Dim dim, const double* row) {
        w_ = watched_value(dim, weights_, row);
        const int side = start_side(either_, w_, lower_, upper_);
        if (side == 0) return true;
        *out_ = Passage{0, 0.0, side};
        return false;
    }

    void take_set(int set) { s2_ = variance_[set]; }

    template <class Dim, class Arithmetic>
    PATHWICK_INLINE bool row(Dim dim, int i, const double* row, Arithmetic&) {
        const double w0 = w_;
        w_ = watched_value(dim, weights_, row);
        const StepSide s = step_side(lower_, upper_, w0, w_, s2_, [&] { return cmrg_uniform(crossings_); });
        if (s.side == 0) return true;
        *out_ = Passage{i, side_fraction(s.side, lower_, upper_, w0, w_, s2_, cmrg_uniform(crossings_)), s.side};
        return false;
    }

    template <class Dim>
    void stretch_end(Dim, const Stretch&, const double*) const {}

private:
    const double* const weights_;
    const double* const variance_;
    Passage* const out_;
    double lower_, upper_;
    const bool either_;
    CmrgState crossings_;
    double s2_ = 0;
    double w_ = 0;
};

}  // namespace

template <class Normals>
Passage first_passage(const OUModel& m, Noise noise, int nTimes, const PassageRule& rule, Normals normals,
                      const CmrgState& crossings, Poll poll) {
    Passage passage;
    simulate_into<PassageWatch>(m, noise, nTimes, WatchArgs{rule, &passage, crossings}, normals, poll);
    return passage;
}

template Passage first_passage<RNormals>(const OUModel&, Noise, int, const PassageRule&, RNormals, const CmrgState&,
                                         Poll);
template Passage first_passage<InversionNormals>(const OUModel&, Noise, int, const PassageRule&, InversionNormals,
                                                 const CmrgState&, Poll);
template Passage first_passage<BoxMullerNormals>(const OUModel&, Noise, int, const PassageRule&, BoxMullerNormals,
                                                 const CmrgState&, Poll);

void lane_passages(int width, const OUModel& m, Noise noise, int nTimes, const PassageRule& rule,
                   const CmrgState* streams, int paths, Passage* out, Poll poll) {
    switch (width) {
#if defined(PATHWICK_AVX512)
        case 8: lane_passages_avx512(m, noise, nTimes, rule, streams, paths, out, poll); return;
#endif
#if defined(PATHWICK_AVX2)
        case 4: lane_passages_avx2(m, noise, nTimes, rule, streams, paths, out, poll); return;
#endif
#if defined(PATHWICK_LANES)
        case 2: watch_lanes<2>(m, noise, nTimes, rule, streams, paths, out, poll); return;
#endif
        default:
            for (int l = 0; l < paths; ++l)
                out[l] = first_passage(m, noise, nTimes, rule, InversionNormals(streams[l]),
                                       cmrg_substream(streams[l]), poll);
            return;
    }
}

}  // namespace pathwick
