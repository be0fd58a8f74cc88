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

#include "inlining.h"
#include "lane_kernel.h"
#include "ou_engine.h"
#include "rounding.h"
#include "streams.h"
#include "stretches.h"

namespace pathwick {

// Width 4 of simulate_lanes() (ou_engine.h), compiled for AVX2.
void simulate_lanes_avx2(const OUModel& model, Noise noise, int nTimes, const RowSink& sink,
                         std::ptrdiff_t pathStride, const CmrgState* streams, int paths, Poll poll);
// Width 8, compiled for AVX-512F (ou_engine_avx512.cpp).
void simulate_lanes_avx512(const OUModel& model, Noise noise, int nTimes, const RowSink& sink,
                           std::ptrdiff_t pathStride, const CmrgState* streams, int paths, Poll poll);
// Two groups of eight side by side (TwinInversion), 8 < paths <= 16.
void simulate_twin_lanes_avx512(const OUModel& model, Noise noise, int nTimes, const RowSink& sink,
                                std::ptrdiff_t pathStride, const CmrgState* streams, int paths, Poll poll);

// The arithmetic of one path's row of shared noise in blocks of components
// whose sums run side by side in wide vectors, W components a vector, each
// component's sums lane by lane in the order of RowArithmetic's (below):
// the same bits as the components one at a time.
struct ComponentRow {
    const double* dev;   // row i - 1 minus mu
    const double* z;     // the row's draws
    const double* prev;  // row i - 1
    double* next;        // row i, being computed
    ConstMatrix A, B;    // the step's matrices, B n x noises
    int n, noises;
    bool noisesApart;    // the noise's sums over the noises after the drift's (NoiseDraws)
    double driftScale, noiseScale;
};
// Components j0 .. j0 + count - 1 of row.next, count W, 2W, 3W or 4W.
typedef void (*ComponentBlock)(const ComponentRow& row, int j0, int count);
struct ComponentBlocks {
    ComponentBlock fn;  // nullptr: none wider than the engine's own pairs
    int width;          // W
};
// The blocks of a model's componentWidth (ou_engine.h): AVX-512F's
// (ou_engine_avx512.cpp), AVX2's (ou_engine_avx2.cpp) or none.
ComponentBlocks component_blocks(const OUModel& model);
void component_block_avx2(const ComponentRow& row, int j0, int count);
void component_block_avx512(const ComponentRow& row, int j0, int count);

// The rows of B (n x noises) in the order the lanes step them with shared
// noise: by their extent, 1 + the last column k of a row with B(j, k) != 0
// (0 for a row of zeros), the lowest index first among equal extents.
// order[p] is the p-th row, extent[p] its extent; scratch holds n.  Past a row's extent every
// product of its noise sum is a zero, and adding a zero changes no sum that
// starts at +0 (a sum is then never -0): a band of rows of near extents
// leaves out the products beyond the largest and keeps every bit.
void noise_order(ConstMatrix B, int n, int noises, int* order, int* extent, int* scratch);

namespace {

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
    // p[l * stride] in lane l for the first `count` lanes, p[0] in the rest.
    static V gather(const double* p, std::ptrdiff_t stride, int count) {
        V v;
        for (int l = 0; l < width; ++l) v[l] = p[(l < count ? l : 0) * stride];
        return v;
    }
};
template <>
struct Lanes<double> {
    static constexpr int width = 1;
    static double broadcast(double x) { return x; }
    static double gather(const double* p, std::ptrdiff_t, int) { return *p; }
};

#if defined(PATHWICK_LANES)
// Two groups side by side (Twin, lane_kernel.h): each half as a group's.
template <int L>
struct Lanes<Twin<L>> {
    static constexpr int width = 2 * L;
    static Twin<L> broadcast(double x) { return {{Lanes<Vec<L>>::broadcast(x), Lanes<Vec<L>>::broadcast(x)}}; }
    static Twin<L> gather(const double* p, std::ptrdiff_t stride, int count) {
        Twin<L> v;
        for (int l = 0; l < 2 * L; ++l) v.half[l / L][l % L] = p[(l < count ? l : 0) * stride];
        return v;
    }
};
#endif

// The model's driving noises: B's columns (0 in a model that does not say
// is n).
inline int noise_count(const OUModel& m) { return m.noises > 0 ? m.noises : m.n; }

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

// P vectors of W components from j0 (ComponentRow above): both sums over k
// increasing from 0.0, every product rounded, the scaled drift joining the
// previous value first and the noise last, as in RowArithmetic::sums().
// W doubles from p, unaligned: a function of the region compiled for W (a
// lambda that returns a vector draws gcc's warning of a changed ABI).
template <int W>
PATHWICK_INLINE Vec<W> load_vector(const double* p) {
    Vec<W> v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <int W, int P, bool Apart>
PATHWICK_INLINE void component_vectors(const ComponentRow& r, int j0) {
    typedef Vec<W> V;
    // Locals, so that the loops need not reload the row's fields.
    const double* const dev = r.dev;
    const double* const z = r.z;
    const double* const a0 = r.A.data + j0;
    const double* const b0 = r.B.data + j0;
    const std::ptrdiff_t aStride = r.A.stride, bStride = r.B.stride;
    const int n = r.n, noises = r.noises;
    V noise[P] = {}, drift[P] = {};
    for (int k = 0; k < n; ++k) {
        const V d = Lanes<V>::broadcast(dev[k]);
        const double* a = a0 + k * aStride;
        unrolled<P>([&](int p) { drift[p] = rounded(d * load_vector<W>(a + p * W)) + drift[p]; });
        if (!Apart) {
            const V zk = Lanes<V>::broadcast(z[k]);
            const double* b = b0 + k * bStride;
            unrolled<P>([&](int p) { noise[p] = rounded(load_vector<W>(b + p * W) * zk) + noise[p]; });
        }
    }
    if (Apart)
        for (int k = 0; k < noises; ++k) {
            const V zk = Lanes<V>::broadcast(z[k]);
            const double* b = b0 + k * bStride;
            unrolled<P>([&](int p) { noise[p] = rounded(load_vector<W>(b + p * W) * zk) + noise[p]; });
        }
    const V noiseScale = Lanes<V>::broadcast(r.noiseScale), driftScale = Lanes<V>::broadcast(r.driftScale);
    unrolled<P>([&](int p) {
        const V x =
            (rounded(driftScale * drift[p]) + load_vector<W>(r.prev + j0 + p * W)) + rounded(noiseScale * noise[p]);
        std::memcpy(r.next + j0 + p * W, &x, sizeof x);
    });
}
template <int W, bool Apart>
void component_vectors(const ComponentRow& r, int j0, int vectors) {
    switch (vectors) {
        case 4: component_vectors<W, 4, Apart>(r, j0); break;
        case 3: component_vectors<W, 3, Apart>(r, j0); break;
        case 2: component_vectors<W, 2, Apart>(r, j0); break;
        default: component_vectors<W, 1, Apart>(r, j0); break;
    }
}
template <int W>
void component_block(const ComponentRow& r, int j0, int count) {
    if (r.noisesApart)
        component_vectors<W, true>(r, j0, count / W);
    else
        component_vectors<W, false>(r, j0, count / W);
}

// A band: components whose sums run side by side.  Each sum is a chain of
// dependent additions in a fixed order; interleaving the chains of several
// components hides the latency of each addition, and their matrix rows lie
// next to each other in column-major storage.
constexpr int kBand = 4;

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
// The largest fixed dimension (run_path() below).  A fixed dimension is
// polled between rows, a larger one within them.
constexpr int kLargestFixedDim = 8;

// Whether a model's rows are stepped in a fixed dimension: n up to the
// largest, and m = n (fixed copies of B are n x n; m noises other than n
// are stepped in a run-time dimension whatever n).
inline bool fixed_dimension(const OUModel& m, Noise noise) {
    return m.n <= kLargestFixedDim && (noise != Noise::shared || noise_count(m) == m.n);
}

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
    Scratch(FixedDim<N>, int) {}
    V prev[N];          // row i - 1
    V next[N];          // row i, while it is being computed
    V dev[N];           // row i - 1 minus mu, rounded
    V z[kBand * N];     // the draws of one band of components, or of a row
    void advance() {
        for (int k = 0; k < N; ++k) prev[k] = next[k];
    }
};
template <class V>
struct Scratch<RunTimeDim, V> {
    // Room for the draws of a band of components or of a row of m noises.
    Scratch(RunTimeDim d, int noises)
        : n(d.n), buffer(std::size_t(3) * d.n + (noises > kBand * d.n ? std::size_t(noises) : std::size_t(kBand) * d.n)) {}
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
    Coefficients(FixedDim<N>, const double* level, int, bool) {
        for (int k = 0; k < N; ++k) mu[k] = level[k];
    }
    double mu[N], a[N * N], b[N * N];
    void use(ConstMatrix A, ConstMatrix B, bool) {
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
    // ordered: the rows of B in noise_order(), taken with a set that says so.
    Coefficients(RunTimeDim d, const double* level, int noises, bool ordered)
        : mu(level), n_(d.n), noises_(noises), rows_(ordered ? new int[3 * std::size_t(d.n)] : nullptr) {}
    const double* const mu;
    ConstMatrix a{nullptr, 0}, b{nullptr, 0};
    const int* order = nullptr;   // noise_order()'s, or nullptr
    const int* extent = nullptr;
    void use(ConstMatrix A, ConstMatrix B, bool ordered) {
        a = A;
        b = B;
        order = extent = nullptr;
        if (rows_ && ordered) {
            noise_order(B, n_, noises_, rows_.get(), rows_.get() + n_, rows_.get() + 2 * n_);
            order = rows_.get();
            extent = rows_.get() + n_;
        }
    }
    ConstMatrix A() const { return a; }
    ConstMatrix B() const { return b; }

private:
    const int n_, noises_;
    std::unique_ptr<int[]> rows_;
};

// Where the draws of a step go and where a component finds its own.
// PerComponentDraws: each band of J components draws J vectors of n, stored
// interleaved, z[k * J + q] for component j0 + q, so that the k-th draws of
// the band's components lie side by side.  SharedDraws: one vector of n a
// row, z[k].  NoiseDraws: one vector of m a row, m the model's noises (B
// n x m), its own count (kOwnCount): the noise's sums run over m, apart
// from the drift's over n.
struct PerComponentDraws {
    static constexpr Noise kNoise = Noise::per_component;
    static constexpr bool kPerBand = true;
    static constexpr bool kOwnCount = false;
    template <int J, class V>
    static V at(const V* z, int k, int q) { return z[k * J + q]; }
#ifdef PATHWICK_PAIRS
    template <int J>
    static Pair pair_at(const double* z, int k, int p) { return load_pair(z + k * J + 2 * p); }
#endif
};
struct SharedDraws {
    static constexpr Noise kNoise = Noise::shared;
    static constexpr bool kPerBand = false;
    static constexpr bool kOwnCount = false;
    template <int J, class V>
    static V at(const V* z, int k, int) { return z[k]; }
#ifdef PATHWICK_PAIRS
    template <int J>
    static Pair pair_at(const double* z, int k, int) { return Pair{z[k], z[k]}; }
#endif
};
struct NoiseDraws : SharedDraws {
    static constexpr bool kOwnCount = true;
};

// Where a group of paths' rows go: the sink of the first path, and each
// further path pathStride elements on; the first `paths` lanes are stored, the
// rest (the spare lanes of a last group) are not.
struct GroupSink {
    RowSink rows;
    std::ptrdiff_t pathStride;
    int paths;
};

// The stretches of a group's rows (stretches.h): polled between rows for a
// fixed dimension, by the work of a row of every path in the group.
// The work of one path's row where the plan polls between rows (a fixed
// dimension), else 0: the rows are then polled within (PollsWithinRows).
inline long row_poll_work(const OUModel& m, Noise noise) {
    return fixed_dimension(m, noise) ? long(path_cost(m.n, noise_count(m), noise, 2, false).work) : 0;
}

inline StretchPlan plan_stretches(const OUModel& m, Noise noise, int nTimes, const GroupSink& sink,
                                  long workPerPoll) {
    return StretchPlan(nTimes, m.steps, sink.rows.keep, sink.rows.nKeep, row_poll_work(m, noise) * sink.paths,
                       workPerPoll);
}

// Asks for the cache line of p ahead of a write to it: a hint, no value
// changes (nothing where the compiler has no such builtin).
PATHWICK_INLINE void prefetch_for_write(const double* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p, 1, 3);
#else
    (void)p;
#endif
}

// A sink is where step_path() below sends the rows of a group of paths: it
// is built in step_path()'s frame (a local copy, which no call can reach, so
// that its fields need not be reloaded after the generator's calls) from its
// Args, and gives the plan of the stretches.  start() sees row 0 and row()
// each row stepped within a stretch, the Arithmetic at hand (a watch may
// draw from the path's own stream); either returns false to stop the path
// there, drawing nothing more.  take_set() hears of each change of
// matrices, stretch_end() of the end of each stretch.
//
// RowStore, the sink of every path: writes a row as the k-th kept row of
// each path in the group.
template <class V>
class RowStore {
public:
    using Args = GroupSink;
    static StretchPlan plan(const OUModel& m, Noise noise, int nTimes, const Args& sink, long workPerPoll) {
        return plan_stretches(m, noise, nTimes, sink, workPerPoll);
    }
    static int paths(const Args& sink) { return sink.paths; }

