// Entry points that reach the streams directly: the .Random.seed of some
// streams of a seed (for ou_stream_seeds() and the tests), and normals drawn
// from one (for the tests and the benchmark), to be compared with set.seed(),
// parallel::nextRNGStream() and rnorm().
//
// Every argument is checked and every R object allocated before the streams
// are used; the streams' objects have no destructors that an R error could
// skip.
#include <Rinternals.h>

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "args.h"
#include "engine_args.h"
#include "fast_normals.h"
#include "intake.h"
#include "ou_engine.h"
#include "rhost.h"
#include "streams.h"

namespace {

static_assert(std::is_trivially_destructible<pathwick::StreamJumper>::value &&
                  std::is_trivially_destructible<pathwick::InversionNormals>::value &&
                  std::is_trivially_destructible<pathwick::BoxMullerNormals>::value &&
                  std::is_trivially_destructible<pathwick::FastNormals>::value,
              "an R error would skip a destructor");

template <class Normals>
void fill(Normals normals, double* z, R_xlen_t count) {
    for (R_xlen_t i = 0; i < count; ++i) z[i] = normals();
}

}  // namespace

using namespace pathwick;

// seed: an R seed; which: stream numbers; normals: c(normal kind, sample
// kind), as RNGkind()[2:3] names them.  A 7 x length(which) integer matrix,
// column k the .Random.seed of stream which[k] under L'Ecuyer-CMRG with those
// kinds.  A stream that follows the one before it in which is reached by one
// step, any other by a jump, so that the tests see both.
extern "C" SEXP cOUStreamSeeds(SEXP seed, SEXP which, SEXP normals) {
    Holder holder = Holder::make();
    PROTECT(holder.list);
    const StreamJumper jumper(cmrg_seeded(take_seed(seed)));
    const StreamNumbers streams = take_stream_numbers(which, "which", holder);
    const StreamNormals kinds = take_stream_normals(normals);
    if (kinds.source == StreamNormals::fast)
        refuse("normals", "'normals': the streams of \"fast\" normals are not L'Ecuyer-CMRG streams");
    const int code = kinds.seedCode;
    take_result_extents("which", 7, double(streams.count));
    SEXP out = PROTECT(Rf_allocMatrix(INTSXP, 7, int(streams.count)));
    const double* p = streams.numbers;
    int* o = INTEGER(out);
    CmrgState s{};
    for (R_xlen_t k = 0; k < streams.count; ++k) {
        s = k > 0 && p[k] == p[k - 1] + 1 ? StreamJumper::next(s) : jumper.stream(std::uint64_t(p[k]));
        o[7 * k] = code;
        for (int i = 0; i < 6; ++i) o[7 * k + i + 1] = as_r_seed(s.s[i]);
    }
    UNPROTECT(2);
    return out;
}

// For the tests: as cOUStreamSeeds, each column the first substream of its
// stream, parallel::nextRNGSubStream() of that stream's .Random.seed.
extern "C" SEXP cOUSubstreamSeeds(SEXP seed, SEXP which, SEXP normals) {
    SEXP out = PROTECT(cOUStreamSeeds(seed, which, normals));
    int* o = INTEGER(out);
    for (R_xlen_t k = 0; k < Rf_ncols(out); ++k) {
        CmrgState s{};
        for (int i = 0; i < 6; ++i) s.s[i] = std::uint32_t(o[7 * k + i + 1]);
        s = cmrg_substream(s);
        for (int i = 0; i < 6; ++i) o[7 * k + i + 1] = as_r_seed(s.s[i]);
    }
    UNPROTECT(1);
    return out;
}

// seed: an R seed; stream: a stream number; count: a whole number from 0;
// kind: "Inversion", "Box-Muller" or "fast" (then stream p is the stream of
// path p, below 2^32: fast_normals.h).  count normals drawn from the start
// of that stream.
extern "C" SEXP cOUStreamNormals(SEXP seed, SEXP stream, SEXP count, SEXP kind) {
    Holder holder = Holder::make();
    PROTECT(holder.list);
    const StreamJumper jumper(cmrg_seeded(take_seed(seed)));
    const StreamNumbers number = take_stream_numbers(stream, "stream", holder);
    if (number.count != 1) refuse("stream", "'stream' must be one stream number");
    const int n = take_count(count, "count", 0);
    const StreamNormals::Source source = take_computed_kind(kind);
    if (source == StreamNormals::fast && !(number.numbers[0] < 4294967296.0))
        refuse("stream", "'stream' of \"fast\" normals must be below 2^32");
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    if (source == StreamNormals::fast) {
        fill(FastNormals(fast_stream(take_seed(seed), std::uint32_t(number.numbers[0]))), REAL(out), n);
        UNPROTECT(2);
        return out;
    }
    const CmrgState s = jumper.stream(std::uint64_t(number.numbers[0]));
    if (source == StreamNormals::inversion)
        fill(InversionNormals(s), REAL(out), n);
    else
        fill(BoxMullerNormals(s), REAL(out), n);
    UNPROTECT(2);
    return out;
}

