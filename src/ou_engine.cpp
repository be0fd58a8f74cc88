#include "ou_engine.h"

#include <R_ext/Random.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

#include "rounding.h"
#include "streams.h"

namespace pathwick {
namespace {

#if defined(__GNUC__)
// Two doubles in one register (SSE2 on x86-64, NEON on arm64).  Each lane is
// rounded exactly as a scalar would be, so two components' sums can run in
// one register, each lane its own chain in its own fixed order.
typedef double Pair __attribute__((vector_size(16)));
inline Pair load_pair(const double* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
#define PATHWICK_PAIRS 1
#endif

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
    static constexpr bool kFixed = true;
    constexpr int operator()() const { return N; }
};
struct RunTimeDim {
    static constexpr bool kFixed = false;
    int n;
    int operator()() const { return n; }
};

// Working rows: local arrays for a fixed dimension, which the compiler keeps
// in registers; heap vectors otherwise.  advance() makes the next row the
// previous one.
template <class Dim>
struct Scratch;
template <int N>
struct Scratch<FixedDim<N>> {
    explicit Scratch(FixedDim<N>) {}
    double prev[N];          // row i - 1
    double next[N];          // row i, while it is being computed
    double dev[N];           // row i - 1 minus mu, rounded
    double z[kBlock * N];    // the draws of one block of components, or of a row
    void advance() {
        for (int k = 0; k < N; ++k) prev[k] = next[k];
    }
};
template <>
struct Scratch<RunTimeDim> {
    explicit Scratch(RunTimeDim d)
        : prevBuf(d.n), nextBuf(d.n), devBuf(d.n), zBuf(std::size_t(kBlock) * d.n) {}
    std::vector<double> prevBuf, nextBuf, devBuf, zBuf;
    double* prev = prevBuf.data();
    double* next = nextBuf.data();
    double* const dev = devBuf.data();
    double* const z = zBuf.data();
    void advance() { std::swap(prev, next); }
};

// Where the draws of a step go and where a component finds its own.
// PerComponent: each block of J components draws J vectors of n, stored
// interleaved, z[k * J + q] for component j0 + q, so that the k-th draws of
// the block's components lie side by side.  Shared: one vector a row, z[k].
struct PerComponent {
    static constexpr bool kPerBlock = true;
    template <int J>
    static double at(const double* z, int k, int q) { return z[k * J + q]; }
#ifdef PATHWICK_PAIRS
    template <int J>
    static Pair pair_at(const double* z, int k, int p) { return load_pair(z + k * J + 2 * p); }
#endif
};
struct Shared {
    static constexpr bool kPerBlock = false;
    template <int J>
    static double at(const double* z, int k, int) { return z[k]; }
#ifdef PATHWICK_PAIRS
    template <int J>
    static Pair pair_at(const double* z, int k, int) { return Pair{z[k], z[k]}; }
#endif
};

template <class Normals, class Layout>
class Stepper {
public:
    Stepper(const OUModel& m, int nTimes, const RowSink& sink, const Normals& normals, Poll poll)
        : m_(m), A_(m.A), B_(m.B), nTimes_(nTimes), sink_(sink), normals_(normals), poll_(poll) {}

    // Runs on a local copy: nothing outside this function can reach it, so
    // the compiler keeps its fields in registers across calls of the
    // generator instead of reloading them after each draw.
    template <class Dim>
    void run(Dim dim) const {
        Stepper self(*this);
        self.loop(dim);
    }

private:
    // Rows 1 .. nTimes - 1 in runs of steps on the same matrices: a regular
    // grid is one run, and its rows pay nothing for the choice.
    template <class Dim>
    void loop(Dim dim) {
        Scratch<Dim> s(dim);
        for (int k = 0; k < dim(); ++k) s.prev[k] = m_.x0[k];
        store(dim, 0, s.prev);
        for (int i = 1; i < nTimes_;) {
            int end = nTimes_;
            if (m_.steps) {
                const int set = m_.steps[i - 1];
                use_set(set);
                for (end = i + 1; end < nTimes_ && m_.steps[end - 1] == set;) ++end;
            }
            for (; i < end; ++i) {
                step_row(dim, s);
                store(dim, i, s.prev);
            }
        }
    }