    RowStore(const GroupSink& sink, const StretchPlan& plan)
        : out_(sink), everyRow_(!sink.rows.keep), keepsStart_(plan.keeps_start()) {}

    template <class Dim>
    PATHWICK_INLINE bool start(Dim dim, const V* row) const {
        if (keepsStart_) store(dim, 0, row);
        return true;
    }
    void take_set(int) const {}
    template <class Dim, class Arithmetic>
    PATHWICK_INLINE bool row(Dim dim, int i, const V* row, Arithmetic&) const {
        if (everyRow_) {
            if (Lanes<V>::width > 1 && i % kRowsALine == 0) ahead(dim, i);
            store(dim, i, row);
        }
        return true;
    }
    template <class Dim>
    PATHWICK_INLINE void stretch_end(Dim dim, const Stretch& stretch, const V* row) const {
        if (stretch.kept != Stretch::kNotKept) store(dim, stretch.kept, row);
    }

private:
    // Paths in lanes write a column for each component of each path, n L
    // of them at once (24 for n = 3 at width 8), a double into each a row:
    // more streams than the hardware's prefetcher follows, and each line's
    // first write then waits for memory (its read for ownership), 3 to 4 ns
    // a path step at n = 3, half a step with the "fast" normals.  So once a
    // line of rows, each column's line kAheadRows rows on is asked for (a
    // write's prefetch: a hint, which changes no value), and it is there
    // when its rows come: about 1 ns a step, what writing the result in
    // order costs.  Only rows inside the column: no address beyond the
    // result is formed.
    static constexpr int kRowsALine = 64 / sizeof(double);
    static constexpr int kAheadRows = 2 * kRowsALine;
    template <class Dim>
    PATHWICK_INLINE void ahead(Dim dim, int k) const {
        if (k + kAheadRows >= out_.rows.nKeep) return;
        const double* const o = out_.rows.out + k + kAheadRows;
        for (int j = 0; j < dim(); ++j)
            for (int l = 0; l < out_.paths; ++l) prefetch_for_write(o + j * out_.rows.stride + l * out_.pathStride);
    }
    template <class Dim>
    PATHWICK_INLINE void store(Dim dim, int k, const V* row) const {
        double* const o = out_.rows.out + k;
        for (int j = 0; j < dim(); ++j) put(o + j * out_.rows.stride, row[j]);
    }
    PATHWICK_INLINE void put(double* o, const double& x) const { *o = x; }
    template <class W>
    PATHWICK_INLINE void put(double* o, const W& x) const {
        constexpr int L = Lanes<W>::width;
        if (out_.paths == L)
            unrolled<L>([&](int l) { o[l * out_.pathStride] = x[l]; });
        else
            for (int l = 0; l < out_.paths; ++l) o[l * out_.pathStride] = x[l];
    }

