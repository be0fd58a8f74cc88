// The stepping of the engine (ou_engine.h), once for every value type: a
// double, for one path, or Vec<L> (lane_kernel.h), for L paths side by side,
// path l in lane l.  Every operation on a Vec<L> is lane by lane, with the
// same operands in the same order as the double's, so each lane is bit for
// bit the path that the scalar engine makes from that lane's normals.
//
// Internal linkage throughout, as in lane_kernel.h: ou_engine.cpp compiles
// this for the baseline (double and Vec<2>), ou_engine_avx2.cpp for AVX2
// (Vec<4>), and neither copy may stand in for the other.  A translation unit
// compiled for AVX2 includes the headers listed here before
// PATHWICK_BEGIN_AVX2 (lanes.h).
#ifndef PATHWICK_ENGINE_KERNEL_H
#define PATHWICK_ENGINE_KERNEL_H

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>

#include "lane_kernel.h"
#include "ou_engine.h"
#include "rounding.h"
#include "streams.h"

namespace pathwick {

// Width 4 of simulate_lanes() (ou_engine.h), compiled for AVX2.
void simulate_lanes_avx2(const OUModel& model, Noise noise, int nTimes, const RowSink& sink,
                         std::ptrdiff_t pathStride, const CmrgState* streams, int paths, Poll poll);

namespace {

// The stepping of a path (Stepper::loop) is a function of its own for each
// dimension, with everything its rows do inlined into it: left to itself,
// the compiler gives up inlining in the many instances of the stepper and
// calls a function for a block of a row, and the rows, whose address that
// takes, can no longer stay in registers.  What runs once a stretch of rows
// or a poll stays out of line.
#if defined(__GNUC__)
#define PATHWICK_ROW_INLINE inline __attribute__((always_inline))
#define PATHWICK_RARELY __attribute__((noinline))
#else
#define PATHWICK_ROW_INLINE inline
#define PATHWICK_RARELY
#endif

// What the engine needs of its value type V: the lanes it has (a double, one)
// and a double in every lane.
template <class V>
struct Lanes {
    static constexpr int width = int(sizeof(V) / sizeof(double));
    static V broadcast(double x) {
        // Lane by lane, not x + V{}: that would turn -0 into +0.
        V v;
        for (int l = 0; l < width; ++l) v[l] = x;
        return v;
    }
};
template <>
struct Lanes<double> {
    static constexpr int width = 1;
    static double broadcast(double x) { return x; }
};

#if defined(__GNUC__)
// Two doubles in one register (SSE2 on x86-64, NEON on arm64).  Each lane is
// rounded exactly as a scalar would be, so two components' sums of one path
// can run in one register, each lane its own chain in its own fixed order.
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

// count values of V on the heap, aligned as V must be (32 bytes for Vec<4>,
// more than operator new promises before C++17).
template <class V>
class AlignedValues {
public:
    explicit AlignedValues(std::size_t count)
        : raw_(new unsigned char[count * sizeof(V) + alignof(V)]) {
        void* p = raw_.get();
        std::size_t space = count * sizeof(V) + alignof(V);
        data_ = static_cast<V*>(std::align(alignof(V), count * sizeof(V), p, space));
    }
    V* data() const { return data_; }

private:
    std::unique_ptr<unsigned char[]> raw_;
    V* data_;
};

// Working rows: local arrays for a fixed dimension, which the compiler keeps
// in registers; the heap otherwise.  advance() makes the next row the
// previous one.
template <class Dim, class V>
struct Scratch;
template <int N, class V>
struct Scratch<FixedDim<N>, V> {
    explicit Scratch(FixedDim<N>) {}
    V prev[N];          // row i - 1
    V next[N];          // row i, while it is being computed
    V dev[N];           // row i - 1 minus mu, rounded
    V z[kBlock * N];    // the draws of one block of components, or of a row
    void advance() {
        for (int k = 0; k < N; ++k) prev[k] = next[k];
    }
};
template <class V>
struct Scratch<RunTimeDim, V> {
    explicit Scratch(RunTimeDim d) : n(d.n), buffer(std::size_t(3 + kBlock) * d.n) {}
    std::size_t n;
    AlignedValues<V> buffer;
    V* prev = buffer.data();
    V* next = prev + n;
    V* const dev = next + n;
    V* const z = dev + n;
    void advance() { std::swap(prev, next); }
};

// The model's level and the matrices of the current step.  For a fixed
// dimension, copies, column-major, on the stack: there they are operands of
// the arithmetic, where through pointers each row would reload the pointers
// after the generator's calls.  Kept apart from the rows, which then never
// leave the function stepping them and can stay in registers.
template <class Dim>
struct Coefficients;
template <int N>
struct Coefficients<FixedDim<N>> {
    Coefficients(FixedDim<N>, const double* level) {
        for (int k = 0; k < N; ++k) mu[k] = level[k];
    }
    double mu[N], a[N * N], b[N * N];
    void use(ConstMatrix A, ConstMatrix B) {
        for (int c = 0; c < N; ++c)
            for (int r = 0; r < N; ++r) {
                a[r + c * N] = A(r, c);
                b[r + c * N] = B(r, c);
            }
    }
    ConstMatrix A() const { return {a, N}; }
    ConstMatrix B() const { return {b, N}; }
};
template <>
struct Coefficients<RunTimeDim> {
    Coefficients(RunTimeDim, const double* level) : mu(level) {}
    const double* const mu;
    ConstMatrix a{nullptr, 0}, b{nullptr, 0};
    void use(ConstMatrix A, ConstMatrix B) {
        a = A;
        b = B;
    }
    ConstMatrix A() const { return a; }
    ConstMatrix B() const { return b; }
};

// Where the draws of a step go and where a component finds its own.
// PerComponent: each block of J components draws J vectors of n, stored
// interleaved, z[k * J + q] for component j0 + q, so that the k-th draws of
// the block's components lie side by side.  Shared: one vector a row, z[k].
struct PerComponent {
    static constexpr bool kPerBlock = true;
    template <int J, class V>
    static V at(const V* z, int k, int q) { return z[k * J + q]; }
#ifdef PATHWICK_PAIRS
    template <int J>
    static Pair pair_at(const double* z, int k, int p) { return load_pair(z + k * J + 2 * p); }
#endif
};
struct Shared {
    static constexpr bool kPerBlock = false;
    template <int J, class V>
    static V at(const V* z, int k, int) { return z[k]; }
#ifdef PATHWICK_PAIRS
    template <int J>
    static Pair pair_at(const double* z, int k, int) { return Pair{z[k], z[k]}; }
#endif
};

// Where a group of paths' rows go: the sink of the first path, and each
// further path pathStride elements on; the first `paths` lanes are stored, the
// rest (the spare lanes of a last group) are not.
struct GroupSink {
    RowSink rows;
    std::ptrdiff_t pathStride;
    int paths;
};

template <class Normals, class Layout>
class Stepper {
public:
    using V = decltype(std::declval<Normals&>()());
    static constexpr int L = Lanes<V>::width;

