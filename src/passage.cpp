// The bridge's crossing chance and first-passage time (passage.h), and the
// sink that watches a path for its first passage.
#include "passage.h"

#include <cmath>
#include <limits>

#include "engine_kernel.h"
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

}  // namespace

double bridge_fraction(double distance, double toward, double s2, double u) {
    if (!(s2 > 0)) return distance / toward;
    const double e = -2 * rounded(distance * (distance - toward)) / s2;
    double lo = 0, hi = 1;
    for (int k = 0; k < kBisections; ++k) {
        const double mid = rounded(0.5 * (lo + hi));
        if (passage_law(distance, toward, s2, e, mid) < u)
            lo = mid;
        else
            hi = mid;
    }
    return rounded(0.5 * (lo + hi));
}

namespace {

// The watch's arguments: the rule and where the passage goes.
struct WatchArgs {
    PassageRule rule;
    int n;
    Passage* out;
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
          lower_(args.rule.lower), upper_(args.rule.upper), either_(args.rule.either) {}

    template <class Dim>
    bool start(Dim dim, const double* row) {
        w_ = watched(dim, row);
        if (either_ && w_ < upper_)
            lower_ = -std::numeric_limits<double>::infinity();
        else if (either_ && w_ > lower_)
            upper_ = std::numeric_limits<double>::infinity();
        const int side = w_ <= lower_ ? 1 : w_ >= upper_ ? 2 : 0;
        if (side == 0) return true;
        *out_ = Passage{0, 0.0, side};
        return false;
    }

    void take_set(int set) { s2_ = variance_[set]; }

    template <class Dim, class Arithmetic>
    PATHWICK_INLINE bool row(Dim dim, int i, const double* row, Arithmetic& draws) {
        const double w0 = w_;
        w_ = watched(dim, row);
        int side = w_ <= lower_ ? 1 : w_ >= upper_ ? 2 : 0;
        if (side == 0) {
            const double u = draws.uniform();
            const double below = crossing_chance(lower_, w0, w_, s2_);
            if (u < below)
                side = 1;
            else if (u < below + crossing_chance(upper_, w0, w_, s2_))
                side = 2;
            else
                return true;
        }
        const double distance = side == 1 ? w0 - lower_ : upper_ - w0;
        const double toward = side == 1 ? w0 - w_ : w_ - w0;
        *out_ = Passage{i, bridge_fraction(distance, toward, s2_, draws.uniform()), side};
        return false;
    }

    template <class Dim>
    void stretch_end(Dim, const Stretch&, const double*) const {}

private:
    // Summed over k from 0.0 in increasing order, every product rounded.
    template <class Dim>
    PATHWICK_INLINE double watched(Dim dim, const double* row) const {
        double w = 0.0;
        for (int k = 0; k < dim(); ++k) w = rounded(weights_[k] * row[k]) + w;
        return w;
    }

    const double* const weights_;
    const double* const variance_;
    Passage* const out_;
    double lower_, upper_;
    const bool either_;
    double s2_ = 0;
    double w_ = 0;
};

}  // namespace

template <class Normals>
Passage first_passage(const OUModel& m, Noise noise, int nTimes, const PassageRule& rule, Normals normals,
                      Poll poll) {
    Passage passage;
    simulate_into<PassageWatch>(m, noise, nTimes, WatchArgs{rule, m.n, &passage}, normals, poll);
    return passage;
}

template Passage first_passage<RNormals>(const OUModel&, Noise, int, const PassageRule&, RNormals, Poll);
template Passage first_passage<InversionNormals>(const OUModel&, Noise, int, const PassageRule&, InversionNormals,
                                                 Poll);
template Passage first_passage<BoxMullerNormals>(const OUModel&, Noise, int, const PassageRule&, BoxMullerNormals,
                                                 Poll);

}  // namespace pathwick