    const GroupSink out_;
    const bool everyRow_;
    const bool keepsStart_;
};

// The polls within the rows of a run-time dimension: the work of each band
// of components, for every path in the group.  (A fixed dimension is polled
// between rows, by the plan.)
class PollsWithinRows {
public:
    PollsWithinRows(Poll poll, int paths) : poll_(poll), paths_(paths) {}

    // Work done by each path of the group.
    PATHWICK_INLINE void count(long work) {
        work_ += work * paths_;
        if (work_ >= kWorkPerPoll) report();
    }

private:
    PATHWICK_NOINLINE void report() {
        poll_.fn(poll_.context, work_);
        work_ = 0;
    }

    const Poll poll_;
    const long paths_;
    long work_ = 0;  // since the last poll
};

// The arithmetic of a row: the draws and the sums, one band of components
// at a time.  It holds the normals, a copy whose state can then stay in
// registers, and the model's two scales.
template <class Normals, class Draws>
class RowArithmetic {
public:
    using V = decltype(std::declval<Normals&>()());
    static constexpr int L = Lanes<V>::width;
    // Paths in lanes with shared noise step a run-time dimension's rows in
    // noise_order(): each band's noise sums stop at its largest extent.
    static constexpr bool kOrdered = L > 1 && !Draws::kPerBand;