    Stepper(const OUModel& m, int nTimes, const GroupSink& sink, const Normals& normals, Poll poll)
        : m_(m), nTimes_(nTimes), sink_(sink), normals_(normals), poll_(poll) {}

    // Runs on a copy of its own, which the stepping changes: the source's
    // state, the work since the last poll, the rows kept so far.
    template <class Dim>
    void run(Dim dim) const {
        Stepper self(*this);
        self.loop(dim);
    }

private:
    // Rows 1 .. nTimes - 1, stepped in stretches that nothing interrupts:
    // each ends where the step's matrices change (an irregular grid), where
    // the work reaches a poll (for a fixed dimension; a run-time one counts
    // its blocks as it goes) and, for a list of kept rows, at the next row
    // kept.  Within one, a row costs its arithmetic, and its store where
    // every row is kept: nothing else is tested or counted there.
    template <class Dim>
    PATHWICK_RARELY void loop(Dim dim) {
        const bool everyRow = !sink_.rows.keep;
        Scratch<Dim, V> s(dim);
        Coefficients<Dim> c(dim, m_.mu);
        // A local copy, which no call can reach: the stores need not reload it.
        const GroupSink out = sink_;
        for (int k = 0; k < dim(); ++k) s.prev[k] = Lanes<V>::broadcast(m_.x0[k]);
        if (everyRow || next_kept() == 0) store(dim, out, kept_++, s.prev);
        const long rowWork = row_work(dim()) * out.paths;
        int runEnd = 1;  // the current set of matrices serves the steps to rows before it
        for (int i = 1; i < nTimes_;) {
            if (i == runEnd) runEnd = use_run(i, c);
            int stop = runEnd;
            if (!everyRow) stop = min(stop, next_kept() + 1);
            if (Dim::kFixed) {
                const long toPoll = (kWorkPerPoll - work_ + rowWork - 1) / rowWork;
                if (toPoll < stop - i) stop = i + int(toPoll);
            }
            const int first = i;
            for (; i < stop; ++i) {
                step_row(dim, s, c);
                if (everyRow) store(dim, out, i, s.prev);
            }
            if (Dim::kFixed) count_work((i - first) * rowWork);
            if (!everyRow && i - 1 == next_kept()) store(dim, out, kept_++, s.prev);
        }
    }

