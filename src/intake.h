// Taking in the arguments of every entry point but cOUEuler (whose own
// intake, as the core has always had it, is args.h): counts, vectors of
// doubles, matrices and arrays, indices and probabilities, each taken by one
// function here, which refuses (rhost.h) what does not fit, naming the
// argument, before the entry point allocates or reads anything.  The
// entry points are internal, and still a boundary: R checks the user's
// input, and whatever reaches them otherwise is refused tersely, never read
// out of bounds or cast beyond its range.
//
// Every function here may refuse, so runs in frames that hold no C++ object
// with a destructor.
#ifndef PATHWICK_INTAKE_H
#define PATHWICK_INTAKE_H

#include <Rinternals.h>

#include <cstddef>

namespace pathwick {

// A whole number from `lowest` to INT_MAX, the only element of x (logical,
// integer, double or raw).
int take_count(SEXP x, const char* name, int lowest);

// A double vector of `length` elements.
const double* take_doubles(SEXP x, const char* name, R_xlen_t length);

// The extents of an array's dim: rows x cols x layers, layers 1 for a
// matrix.
struct Extents {
    int rows, cols, layers;
};
// The dim of x, `rank` (2 or 3) extents, none negative or NA, whose product
// is x's length: a dim that claims more elements than x holds (a damaged
// .rds, unserialize()) is refused before any element is read.  x's type is
// the caller's to check.
Extents take_extents(SEXP x, const char* name, int rank);
// A double matrix, its dim checked as by take_extents().
Extents take_double_matrix(SEXP x, const char* name);
// A square double matrix with finite entries; returns n.
int take_square(SEXP x, const char* name);

// An integer vector whose every element lies in 1 .. extent, else refused
// with `refusal`.
struct Indices {
    const int* at;
    R_xlen_t count;
};
Indices take_indices(SEXP x, const char* name, int extent, const char* refusal);

// A double vector of probabilities: each in [0, 1], or in (0, 1] when zero
// is not allowed.
const double* take_probabilities(SEXP x, const char* name, bool zero);

// The length of a result of rows x cols x layers doubles (whole numbers,
// computed in double so that no product overflows), refused, naming `name`,
// the argument it grows with, when R cannot hold it: an extent over INT_MAX
// (R's dimensions are ints) or a length over R's longest vector.  Checked
// before the result is allocated.
R_xlen_t take_result_extents(const char* name, double rows, double cols, double layers = 1);

// A drift A and a noise covariance Q, both n x n with finite entries, Q
// symmetric; returns n.
int take_drift_and_noise(SEXP A, SEXP Q);

// Lengths of intervals: a double vector, each finite and not negative.
const double* take_intervals(SEXP x, const char* name);

// The refusal of an exact transition beyond the range of doubles (an
// unstable A over a long interval), naming A and the longest of the
// `count` intervals.
[[noreturn]] void refuse_overflowed_transition(const double* intervals, R_xlen_t count);

}  // namespace pathwick

#endif