    RowArithmetic(const Normals& normals, double noiseScale, double driftScale, int noises, ComponentBlocks blocks)
        : normals_(normals), noiseScale_(noiseScale), driftScale_(driftScale), noises_(noises), blocks_(blocks) {}

    // A drawn start: n draws, then row[j] += sum_k F[j, k] z[k], the sum
    // over k increasing from 0.0, every product rounded.
    template <class Dim>
    void start(Dim dim, Scratch<Dim, V>& s, ConstMatrix F) {
        const int n = dim();
        for (int k = 0; k < n; ++k) s.z[k] = normals_();
        for (int j = 0; j < n; ++j) {
            V sum = {};
            for (int k = 0; k < n; ++k) sum = rounded(F(j, k) * s.z[k]) + sum;
            s.prev[j] = s.prev[j] + sum;
        }
    }

    // Every component of the next row is computed from the previous row
    // alone, through s.prev and s.dev; the row is then s.prev.  The deviation
    // is formed after the first draws: with a single band, the previous row
    // then need not be kept across the calls of the generator.
    template <class Dim>
    PATHWICK_INLINE void step(Dim dim, Scratch<Dim, V>& s, const Coefficients<Dim>& c, PollsWithinRows& polls) {
        if (Draws::kOwnCount)
            draw_row(normals_, s.z, noises_, 0);
        else if (!Draws::kPerBand)
            draw_row(normals_, s.z, dim(), 0);
        bands(dim, s, c, polls);
        if (dim() > kBand) s.advance();
    }

