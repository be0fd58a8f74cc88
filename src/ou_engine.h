// The path engine of pathwick: plain arrays in, one path out, or several
// side by side.  It knows nothing of R objects.  Its normals come from a
// source the caller chooses: R's generator (RNormals, main thread only; the
// caller brackets it with GetRNGstate/PutRNGstate) or a stream of the
// package's own (streams.h).  The stepping itself is in engine_kernel.h.
#ifndef PATHWICK_OU_ENGINE_H
#define PATHWICK_OU_ENGINE_H

#include <R_ext/Random.h>

#include <cstddef>

#include "streams.h"
#include "stretches.h"

namespace pathwick {

// Column-major matrix view: element (r, c) at r + c * stride.  Offsets are
// formed in ptrdiff_t, so a matrix whose length exceeds 2^31 - 1 is still
// addressed correctly.
struct ConstMatrix {
    const double* data;
    std::ptrdiff_t stride;
    double operator()(std::ptrdiff_t r, std::ptrdiff_t c) const { return data[r + c * stride]; }
};

// A step from row x to row x' is, for each component j,
//   x'[j] = (drift_scale * sum_k (x[k] - mu[k]) A[j, k] + x[j])
//           + noise_scale * sum_k B[j, k] z[k],
// each sum over k increasing from 0.0, every product rounded; the drift's
// over the n components, the noise's over the m noises (B is n x m, m = n
// but for shared noise).  For the Euler scheme A and B are the drift and
// diffusion matrices, drift_scale the time step and noise_scale its square
// root; the exact method passes its transition with both scales 1.
//
// A path starts at x0, or, given a start factor F (n x n), at
//   x[j] = x0[j] + sum_k F[j, k] z[k],
// z n normals drawn before the first step, the sum as the steps' sums.
struct OUModel {
    int n;              // dimension; mu, x0 have n elements, A at least n x n
    const double* mu;   // level vector
    ConstMatrix A;      // drift matrix (of the first set, on an irregular grid)
    ConstMatrix B;      // diffusion matrix, n x noises (likewise)
    const double* x0;   // initial state
    double noise_scale;
    double drift_scale;  // taken as given, not as noise_scale squared
    // An irregular grid: step i, from row i to row i + 1 (0-based), uses set
    // steps[i] of the matrices, whose A and B start steps[i] * setStride and
    // steps[i] * noiseSetStride elements after those of set 0.  nullptr:
    // every step uses set 0.
    const int* steps = nullptr;
    std::ptrdiff_t setStride = 0;
    std::ptrdiff_t noiseSetStride = 0;
    // The driving noises, B's columns: n but for Noise::shared.
    int noises = 0;
    // Path l of a group in lanes starts at x0 + l * x0Stride (0: every path
    // at x0).
    std::ptrdiff_t x0Stride = 0;
    // The start factor F above; data nullptr: the path starts at x0.
    ConstMatrix startFactor{nullptr, 0};
    // One path's row of shared noise, n > 4: the components whose sums run
    // side by side, 8 (AVX-512F), 4 (AVX2) or 2; 0: the widest this CPU
    // runs (lane_width(), lanes.h).  The same bits at every width.
    int componentWidth = 0;
};

// Where a step's normals z go.
enum class Noise {
    per_component,  // each component a vector of n draws of its own: n^2 a step
    shared          // one vector of m draws a step (m noises), shared by the components
};

// Where a path's rows go: the k-th kept row becomes row k of out, whose
// element (k, j) lies at k + j * stride.  keep lists the rows kept, 0-based
// and increasing, nKeep of them; nullptr keeps every row.
struct RowSink {
    double* out;
    std::ptrdiff_t stride;
    const int* keep;
    int nKeep;
};

// The work of a path, counted in units of one normal drawn or one pair of
// multiply-adds (a term of a component's noise sum and the same term of its
// drift sum): a step costs n^2 pairs and n^2 draws per-component, or n
// draws shared; with m noises, shared, n (n + m) / 2 pairs and m draws.  A
// path of `rows` rows makes rows - 1 steps; a drawn start (startFactor)
// adds n draws and n^2 / 2 pairs.  This is the one place the cost of a path
// is defined: the engine polls by it, and the entry points report it to R
// for progress and clusters.
struct PathCost {
    double draws;
    double work;
};
PathCost path_cost(int n, int noises, Noise noise, int rows, bool drawnStart);

// Called with the work done since the last call, once kWorkPerPoll or more
// has been done; for a large n the engine checks after each band of up to
// four components, so that a row is polled within.  It may throw to
// abandon the path, and the exception then leaves simulate_path().  A poll
// comes every 5 to 30 ms (measured from n = 1, drawing with R's normal kinds,
// to n = 8000 with shared noise, whose pairs wait on memory): well within
// the half second a user waits for Ctrl-C, and rare enough to cost nothing.
struct Poll {
    void (*fn)(void* context, long work);
    void* context;
};
constexpr long kWorkPerPoll = 1000000;

// The work of paths as a poll's caller counts it, the same way on R's main
// thread (MainThreadWatch, rhost.h) and on a worker (threads.cpp): the
// engine's polls during a path, then at its end the rest of the path's work
// (path_cost()), so that every path adds its whole work once.  The work
// counted and not yet taken is pending.
class WorkTally {
public:
    // An engine poll of a path with the work since the path's last.
    void polled(long work) {
        inPath_ += work;
        pending_ += work;
    }
    // A path ends, of all that work; true once a poll's worth is pending.
    bool path_done(double work) {
        pending_ += work - inPath_;
        inPath_ = 0;
        return pending_ >= kWorkPerPoll;
    }
    // The work pending, which is then none.
    double take() {
        const double work = pending_;
        pending_ = 0;
        return work;
    }

private:
    double pending_ = 0;
    double inPath_ = 0;  // counted by the polls of the current path
};

// R's normal generator, norm_rand(); inline, so that the engine calls R
// directly, not through a function of its own.
struct RNormals {
    double operator()() { return norm_rand(); }
};

// R's generator under its Inversion normal kind, on one of R's own uniform
// kinds (each uniform in (0, 1)): a single draw is norm_rand()'s, and a row
// of count draws (row()) the same draws made in bulk: for each, in order,
// the two uniforms of unif_rand() that norm_rand() takes, p = ((int)(2^27
// u) + u') / 2^27, then the quantiles of the row's p in the lanes
// (lane_quantiles(), Rf_qnorm5's bits, or Rf_qnorm5 itself where the lanes'
// self-check failed).  The generator moves as norm_rand() moves it, draw
// by draw; only the quantiles wait for the row.  Main thread only.
struct RInversionNormals {
    double operator()() { return norm_rand(); }
    void row(double* z, int count) const {
        // Rows shorter than this are drawn one at a time: the lanes' call
        // and their spare lanes would cost more than they save.
        constexpr int kLeast = 4;
        if (count < kLeast)
            for (int k = 0; k < count; ++k) z[k] = norm_rand();
        else
            in_bulk(z, count);
    }
    void in_bulk(double* z, int count) const;
    int width;  // of the lanes' quantile: lane_width()
};

// Writes the kept rows of one path of nTimes rows started at x0, drawing
// path_cost(n, noises, noise, nTimes, drawn start).draws normals from its own
// copy of normals: first the n of a drawn start, if it has one; then with
// Noise::per_component, for each time point and component a vector of n
// draws of its own; with Noise::shared, one vector of m a time point.
// Defined for RNormals, the sources of streams.h and FastNormals
// (fast_normals.h).
template <class Normals>
void simulate_path(const OUModel& model, Noise noise, int nTimes, const RowSink& sink,
                   Normals normals, Poll poll);

// The groups of `width` paths that one call of simulate_lanes() steps side
// by side, of `paths` paths on `threads` threads, one group's chains of
// dependent operations (the stream's recurrence, the quantile, a row's
// sums) overlapping the other's: two of eight where a row is short (a fixed
// dimension up to kTwinLargestDim) and the pairs of groups leave no thread
// idle, else one.  The one place this is decided.
constexpr int kTwinLargestDim = 8;
int lane_groups(int width, const OUModel& model, Noise noise, int paths, int threads);

// Writes `paths` paths side by side in the lanes of `width` (1, 2, 4 or 8,
// at most lane_width(), lanes.h), 1 <= paths <= width * lane_groups(): path l draws Inversion
// normals from streams[l], starts at model.x0 + l * model.x0Stride, and its
// rows go where sink says, offset by l * pathStride.  Each path is bit for bit simulate_path()'s with
// InversionNormals(streams[l]).  The work reported to poll is that of all
// the paths.
void simulate_lanes(int width, const OUModel& model, Noise noise, int nTimes, const RowSink& sink,
                    std::ptrdiff_t pathStride, const CmrgState* streams, int paths, Poll poll);

// simulate_lanes() with the "fast" normals (fast_normals.h): path l on
// streams[l], bit for bit simulate_path()'s with FastNormals(streams[l]).
struct FastState;
void simulate_fast_lanes(int width, const OUModel& model, Noise noise, int nTimes, const RowSink& sink,
                         std::ptrdiff_t pathStride, const FastState* streams, int paths, Poll poll);
// Its width 4, compiled for AVX2 (ou_engine_avx2.cpp), and 8, for
// AVX-512F (ou_engine_avx512.cpp).  Where the lanes of a width failed their
// self-check (fast_lanes_exact()), each path is drawn on its own.
void simulate_fast_lanes_avx2(const OUModel& model, Noise noise, int nTimes, const RowSink& sink,
                              std::ptrdiff_t pathStride, const FastState* streams, int paths, Poll poll);
void simulate_fast_lanes_avx512(const OUModel& model, Noise noise, int nTimes, const RowSink& sink,
                                std::ptrdiff_t pathStride, const FastState* streams, int paths, Poll poll);

// draws "fast" normals of each of count streams, stream s into out[s * draws
// ..], drawn width (1, 2, 4 or 8, at most lane_width()) streams at a time
// as simulate_fast_lanes() draws them: each bit for bit FastNormals'.
void fast_lane_normals(int width, const FastState* streams, int count, int draws, double* out);
void fast_lane_normals_avx2(const FastState* streams, int count, int draws, double* out);
void fast_lane_normals_avx512(const FastState* streams, int count, int draws, double* out);

// Whether the lanes of width (2, 4 or 8, at most lane_width()) draw
// FastNormals' bits on the self-check's streams (the first 128 draws of
// 32 streams, wedges and tails among them): decided once per process, at the
// first call for that width from any thread.  They do by construction
// (integer operations, one correctly rounded product a draw); the check
// guards against a compiler that would make them differ.
bool fast_lanes_exact(int width);

// For the tests: the stretches in which simulate_path() steps the rows of a
// path, with a poll every workPerPoll (the engine's is kWorkPerPoll).
StretchPlan path_stretches(const OUModel& model, Noise noise, int nTimes, const RowSink& sink, long workPerPoll);

}  // namespace pathwick

#endif
