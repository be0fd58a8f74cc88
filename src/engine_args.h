// Taking in the arguments of the path entry points (cOUNeeds, cOUPath,
// cOUPaths) and of the stream entry points: the engine model, a named list
// that R builds from a model it has checked (R/core.R), and the seed, path
// and stream numbers, normal kinds and progress.  These entry points are
// internal, and still a boundary: whatever does not fit is refused tersely
// (rhost.h), never read out of bounds or cast beyond its range.
//
// As in args.h, every function here may refuse, so runs in frames that hold
// no C++ object with a destructor, and what it allocates goes into the
// caller's Holder.
#ifndef PATHWICK_ENGINE_ARGS_H
#define PATHWICK_ENGINE_ARGS_H

#include <Rinternals.h>

#include <cstdint>

#include "args.h"
#include "intake.h"
#include "ou_engine.h"

namespace pathwick {

// The rows to keep, 0-based and increasing; nullptr keeps every row.
struct KeptRows {
    const int* rows;
    int count;
};

// list(mu, A, B, x0, noise_scale, drift_scale, nTimes, rows, noise, steps,
// and optionally noises, start_factor, x0_first), taken in:
//   mu        double, length n;
//   x0        double, length n, or an n x P matrix: path p starts at column p;
//   x0_first  absent or NULL (1), or the path number of x0's first column, so
//             that a batch of paths carries only its own columns of x0: path p
//             starts at column p - x0_first + 1;
//   A         double, n x n or n x n x K, K >= 1;
//   B         double, n x m or n x m x K, the same K;
//   noises    absent or NULL (m = n), or m >= 1, n but for shared noise;
//   start_factor  absent or NULL (the paths start at x0), or a double n x n
//             F: each path starts at x0 + F z, z n normals of its own;
//   noise_scale, drift_scale  double, length 1;
//   nTimes    a whole number from 1: the rows of the grid;
//   rows      NULL, or increasing integer rows from 1 to nTimes to keep;
//   noise     "per-component" or "shared";
//   steps     NULL (then K = 1), or nTimes - 1 integers from 1 to K: step i
//             uses A[, , steps[i]] and B[, , steps[i]].
struct EngineModel {
    OUModel model;
    Noise noise;
    KeptRows kept;
    int rows;       // rows simulated: up to the last one kept
    int starts;     // x0's columns, one a path; 0: x0 is one start for all
    int firstStart = 1;  // the path number of x0's first column
    PathCost cost;  // of one path
};
EngineModel take_engine_model(SEXP model, Holder& holder);

// An R seed: a whole number whose magnitude is below 2^31, as set.seed()
// takes it; a negative one is read as the unsigned value of its bits.
std::uint32_t take_seed(SEXP seed);

// Path numbers from 1, an integer vector.
struct PathNumbers {
    const int* numbers;
    int count;
};
PathNumbers take_which(SEXP which);

// Stream numbers: whole numbers from 0 to 2^53, integer or double.
struct StreamNumbers {
    const double* numbers;
    R_xlen_t count;
};
StreamNumbers take_stream_numbers(SEXP which, const char* name, Holder& holder);

// How the normals of streams are made, decided from the names of the kinds
// (RNGkind()[2:3]): computed here, bit for bit as R makes them, for
// "Inversion" and "Box-Muller"; otherwise drawn by R's generator from a
// .Random.seed whose first element, seedCode, is L'Ecuyer-CMRG with the two
// kinds, as R codes them.  The package's own kind, "fast" (fast_normals.h),
// is no kind of R's: its streams are xoshiro256++ states, not L'Ecuyer-CMRG,
// and seedCode is 0.
struct StreamNormals {
    enum Source { inversion, box_muller, r_generator, fast } source;
    int seedCode;
};
// The package's own normal kind's name.
extern const char* const kFastKind;
// normals = c(normal kind, sample kind), or c("fast", any sample kind).  A
// name R does not know is refused, and so is "user-supplied" unless a
// user_norm_rand is loaded.
StreamNormals take_stream_normals(SEXP normals);
// How one path on R's generator draws (cOUPath): kinds = RNGkind()[1:2],
// the uniform and the normal kind.  True for the Inversion normal kind on
// one of R's own uniform kinds, whose rows RInversionNormals (ou_engine.h)
// draws in bulk; false for any other pair, drawn by norm_rand().
bool take_r_inversion(SEXP kinds);
// A normal kind computed here, by name ("Inversion", "Box-Muller" or "fast").
StreamNormals::Source take_computed_kind(SEXP kind);

// NULL, or an R function.
SEXP take_progress(SEXP progress);

// A width of the lanes (lanes.h) that this machine runs: 1, 2, 4 or 8, at
// most lane_width().
int take_lane_width(SEXP width);

}  // namespace pathwick

#endif