    // The normals, for a lane that takes a new path (passage_lanes.h).
    Normals& source() { return normals_; }

private:
    static int min(int a, int b) { return a < b ? a : b; }

    // The bands of a row: kBand components each, then the rest.
    PATHWICK_INLINE void bands(RunTimeDim dim, Scratch<RunTimeDim, V>& s, const Coefficients<RunTimeDim>& c,
                               PollsWithinRows& polls) {
        if (kOrdered && c.order) {
            for (int p0 = 0; p0 < dim.n; p0 += kBand) {
                switch (min(kBand, dim.n - p0)) {
                    case 4: ordered_band<4>(dim, s, c, p0, polls); break;
                    case 3: ordered_band<3>(dim, s, c, p0, polls); break;
                    case 2: ordered_band<2>(dim, s, c, p0, polls); break;
                    default: ordered_band<1>(dim, s, c, p0, polls); break;
                }
            }
            return;
        }
        for (int j0 = blocks(dim, s, c, polls, InBlocks()); j0 < dim.n; j0 += kBand) {
            switch (min(kBand, dim.n - j0)) {
                case 4: band<4>(dim, s, c, j0, polls); break;
                case 3: band<3>(dim, s, c, j0, polls); break;
                case 2: band<2>(dim, s, c, j0, polls); break;
                default: band<1>(dim, s, c, j0, polls); break;
            }
        }
    }
    // One path's row of shared noise wider than a band: its first components
    // in blocks of wide vectors (ComponentRow), where this CPU has them;
    // returns the first component left to the bands.
    using InBlocks = std::integral_constant<bool, L == 1 && !Draws::kPerBand>;
    int blocks(RunTimeDim, Scratch<RunTimeDim, V>&, const Coefficients<RunTimeDim>&, PollsWithinRows&,
               std::false_type) const {
        return 0;
    }
    int blocks(RunTimeDim dim, Scratch<RunTimeDim, V>& s, const Coefficients<RunTimeDim>& c, PollsWithinRows& polls,
               std::true_type) const {
        const int W = blocks_.width;
        if (!blocks_.fn || dim.n <= kBand || dim.n < W) return 0;
        set_deviation(dim, s, c);
        const ComponentRow row{s.dev,         s.z,          s.prev,     s.next,      c.A(), c.B(),
                               dim.n,         noises_,      Draws::kOwnCount, driftScale_, noiseScale_};
        int j0 = 0;
        while (dim.n - j0 >= W) {
            const int count = min(4 * W, (dim.n - j0) / W * W);
            blocks_.fn(row, j0, count);
            polls.count(band_work(dim.n, count, j0));
            j0 += count;
        }
        return j0;
    }