    static int min(int a, int b) { return a < b ? a : b; }

    // The work of a row of one path, as path_cost() counts it.
    static long row_work(long n) { return n * n + (Layout::kPerBlock ? n * n : n); }

    // The next row kept from a list, or nTimes past its end.
    int next_kept() const { return kept_ < sink_.rows.nKeep ? sink_.rows.keep[kept_] : nTimes_; }

    // Takes the matrices of the step to row i, and returns the row after the
    // last step on the same matrices.
    template <class Dim>
    PATHWICK_RARELY int use_run(int i, Coefficients<Dim>& c) {
        if (!m_.steps) {
            c.use(m_.A, m_.B);
            return nTimes_;
        }
        const int set = m_.steps[i - 1];
        c.use({m_.A.data + set * m_.setStride, m_.A.stride}, {m_.B.data + set * m_.setStride, m_.B.stride});
        int end = i + 1;
        while (end < nTimes_ && m_.steps[end - 1] == set) ++end;
        return end;
    }

    // Writes a row as the k-th kept row of each path in the group.
    template <class Dim>
    PATHWICK_ROW_INLINE static void store(Dim dim, const GroupSink& out, int k, const V* row) {
        double* const o = out.rows.out + k;
        for (int j = 0; j < dim(); ++j) put(out, o + j * out.rows.stride, row[j]);
    }
    PATHWICK_ROW_INLINE static void put(const GroupSink&, double* o, const double& x) { *o = x; }
    template <class W>
    PATHWICK_ROW_INLINE static void put(const GroupSink& out, double* o, const W& x) {
        if (out.paths == L)
            unrolled<L>([&](int l) { o[l * out.pathStride] = x[l]; });
        else
            for (int l = 0; l < out.paths; ++l) o[l * out.pathStride] = x[l];
    }

    // Every component of the next row is computed from the previous row alone,
    // through s.prev and s.dev.  The deviation is formed after the first
    // draws: with a single block, the previous row then need not be kept
    // across the calls of the generator.
    template <class Dim>
    PATHWICK_ROW_INLINE void step_row(Dim dim, Scratch<Dim, V>& s, const Coefficients<Dim>& c) {
        if (!Layout::kPerBlock) draw<1>(dim, s.z);
        blocks(dim, s, c);
        if (dim() > kBlock) s.advance();
    }

    // The blocks of a row: kBlock components each, then the rest.
    PATHWICK_ROW_INLINE void blocks(RunTimeDim dim, Scratch<RunTimeDim, V>& s, const Coefficients<RunTimeDim>& c) {
        for (int j0 = 0; j0 < dim.n; j0 += kBlock) {
            switch (min(kBlock, dim.n - j0)) {
                case 4: block<4>(dim, s, c, j0); break;
                case 3: block<3>(dim, s, c, j0); break;
                case 2: block<2>(dim, s, c, j0); break;
                default: block<1>(dim, s, c, j0); break;
            }
        }
    }
    template <int N>
    PATHWICK_ROW_INLINE void blocks(FixedDim<N> dim, Scratch<FixedDim<N>, V>& s, const Coefficients<FixedDim<N>>& c) {
        fixed_blocks<N, 0>(dim, s, c, std::integral_constant<bool, (N > 0)>());
    }
    template <int N, int J0>
    PATHWICK_ROW_INLINE void fixed_blocks(FixedDim<N> dim, Scratch<FixedDim<N>, V>& s,
                                          const Coefficients<FixedDim<N>>& c, std::true_type) {
        constexpr int J = N - J0 < kBlock ? N - J0 : kBlock;
        block<J>(dim, s, c, J0);
        fixed_blocks<N, J0 + J>(dim, s, c, std::integral_constant<bool, (J0 + J < N)>());
    }
    template <int N, int J0>
    PATHWICK_ROW_INLINE void fixed_blocks(FixedDim<N>, Scratch<FixedDim<N>, V>&, const Coefficients<FixedDim<N>>&,
                                          std::false_type) {}

    // Components j0 .. j0 + J - 1 of the next row.
    template <int J, class Dim>
    PATHWICK_ROW_INLINE void block(Dim dim, Scratch<Dim, V>& s, const Coefficients<Dim>& c, int j0) {
        const int n = dim();
        const bool oneBlock = n <= kBlock;  // then the new row stays in registers
        if (Layout::kPerBlock) draw<J>(dim, s.z);
        if (j0 == 0) set_deviation(dim, s, c);
        V next[J];
        sums<J>(dim, s, c, j0, next);
        unrolled<J>([&](int q) {
            if (oneBlock)
                s.prev[j0 + q] = next[q];
            else
                s.next[j0 + q] = next[q];
        });
        // The block's pairs and draws, the first block a shared row's; a row
        // of a fixed dimension is counted by loop().
        if (!Dim::kFixed) count_work((long(J) * n + (Layout::kPerBlock ? long(J) * n : j0 == 0 ? n : 0)) * sink_.paths);
    }

