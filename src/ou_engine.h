// The path engine of pathwick: plain arrays in, one path out.  It knows
// nothing of R objects.  Its normals come from a source the caller chooses:
// R's generator (RNormals, main thread only; the caller brackets it with
// GetRNGstate/PutRNGstate) or a stream of the package's own (streams.h).
#ifndef PATHWICK_OU_ENGINE_H
#define PATHWICK_OU_ENGINE_H

#include <cstddef>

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
//   x'[j] = (h2 * sum_k (x[k] - mu[k]) A[j, k] + x[j]) + h * sum_k B[j, k] z[k],
// each sum over k increasing from 0.0, every product rounded.  For the Euler
// scheme A and B are the drift and diffusion matrices and h2 = h * h.
struct OUModel {
    int n;              // dimension; mu, x0 have n elements, A and B at least n x n
    const double* mu;   // level vector
    ConstMatrix A;      // drift matrix
    ConstMatrix B;      // diffusion matrix
    const double* x0;   // initial state
    double h;           // scale of the noise (the square root of the time increment)
    double h2;          // scale of the drift, h * h for the Euler scheme, rounded once
};

// Where a step's normals z go.
enum class Noise {
    per_component,  // each component a vector of n draws of its own: n^2 a step
    shared          // one vector of n draws a step, shared by the components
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

// Called with the number of draws made since the last call, once
// kDrawsPerPoll or more have been made (checked after the draws of up to
// four components); it may throw to abandon the path, and the exception then
// leaves simulate_path().
struct Poll {
    void (*fn)(void* context, long draws);
    void* context;
};
constexpr long kDrawsPerPoll = 100000;

// R's normal generator, norm_rand().
struct RNormals {
    double operator()();
};

// Writes the kept rows of one path of nTimes rows started at x0.  Draws
// (nTimes - 1) * n * n normals with Noise::per_component, for each time point
// and component a vector of n draws of its own; (nTimes - 1) * n with
// Noise::shared, from its own copy of normals.  Defined for RNormals and the
// sources of streams.h.
template <class Normals>
void simulate_path(const OUModel& model, Noise noise, int nTimes, const RowSink& sink,
                   Normals normals, Poll poll);

}  // namespace pathwick

#endif