    // The rows order[p0] .. order[p0 + J - 1] of the next row (noise_order()),
    // each sum in band()'s order; the noise's products past the band's
    // largest extent, all zeros, left out.
    template <int J>
    PATHWICK_INLINE void ordered_band(RunTimeDim dim, Scratch<RunTimeDim, V>& s, const Coefficients<RunTimeDim>& c,
                                      int p0, PollsWithinRows& polls) {
        const int n = dim.n;
        if (p0 == 0) set_deviation(dim, s, c);
        int j[J];
        unrolled<J>([&](int q) { j[q] = c.order[p0 + q]; });
        const int extent = c.extent[p0 + J - 1];
        const ConstMatrix A = c.A(), B = c.B();
        V noise[J] = {}, drift[J] = {};
        int k = 0;
        for (const int both = Draws::kOwnCount ? 0 : extent; k < both; ++k) {
            unrolled<J>([&](int q) {
                noise[q] = rounded(B(j[q], k) * s.z[k]) + noise[q];
                drift[q] = rounded(s.dev[k] * A(j[q], k)) + drift[q];
            });
        }
        for (; k < n; ++k) unrolled<J>([&](int q) { drift[q] = rounded(s.dev[k] * A(j[q], k)) + drift[q]; });
        if (Draws::kOwnCount)
            for (k = 0; k < extent; ++k)
                unrolled<J>([&](int q) { noise[q] = rounded(B(j[q], k) * s.z[k]) + noise[q]; });
        V next[J];
        unrolled<J>([&](int q) {
            next[q] = (rounded(driftScale_ * drift[q]) + s.prev[j[q]]) + rounded(noiseScale_ * noise[q]);
        });
        // A single band: the new row in place, after every sum has read it.
        V* const row = n <= kBand ? s.prev : s.next;
        unrolled<J>([&](int q) { row[j[q]] = next[q]; });
        polls.count(band_work(n, J, p0));
    }

    // The pairs and draws of J components from j0, the first a shared row's
    // draws.
    long band_work(int n, int J, int j0) const {
        const long m = Draws::kOwnCount ? noises_ : n;
        return (Draws::kOwnCount ? long(J) * (n + m) / 2 : long(J) * n) +
               (Draws::kPerBand ? long(J) * n : j0 == 0 ? m : 0);
    }

    template <int N>
    PATHWICK_INLINE void bands(FixedDim<N> dim, Scratch<FixedDim<N>, V>& s, const Coefficients<FixedDim<N>>& c,
                               PollsWithinRows& polls) {
        fixed_bands<N, 0>(dim, s, c, polls, std::integral_constant<bool, (N > 0)>());
    }
    template <int N, int J0>
    PATHWICK_INLINE void fixed_bands(FixedDim<N> dim, Scratch<FixedDim<N>, V>& s, const Coefficients<FixedDim<N>>& c,
                                     PollsWithinRows& polls, std::true_type) {
        constexpr int J = N - J0 < kBand ? N - J0 : kBand;
        band<J>(dim, s, c, J0, polls);
        fixed_bands<N, J0 + J>(dim, s, c, polls, std::integral_constant<bool, (J0 + J < N)>());
    }
    template <int N, int J0>
    PATHWICK_INLINE void fixed_bands(FixedDim<N>, Scratch<FixedDim<N>, V>&, const Coefficients<FixedDim<N>>&,
                                     PollsWithinRows&, std::false_type) {}

    // Components j0 .. j0 + J - 1 of the next row.
    template <int J, class Dim>
    PATHWICK_INLINE void band(Dim dim, Scratch<Dim, V>& s, const Coefficients<Dim>& c, int j0,
                              PollsWithinRows& polls) {
        const int n = dim();
        const bool oneBand = n <= kBand;  // then the new row stays in registers
        if (Draws::kPerBand) draw<J>(dim, s.z);
        if (j0 == 0) set_deviation(dim, s, c);
        V next[J];
        sums<J>(dim, s, c, j0, next);
        unrolled<J>([&](int q) {
            if (oneBand)
                s.prev[j0 + q] = next[q];
            else
                s.next[j0 + q] = next[q];
        });
        // The band's pairs and draws, the first band a shared row's.
        if (!Dim::kFixed) polls.count(band_work(n, J, j0));
    }

    // A shared row's count draws, in order: by the source's own row() where
    // it has one (RInversionNormals), else one at a time.
    template <class N, class W>
    PATHWICK_INLINE static auto draw_row(N& normals, W* z, int count, int)
        -> decltype(normals.row(z, count), void()) {
        normals.row(z, count);
    }
    template <class N, class W>
    PATHWICK_INLINE static void draw_row(N& normals, W* z, int count, long) {
        for (int k = 0; k < count; ++k) z[k] = normals();
    }

