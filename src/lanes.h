// Normals of R's default kind for several streams at once, in the lanes of
// a vector register: what the code of every width shares, whatever
// instruction set it is compiled for.  The lanes themselves are in
// lane_kernel.h.
//
// The package is built for the baseline of its target (SSE2 on x86-64, NEON
// on arm64, two doubles a register); AVX2's four lanes and AVX-512's eight
// are chosen at run time.  Code for four lanes therefore lives in
// translation units of its own (lanes_avx2.cpp), compiled for AVX2 between
// PATHWICK_BEGIN_AVX2 and PATHWICK_END_AVX2, code for eight in
// lanes_avx512.cpp, between PATHWICK_BEGIN_AVX512 and PATHWICK_END_AVX512,
// and each is called only where lane_width() says the CPU runs it.
#ifndef PATHWICK_LANES_H
#define PATHWICK_LANES_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <type_traits>
#include <utility>

#include "inlining.h"
#include "rounding.h"
#include "streams.h"

// Vector lanes need GCC's vector extensions with __builtin_convertvector
// (GCC 9 on, clang) and registers of two doubles or more; elsewhere only
// width 1 exists.
#if (defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 9)) && (defined(__x86_64__) || defined(__aarch64__))
#define PATHWICK_LANES 1
#endif

// Every function defined between these two compiles for AVX2.  A source
// file includes every header it needs before PATHWICK_BEGIN_AVX2: an inline
// function of a header first included after it would be compiled for AVX2
// too, and the linker could pick that copy for the whole package, to run on
// CPUs without AVX2.  lane_kernel.h, included after it, has internal linkage
// throughout for the same reason.
#if defined(PATHWICK_LANES) && defined(__x86_64__)
#define PATHWICK_AVX2 1
#include <immintrin.h>
#if defined(__clang__)
#define PATHWICK_BEGIN_AVX2 _Pragma("clang attribute push (__attribute__((target(\"avx2\"))), apply_to = function)")
#define PATHWICK_END_AVX2 _Pragma("clang attribute pop")
#else
#define PATHWICK_BEGIN_AVX2 _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define PATHWICK_END_AVX2 _Pragma("GCC pop_options")
#endif
#endif

// The same for AVX-512F, and the same rule: every header a source file
// needs comes before PATHWICK_BEGIN_AVX512.
#if defined(PATHWICK_AVX2)
#define PATHWICK_AVX512 1
#if defined(__clang__)
#define PATHWICK_BEGIN_AVX512 \
    _Pragma("clang attribute push (__attribute__((target(\"avx512f\"))), apply_to = function)")
#define PATHWICK_END_AVX512 _Pragma("clang attribute pop")
#else
#define PATHWICK_BEGIN_AVX512 _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f\")")
#define PATHWICK_END_AVX512 _Pragma("GCC pop_options")
#endif
#endif

namespace pathwick {

// The widest width this CPU runs: 8 with AVX-512F, 4 with AVX2 (each with an
// operating system that saves its registers), 2 on any other x86-64 and on
// arm64, 1 elsewhere.
int lane_width();

// The width for count paths (or first passages) on `threads` threads, at
// most widest (lanes.cpp says how).
int lanes_for(int count, int threads, int widest);

// How the lanes compute the normal quantile.  checked: lane by lane (the
// central branch, and the tails but for the farthest) where the self-check
// (below) passed for the width, Rf_qnorm5 for each lane otherwise; scalar:
// Rf_qnorm5 for each lane; vector: lane by lane even where the self-check
// failed, for the tests to see why.
enum class LaneQuantile { checked, scalar, vector };

// Whether the quantile of width's lanes gives Rf_qnorm5's bits on every
// probe of the self-check: decided once per process, at the first call
// for that width from any thread.  False where R's own qnorm differs (a
// build of R whose compiler contracted its arithmetic); the lanes then call
// Rf_qnorm5 for every draw.  width is 2, 4 or 8, at most lane_width().
bool lane_quantile_exact(int width);

// Whether quantile asks the lanes of width for the quantile lane by lane.
bool lane_quantile_vector(int width, LaneQuantile quantile);

// The probes of the self-check where width's lanes, computing lane by
// lane, differ from Rf_qnorm5 in any bit.
int lane_quantile_mismatches(int width);

// For the tests: count normals of each of the streams, drawn width streams
// at a time, stream s into out[s * count .. s * count + count - 1]; and the
// lanes' quantile of p[0 .. count - 1], 0 < p <= 1.  width at most
// lane_width().
void lane_normals(int width, const CmrgState* states, int streams, int count, LaneQuantile quantile,
                  double* out);
void lane_quantiles(int width, const double* p, std::ptrdiff_t count, LaneQuantile quantile, double* out);

// Width 4 of the three above, compiled for AVX2 (lanes_avx2.cpp), for
// lanes.cpp to call where lane_width() is 4.
void lane_normals_avx2(const CmrgState* states, int streams, int count, LaneQuantile quantile, double* out);
void lane_quantiles_avx2(const double* p, std::ptrdiff_t count, bool vectorCentral, double* out);
int lane_quantile_mismatches_avx2(const double* probes, int count);

// Width 8 of the same, compiled for AVX-512F (lanes_avx512.cpp), for
// lanes.cpp to call where lane_width() is 8.
void lane_normals_avx512(const CmrgState* states, int streams, int count, LaneQuantile quantile, double* out);
void lane_quantiles_avx512(const double* p, std::ptrdiff_t count, bool vectorCentral, double* out);
int lane_quantile_mismatches_avx512(const double* probes, int count);

}  // namespace pathwick

#endif
