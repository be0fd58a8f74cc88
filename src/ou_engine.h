// The Euler engine of pathwick: plain arrays in, one path out.  It knows
// nothing of R objects; its only contact with R is the normal generator
// (norm_rand), which the caller brackets with GetRNGstate/PutRNGstate.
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

struct OUModel {
    int n;              // dimension; mu, x0 have n elements, A and B at least n x n
    const double* mu;   // level vector
    ConstMatrix A;      // drift matrix
    ConstMatrix B;      // diffusion matrix
    const double* x0;   // initial state
    double h;           // step scale (the square root of the time increment)
    double h2;          // h * h, rounded once
};

// Draws between two calls of the caller's poll function (an interrupt check).
constexpr long kDrawsPerPoll = 100000;

// Fills out (nTimes x n, column-major, stride nTimes) with one path started at
// x0.  Draws (nTimes - 1) * n * n normals: for each time point and component,
// a vector of n draws of its own.  poll() is called once kDrawsPerPoll draws
// or more have been made since the last call (checked after the draws of up
// to four components); it may throw to abandon the path, and the exception
// then leaves this function.
void simulate_path(const OUModel& model, int nTimes, double* out, void (*poll)());

}  // namespace pathwick

#endif