    // J vectors of n draws, one after the other, stored interleaved.
    // A loop, not unrolled: a draw is long, and the draws go to memory anyway.
    template <int J, class Dim>
    PATHWICK_INLINE void draw(Dim dim, V* z) {
        for (int q = 0; q < J; ++q)
            for (int k = 0; k < dim(); ++k) z[k * J + q] = normals_();
    }

    template <class Dim>
    PATHWICK_INLINE void set_deviation(Dim dim, Scratch<Dim, V>& s, const Coefficients<Dim>& c) const {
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
    PATHWICK_INLINE void sums(Dim dim, const Scratch<Dim, V>& s, const Coefficients<Dim>& c, int j0, V* next) const {
        sums<J>(dim, s, c, j0, next, InPairs<J>());
    }

    template <int J, class Dim>
    PATHWICK_INLINE void sums(Dim dim, const Scratch<Dim, V>& s, const Coefficients<Dim>& c, int j0, V* next,
                              std::false_type) const {
        // Both sums run over k in increasing order from 0.0.
        const ConstMatrix A = c.A(), B = c.B();
        V noise[J] = {}, drift[J] = {};
        for (int k = 0; k < dim(); ++k) {
            unrolled<J>([&](int q) {
                if (!Draws::kOwnCount) noise[q] = rounded(B(j0 + q, k) * Draws::template at<J>(s.z, k, q)) + noise[q];
                drift[q] = rounded(s.dev[k] * A(j0 + q, k)) + drift[q];
            });
        }
        if (Draws::kOwnCount)
            for (int k = 0; k < noises_; ++k)
                unrolled<J>([&](int q) { noise[q] = rounded(B(j0 + q, k) * s.z[k]) + noise[q]; });
        // The scaled drift joins the previous value first, the noise last.
        unrolled<J>([&](int q) {
            next[q] = (rounded(driftScale_ * drift[q]) + s.prev[j0 + q]) + rounded(noiseScale_ * noise[q]);
        });
    }

#ifdef PATHWICK_PAIRS
    // The same arithmetic, lane by lane, for one path (V a double).
    template <int J, class Dim>
    PATHWICK_INLINE void sums(Dim dim, const Scratch<Dim, V>& s, const Coefficients<Dim>& c, int j0, V* next,
                              std::true_type) const {
        constexpr int P = J / 2;
        const ConstMatrix A = c.A(), B = c.B();
        Pair noise[P] = {}, drift[P] = {};
        for (int k = 0; k < dim(); ++k) {
            const Pair dev = {s.dev[k], s.dev[k]};
            const double* a = &A.data[j0 + k * A.stride];
            const double* b = &B.data[j0 + k * B.stride];
            unrolled<P>([&](int p) {
                if (!Draws::kOwnCount)
                    noise[p] = rounded(load_pair(b + 2 * p) * Draws::template pair_at<J>(s.z, k, p)) + noise[p];
                drift[p] = rounded(dev * load_pair(a + 2 * p)) + drift[p];
            });
        }
        if (Draws::kOwnCount)
            for (int k = 0; k < noises_; ++k) {
                const double* b = &B.data[j0 + k * B.stride];
                const Pair z = {s.z[k], s.z[k]};
                unrolled<P>([&](int p) { noise[p] = rounded(load_pair(b + 2 * p) * z) + noise[p]; });
            }
        const Pair noiseScale = {noiseScale_, noiseScale_}, driftScale = {driftScale_, driftScale_};
        unrolled<P>([&](int p) {
            const Pair x =
                (rounded(driftScale * drift[p]) + load_pair(&s.prev[j0 + 2 * p])) + rounded(noiseScale * noise[p]);
            std::memcpy(next + 2 * p, &x, sizeof x);
        });
    }
#endif

    Normals normals_;
    const double noiseScale_;
    const double driftScale_;
    const int noises_;  // draws a row of NoiseDraws
    const ComponentBlocks blocks_;
};

// Takes set `set` of the model's matrices for a stretch of `rows` rows:
// in noise_order() where the lanes order rows (Coefficients) and the set
// is the model's one or is kept for at least kOrderedRows rows; otherwise
// the order would cost more than it saves (the same bits either way).
constexpr int kOrderedRows = 8;
template <class Dim>
PATHWICK_NOINLINE void take_set(const OUModel& m, int set, int rows, Coefficients<Dim>& c) {
    c.use({m.A.data + set * m.setStride, m.A.stride}, {m.B.data + set * m.noiseSetStride, m.B.stride},
          !m.steps || rows >= kOrderedRows);
}

// Rows 1 .. nTimes - 1 of a group of paths, in the plan's stretches, sent
// to a Sink (RowStore above, or a watch); a function of its own for each
// dimension and sink, with everything a row does inlined into it
// (inlining.h).  The row's arithmetic and the sink's row() and nothing
// else run within a stretch.
template <class Normals, class Draws, class Sink, class Dim>
PATHWICK_NOINLINE void step_path(Dim dim, const OUModel& m, int nTimes, const typename Sink::Args& args,
                                 const Normals& normals, Poll poll) {
    using Arithmetic = RowArithmetic<Normals, Draws>;
    using V = typename Arithmetic::V;
    Arithmetic rows(normals, m.noise_scale, m.drift_scale, noise_count(m), component_blocks(m));
    Scratch<Dim, V> s(dim, noise_count(m));
    Coefficients<Dim> c(dim, m.mu, noise_count(m), Arithmetic::kOrdered);
    StretchPlan plan = Sink::plan(m, Draws::kNoise, nTimes, args, kWorkPerPoll);
    Sink out(args, plan);
    PollsWithinRows polls(poll, Sink::paths(args));
    for (int k = 0; k < dim(); ++k) s.prev[k] = Lanes<V>::gather(m.x0 + k, m.x0Stride, Sink::paths(args));
    if (m.startFactor.data) rows.start(dim, s, m.startFactor);
    if (!out.start(dim, s.prev)) return;
    while (plan.more()) {
        const Stretch stretch = plan.next();
        if (stretch.set != Stretch::kSameSet) {
            take_set(m, stretch.set, stretch.end - stretch.first, c);
            out.take_set(stretch.set);
        }
        for (int i = stretch.first; i < stretch.end; ++i) {
            rows.step(dim, s, c, polls);
            if (!out.row(dim, i, s.prev, rows)) return;
        }
        out.stretch_end(dim, stretch, s.prev);
        if (stretch.pollWork > 0) poll.fn(poll.context, stretch.pollWork);
    }
}

template <class Normals, class Draws, class Sink>
void run_path(const OUModel& m, int nTimes, const typename Sink::Args& args, const Normals& normals, Poll poll) {
    static_assert(kLargestFixedDim == 8, "the fixed dimensions below");
    switch (m.n) {
        case 1: step_path<Normals, Draws, Sink>(FixedDim<1>(), m, nTimes, args, normals, poll); break;
        case 2: step_path<Normals, Draws, Sink>(FixedDim<2>(), m, nTimes, args, normals, poll); break;
        case 3: step_path<Normals, Draws, Sink>(FixedDim<3>(), m, nTimes, args, normals, poll); break;
        case 4: step_path<Normals, Draws, Sink>(FixedDim<4>(), m, nTimes, args, normals, poll); break;
        case 5: step_path<Normals, Draws, Sink>(FixedDim<5>(), m, nTimes, args, normals, poll); break;
        case 6: step_path<Normals, Draws, Sink>(FixedDim<6>(), m, nTimes, args, normals, poll); break;
        case 7: step_path<Normals, Draws, Sink>(FixedDim<7>(), m, nTimes, args, normals, poll); break;
        case 8: step_path<Normals, Draws, Sink>(FixedDim<8>(), m, nTimes, args, normals, poll); break;
        default: step_path<Normals, Draws, Sink>(RunTimeDim{m.n}, m, nTimes, args, normals, poll); break;
    }
}

// The paths of a group from normals, into a Sink.
template <class Sink, class Normals>
void simulate_into(const OUModel& m, Noise noise, int nTimes, const typename Sink::Args& args,
                   const Normals& normals, Poll poll) {
    if (m.n <= 0 || nTimes <= 0) return;
    if (noise == Noise::per_component)
        run_path<Normals, PerComponentDraws, Sink>(m, nTimes, args, normals, poll);
    else if (noise_count(m) == m.n)
        run_path<Normals, SharedDraws, Sink>(m, nTimes, args, normals, poll);
    else
        step_path<Normals, NoiseDraws, Sink>(RunTimeDim{m.n}, m, nTimes, args, normals, poll);
}

// The paths of a group from normals, one path in doubles or several side by
// side in lanes, their kept rows stored.
template <class Normals>
void simulate_group(const OUModel& m, Noise noise, int nTimes, const GroupSink& sink, const Normals& normals,
                    Poll poll) {
    using V = decltype(std::declval<Normals&>()());
    simulate_into<RowStore<V>>(m, noise, nTimes, sink, normals, poll);
}

}  // namespace
}  // namespace pathwick

#endif