    // The matrices of an irregular grid's step.
    void use_set(int set) {
        A_.data = m_.A.data + set * m_.setStride;
        B_.data = m_.B.data + set * m_.setStride;
    }

    // Hands row i to the sink, if it is kept.
    template <class Dim>
    void store(Dim dim, int i, const double* row) {
        if (sink_.keep && (kept_ == sink_.nKeep || sink_.keep[kept_] != i)) return;
        double* const o = sink_.out + kept_++;
        for (int j = 0; j < dim(); ++j) o[j * sink_.stride] = row[j];
    }

    // Every component of the next row is computed from the previous row alone,
    // through s.prev and s.dev.  The deviation is formed after the first
    // draws: with a single block, the previous row then need not be kept
    // across the calls of the generator.
    template <class Dim>
    void step_row(Dim dim, Scratch<Dim>& s) {
        const int n = dim();
        const bool oneBlock = n <= kBlock;  // then the new row stays in registers
        if (!Layout::kPerBlock) draw<1>(n, s.z);
        for_each_block(dim, [&](auto width, int j0) {
            constexpr int J = decltype(width)::value;
            if (Layout::kPerBlock) draw<J>(n, s.z);
            if (j0 == 0) set_deviation(dim, s);
            double next[J];
            sums<J>(dim, s, j0, next);
            unrolled<J>([&](int q) { (oneBlock ? s.prev : s.next)[j0 + q] = next[q]; });
            // The block's pairs and draws, the first block a shared row's;
            // a row of a fixed dimension, at most 128 units, is counted whole.
            if (!Dim::kFixed) count_work(J * n + (Layout::kPerBlock ? J * n : j0 == 0 ? n : 0));
        });
        if (Dim::kFixed) count_work(n * n + (Layout::kPerBlock ? n * n : n));
        if (!oneBlock) s.advance();
    }

    // Calls f(J, j0) for the blocks of J components starting at j0 that make
    // up a row, J an integral constant: kBlock components each, then the rest.
    template <class F>
    static void for_each_block(RunTimeDim dim, F&& f) {
        for (int j0 = 0; j0 < dim.n; j0 += kBlock) {
            switch (std::min(kBlock, dim.n - j0)) {
                case 4: f(std::integral_constant<int, 4>(), j0); break;
                case 3: f(std::integral_constant<int, 3>(), j0); break;
                case 2: f(std::integral_constant<int, 2>(), j0); break;
                default: f(std::integral_constant<int, 1>(), j0); break;
            }
        }
    }
    template <int N, class F>
    static void for_each_block(FixedDim<N>, F&& f) {
        fixed_blocks<N, 0>(f, std::integral_constant<bool, (N > 0)>());
    }
    template <int N, int J0, class F>
    static void fixed_blocks(F& f, std::true_type) {
        constexpr int J = N - J0 < kBlock ? N - J0 : kBlock;
        f(std::integral_constant<int, J>(), J0);
        fixed_blocks<N, J0 + J>(f, std::integral_constant<bool, (J0 + J < N)>());
    }
    template <int N, int J0, class F>
    static void fixed_blocks(F&, std::false_type) {}

    // J vectors of n draws, one after the other, stored interleaved.
    template <int J>
    void draw(int n, double* z) {
        for (int q = 0; q < J; ++q)
            for (int k = 0; k < n; ++k) z[k * J + q] = normals_();
    }

    template <class Dim>
    void set_deviation(Dim dim, Scratch<Dim>& s) {
        for (int k = 0; k < dim(); ++k) s.dev[k] = s.prev[k] - m_.mu[k];
    }

    // Components j0 .. j0 + J - 1 of the next row, from the draws in s.z;
    // two at a time in one register where J is even.
#ifdef PATHWICK_PAIRS
    template <int J>
    using InPairs = std::integral_constant<bool, J % 2 == 0>;
#else
    template <int J>
    using InPairs = std::false_type;
#endif
    template <int J, class Dim>
    void sums(Dim dim, const Scratch<Dim>& s, int j0, double* next) const {
        sums<J>(dim, s, j0, next, InPairs<J>());
    }

