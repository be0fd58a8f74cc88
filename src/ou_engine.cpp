#include "ou_engine.h"

#include <R_ext/Random.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

namespace pathwick {
namespace {

// Every product is rounded to double before the addition that uses it: a
// fused multiply-add would change the last bits and so the path.  Compilers
// contract a * b + c into an FMA wherever the target has one (gcc on arm64 or
// with -mfma, clang by default), across statements too, so no way of writing
// the sum prevents it.  An empty asm that claims to modify the value makes the
// compiler materialise it in a register, and nothing is fused across it; it
// emits no instruction.  Elsewhere a volatile round trip does the same.
inline double rounded(double x) {
#if defined(__GNUC__) && defined(__x86_64__)
    __asm__("" : "+x"(x));
#elif defined(__GNUC__) && defined(__aarch64__)
    __asm__("" : "+w"(x));
#else
    volatile double v = x;
    x = v;
#endif
    return x;
}

// Components whose sums run side by side.  Each sum is a chain of dependent
// additions in a fixed order; interleaving the chains of several components
// hides the latency of each addition, and their matrix rows lie next to each
// other in column-major storage.
constexpr int kBlock = 4;

// Calls f(0), f(1), ..., f(J - 1) in this order, unrolled, so that arrays
// indexed by the argument can live in registers.
template <int J, class F, int... Q>
inline void unrolled(F&& f, std::integer_sequence<int, Q...>) {
    (void)std::initializer_list<int>{(f(Q), 0)...};
}
template <int J, class F>
inline void unrolled(F&& f) {
    unrolled<J>(std::forward<F>(f), std::make_integer_sequence<int, J>());
}

// The dimension: a compile-time constant for the smallest n, so that the
// loops unroll and a step's values stay in registers, or a run-time value.
template <int N>
struct FixedDim {
    constexpr int operator()() const { return N; }
};
struct RunTimeDim {
    int n;
    int operator()() const { return n; }
};

// Working rows: local arrays for a fixed dimension, which the compiler keeps
// in registers; heap vectors otherwise.
template <class Dim>
struct Scratch;
template <int N>
struct Scratch<FixedDim<N>> {
    explicit Scratch(FixedDim<N>) {}
    double prev[N];          // row i - 1
    double dev[N];           // row i - 1 minus mu, rounded
    double z[kBlock * N];    // the draws of one block of components
};
template <>
struct Scratch<RunTimeDim> {
    explicit Scratch(RunTimeDim d) : prevBuf(d.n), devBuf(d.n), zBuf(std::size_t(kBlock) * d.n) {}
    std::vector<double> prevBuf, devBuf, zBuf;
    double* const prev = prevBuf.data();
    double* const dev = devBuf.data();
    double* const z = zBuf.data();
};

class Stepper {
public:
    Stepper(const OUModel& m, int nTimes, double* out, void (*poll)())
        : m_(m), nTimes_(nTimes), out_(out), poll_(poll) {}

    template <class Dim>
    void run(Dim dim) {
        Scratch<Dim> s(dim);
        for (int k = 0; k < dim(); ++k) s.prev[k] = at(0, k) = m_.x0[k];
        for (int i = 1; i < nTimes_; ++i) step_row(dim, s, i);
    }

private:
    double& at(int i, int j) { return out_[i + std::ptrdiff_t(j) * nTimes_]; }

    // Every component of row i is computed from row i - 1 alone, through
    // s.prev and s.dev.

    // A fixed dimension of at most kBlock: the row is one block, its draws
    // come first, and the new row stays in registers.
    template <int N>
    void step_row(FixedDim<N> dim, Scratch<FixedDim<N>>& s, int i) {
        static_assert(N <= kBlock, "a fixed dimension is one block");
        draw(N * N, s.z);
        set_deviation(dim, s);
        double next[N];
        sums<N>(dim, s, 0, next);
        unrolled<N>([&](int q) { s.prev[q] = at(i, q) = next[q]; });
    }

    void step_row(RunTimeDim dim, Scratch<RunTimeDim>& s, int i) {
        const int n = dim.n;
        set_deviation(dim, s);
        for (int j0 = 0; j0 < n; j0 += kBlock) {
            switch (std::min(kBlock, n - j0)) {
                case 4: block<4>(dim, s, i, j0); break;
                case 3: block<3>(dim, s, i, j0); break;
                case 2: block<2>(dim, s, i, j0); break;
                default: block<1>(dim, s, i, j0); break;
            }
        }
        for (int k = 0; k < n; ++k) s.prev[k] = at(i, k);
    }

    template <int J>
    void block(RunTimeDim dim, Scratch<RunTimeDim>& s, int i, int j0) {
        double next[J];
        draw(J * dim.n, s.z);
        sums<J>(dim, s, j0, next);
        unrolled<J>([&](int q) { at(i, j0 + q) = next[q]; });
    }

    // The draws of consecutive components, n each, in order.  rnorm() would
    // turn a -0 draw into +0; here the sign of a zero draw cannot show:
    // B(j, k) * z[k] is then a zero or NaN, and a noise sum that starts at
    // +0.0 is the same whatever the sign of such a term.
    void draw(int count, double* z) {
        for (int t = 0; t < count; ++t) z[t] = norm_rand();
        count_draws(count);
    }

    template <class Dim>
    void set_deviation(Dim dim, Scratch<Dim>& s) {
        for (int k = 0; k < dim(); ++k) s.dev[k] = s.prev[k] - m_.mu[k];
    }

    // Components j0 .. j0 + J - 1 of the next row, from the draws in s.z.
    template <int J, class Dim>
    void sums(Dim dim, const Scratch<Dim>& s, int j0, double* next) const {
        const int n = dim();
        // Both sums run over k in increasing order from 0.0.
        double noise[J] = {}, drift[J] = {};
        for (int k = 0; k < n; ++k) {
            unrolled<J>([&](int q) {
                noise[q] = rounded(m_.B(j0 + q, k) * s.z[q * n + k]) + noise[q];
                drift[q] = rounded(s.dev[k] * m_.A(j0 + q, k)) + drift[q];
            });
        }
        // The scaled drift joins the previous value first, the noise last.
        unrolled<J>([&](int q) {
            next[q] = (rounded(m_.h2 * drift[q]) + s.prev[j0 + q]) + rounded(m_.h * noise[q]);
        });
    }

    void count_draws(long draws) {
        drawsSincePoll_ += draws;
        if (drawsSincePoll_ >= kDrawsPerPoll) {
            drawsSincePoll_ = 0;
            poll_();
        }
    }

    const OUModel m_;  // a copy, which no draw can change
    const int nTimes_;
    double* const out_;
    void (*const poll_)();
    long drawsSincePoll_ = 0;
};

}  // namespace

void simulate_path(const OUModel& m, int nTimes, double* out, void (*poll)()) {
    const int n = m.n;
    if (n <= 0 || nTimes <= 0) return;
    Stepper stepper(m, nTimes, out, poll);
    switch (n) {
        case 1: stepper.run(FixedDim<1>()); break;
        case 2: stepper.run(FixedDim<2>()); break;
        case 3: stepper.run(FixedDim<3>()); break;
        case 4: stepper.run(FixedDim<4>()); break;
        default: stepper.run(RunTimeDim{n}); break;
    }
}

}  // namespace pathwick