// For the tests of the "fast" normals (fast_normals.h): list(x = kZigX, f =
// kZigF), the ziggurat's table.
extern "C" SEXP cOUFastTable() {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    const int size = fast_table::kLayers + 1;
    SEXP x = Rf_allocVector(REALSXP, size);
    SET_VECTOR_ELT(out, 0, x);
    SEXP f = Rf_allocVector(REALSXP, size);
    SET_VECTOR_ELT(out, 1, f);
    for (int i = 0; i < size; ++i) {
        REAL(x)[i] = fast_table::kZigX[i];
        REAL(f)[i] = fast_table::kZigF[i];
    }
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("x"));
    SET_STRING_ELT(names, 1, Rf_mkChar("f"));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
}

// For the tests: fast_exp_neg(x) (which = 0, 0 <= x < 10), fast_log(x)
// (which = 1, 0 < x <= 1) or the tail drawn from the start of stream x of
// seed 1 (which = 2, x a whole number from 0 below 2^32) of each element of
// a double vector x.
extern "C" SEXP cOUFastMath(SEXP x, SEXP which) {
    if (TYPEOF(x) != REALSXP) refuse("x", "'x' must be a double vector");
    if (TYPEOF(which) != INTSXP || XLENGTH(which) != 1 || INTEGER(which)[0] < 0 || INTEGER(which)[0] > 2)
        refuse("which", "'which' must be 0L, 1L or 2L");
    const int fn = INTEGER(which)[0];
    const R_xlen_t n = XLENGTH(x);
    for (R_xlen_t i = 0; i < n; ++i) {
        const double v = REAL(x)[i];
        const bool in = fn == 0   ? v >= 0 && v < 10
                        : fn == 1 ? v > 0 && v <= 1
                                  : v >= 0 && v < 4294967296.0 && v == std::trunc(v);
        if (!in) refuse("x", "'x' is outside the function's range");
    }
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) {
        const double v = REAL(x)[i];
        REAL(out)[i] = fn == 0   ? fast_exp_neg(v)
                       : fn == 1 ? fast_log(v)
                                 : fast_tail(fast_stream(1, std::uint32_t(v))).z;
    }
    UNPROTECT(1);
    return out;
}

// For the tests of the "fast" normals in lanes: seed an R seed; streams a
// double vector of stream numbers, whole, from 0, below 2^32; count a whole
// number from 0; width 1, 2, 4 or 8, at most lane_width().  A count x S
// matrix, column s the first count normals of stream s, drawn width streams
// at a time as the paths' lanes draw them (fast_lane_normals()).
extern "C" SEXP cOUFastLaneNormals(SEXP seed, SEXP streams, SEXP count, SEXP width) {
    const std::uint32_t s = take_seed(seed);
    if (TYPEOF(streams) != REALSXP) refuse("streams", "'streams' must be a double vector");
    const R_xlen_t k = XLENGTH(streams);
    for (R_xlen_t i = 0; i < k; ++i) {
        const double v = REAL(streams)[i];
        if (!(v >= 0 && v < 4294967296.0 && v == std::trunc(v)))
            refuse("streams", "'streams' must be whole numbers from 0 below 2^32");
    }
    const int n = take_count(count, "count", 0);
    const int w = take_lane_width(width);
    take_result_extents("count", n, k);
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, n, int(k)));
    const Outcome outcome = guarded([&] {
        std::vector<FastState> states(k);
        for (R_xlen_t i = 0; i < k; ++i) states[i] = fast_stream(s, std::uint32_t(REAL(streams)[i]));
        fast_lane_normals(w, states.data(), int(k), n, REAL(out));
    });
    conclude(outcome, R_NilValue);
    UNPROTECT(1);
    return out;
}