    // J vectors of n draws, one after the other, stored interleaved.
    // A loop, not unrolled: a draw is long, and the draws go to memory anyway.
    template <int J, class Dim>
    PATHWICK_ROW_INLINE void draw(Dim dim, V* z) {
        for (int q = 0; q < J; ++q)
            for (int k = 0; k < dim(); ++k) z[k * J + q] = normals_();
    }

    template <class Dim>
    PATHWICK_ROW_INLINE void set_deviation(Dim dim, Scratch<Dim, V>& s, const Coefficients<Dim>& c) {
        for (int k = 0; k < dim(); ++k) s.dev[k] = s.prev[k] - c.mu[k];
    }

    // Components j0 .. j0 + J - 1 of the next row, from the draws in s.z;
    // for one path, two at a time in one register where J is even.
#ifdef PATHWICK_PAIRS
    template <int J>
    using InPairs = std::integral_constant<bool, J % 2 == 0 && L == 1>;
#else
    template <int J>
    using InPairs = std::false_type;
#endif
    template <int J, class Dim>
    PATHWICK_ROW_INLINE void sums(Dim dim, const Scratch<Dim, V>& s, const Coefficients<Dim>& c, int j0, V* next) const {
        sums<J>(dim, s, c, j0, next, InPairs<J>());
    }

    template <int J, class Dim>
    PATHWICK_ROW_INLINE void sums(Dim dim, const Scratch<Dim, V>& s, const Coefficients<Dim>& c, int j0, V* next,
                                  std::false_type) const {
        // Both sums run over k in increasing order from 0.0.
        const ConstMatrix A = c.A(), B = c.B();
        V noise[J] = {}, drift[J] = {};
        for (int k = 0; k < dim(); ++k) {
            unrolled<J>([&](int q) {
                noise[q] = rounded(B(j0 + q, k) * Layout::template at<J>(s.z, k, q)) + noise[q];
                drift[q] = rounded(s.dev[k] * A(j0 + q, k)) + drift[q];
            });
        }
        // The scaled drift joins the previous value first, the noise last.
        unrolled<J>([&](int q) {
            next[q] = (rounded(m_.h2 * drift[q]) + s.prev[j0 + q]) + rounded(m_.h * noise[q]);
        });
    }

#ifdef PATHWICK_PAIRS
    // The same arithmetic, lane by lane, for one path (V a double).
    template <int J, class Dim>
    PATHWICK_ROW_INLINE void sums(Dim dim, const Scratch<Dim, V>& s, const Coefficients<Dim>& c, int j0, V* next,
                                  std::true_type) const {
        constexpr int P = J / 2;
        const ConstMatrix A = c.A(), B = c.B();
        Pair noise[P] = {}, drift[P] = {};
        for (int k = 0; k < dim(); ++k) {
            const Pair dev = {s.dev[k], s.dev[k]};
            const double* a = &A.data[j0 + k * A.stride];
            const double* b = &B.data[j0 + k * B.stride];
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
    PATHWICK_ROW_INLINE void count_work(long work) {
        work_ += work;
        if (work_ >= kWorkPerPoll) report_work();
    }
    PATHWICK_RARELY void report_work() {
        poll_.fn(poll_.context, work_);
        work_ = 0;
    }

    const OUModel m_;  // a copy, which no draw can change
    const int nTimes_;
    const GroupSink sink_;
    Normals normals_;  // a copy too, whose state can then stay in registers
    const Poll poll_;
    long work_ = 0;  // since the last poll
    int kept_ = 0;
};

template <class Normals, class Layout>
void run_stepper(const OUModel& m, int nTimes, const GroupSink& sink, const Normals& normals, Poll poll) {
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

// The paths of a group from normals, one path in doubles or several side by
// side in lanes.
template <class Normals>
void simulate_group(const OUModel& m, Noise noise, int nTimes, const GroupSink& sink, const Normals& normals,
                    Poll poll) {
    if (m.n <= 0 || nTimes <= 0) return;
    if (noise == Noise::per_component)
        run_stepper<Normals, PerComponent>(m, nTimes, sink, normals, poll);
    else
        run_stepper<Normals, Shared>(m, nTimes, sink, normals, poll);
}

}  // namespace
}  // namespace pathwick

#endif