    template <int J, class Dim>
    void sums(Dim dim, const Scratch<Dim>& s, int j0, double* next, std::false_type) const {
        const int n = dim();
        // Both sums run over k in increasing order from 0.0.
        double noise[J] = {}, drift[J] = {};
        for (int k = 0; k < n; ++k) {
            unrolled<J>([&](int q) {
                noise[q] = rounded(B_(j0 + q, k) * Layout::template at<J>(s.z, k, q)) + noise[q];
                drift[q] = rounded(s.dev[k] * A_(j0 + q, k)) + drift[q];
            });
        }
        // The scaled drift joins the previous value first, the noise last.
        unrolled<J>([&](int q) {
            next[q] = (rounded(m_.h2 * drift[q]) + s.prev[j0 + q]) + rounded(m_.h * noise[q]);
        });
    }

#ifdef PATHWICK_PAIRS
    // The same arithmetic, lane by lane.
    template <int J, class Dim>
    void sums(Dim dim, const Scratch<Dim>& s, int j0, double* next, std::true_type) const {
        constexpr int P = J / 2;
        const int n = dim();
        Pair noise[P] = {}, drift[P] = {};
        for (int k = 0; k < n; ++k) {
            const Pair dev = {s.dev[k], s.dev[k]};
            const double* a = &A_.data[j0 + k * A_.stride];
            const double* b = &B_.data[j0 + k * B_.stride];
            unrolled<P>([&](int p) {
                noise[p] = rounded(load_pair(b + 2 * p) * Layout::template pair_at<J>(s.z, k, p)) + noise[p];
                drift[p] = rounded(dev * load_pair(a + 2 * p)) + drift[p];
            });
        }
        const Pair h = {m_.h, m_.h}, h2 = {m_.h2, m_.h2};
        unrolled<P>([&](int p) {
            const Pair x = (rounded(h2 * drift[p]) + load_pair(&s.prev[j0 + 2 * p])) + rounded(h * noise[p]);
            std::memcpy(next + 2 * p, &x, sizeof x);
        });
    }
#endif

    // Polls once a poll's worth of work is done.
    void count_work(long work) {
        work_ += work;
        if (work_ >= kWorkPerPoll) {
            poll_.fn(poll_.context, work_);
            work_ = 0;
        }
    }

    const OUModel m_;  // a copy, which no draw can change
    ConstMatrix A_, B_;  // the matrices of the current step
    const int nTimes_;
    const RowSink sink_;
    Normals normals_;  // a copy too, whose state can then stay in registers
    const Poll poll_;
    long work_ = 0;  // since the last poll
    int kept_ = 0;
};

template <class Normals, class Layout>
void run_stepper(const OUModel& m, int nTimes, const RowSink& sink, const Normals& normals, Poll poll) {
    Stepper<Normals, Layout> stepper(m, nTimes, sink, normals, poll);
    switch (m.n) {
        case 1: stepper.run(FixedDim<1>()); break;
        case 2: stepper.run(FixedDim<2>()); break;
        case 3: stepper.run(FixedDim<3>()); break;
        case 4: stepper.run(FixedDim<4>()); break;
        case 5: stepper.run(FixedDim<5>()); break;
        case 6: stepper.run(FixedDim<6>()); break;
        case 7: stepper.run(FixedDim<7>()); break;
        case 8: stepper.run(FixedDim<8>()); break;
        default: stepper.run(RunTimeDim{m.n}); break;
    }
}

}  // namespace

double RNormals::operator()() { return norm_rand(); }

PathCost path_cost(int n, Noise noise, int rows) {
    const double steps = rows > 1 ? rows - 1 : 0;
    const double pairs = steps * n * n;
    const double draws = noise == Noise::per_component ? pairs : steps * n;
    return {draws, draws + pairs};
}

template <class Normals>
void simulate_path(const OUModel& m, Noise noise, int nTimes, const RowSink& sink, Normals normals,
                   Poll poll) {
    if (m.n <= 0 || nTimes <= 0) return;
    if (noise == Noise::per_component)
        run_stepper<Normals, PerComponent>(m, nTimes, sink, normals, poll);
    else
        run_stepper<Normals, Shared>(m, nTimes, sink, normals, poll);
}

template void simulate_path<RNormals>(const OUModel&, Noise, int, const RowSink&, RNormals, Poll);
template void simulate_path<InversionNormals>(const OUModel&, Noise, int, const RowSink&, InversionNormals, Poll);
template void simulate_path<BoxMullerNormals>(const OUModel&, Noise, int, const RowSink&, BoxMullerNormals, Poll);

}  // namespace pathwick
