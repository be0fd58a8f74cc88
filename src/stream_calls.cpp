// Entry points that reach the streams directly: the .Random.seed of some
// streams of a seed (for ou_stream_seeds() and the tests), and normals drawn
// from one (for the tests and the benchmark), to be compared with set.seed(),
// parallel::nextRNGStream() and rnorm().
//
// Every argument is checked and every R object allocated before the streams
// are used; the streams' objects have no destructors that an R error could
// skip.
#include <Rinternals.h>

#include <cstdint>
#include <type_traits>

#include "args.h"
#include "engine_args.h"
#include "intake.h"
#include "rhost.h"
#include "streams.h"

namespace {

static_assert(std::is_trivially_destructible<pathwick::StreamJumper>::value &&
                  std::is_trivially_destructible<pathwick::InversionNormals>::value &&
                  std::is_trivially_destructible<pathwick::BoxMullerNormals>::value,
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
    const int code = take_stream_normals(normals).seedCode;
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

// seed: an R seed; stream: a stream number; count: a whole number from 0;
// kind: "Inversion" or "Box-Muller".  count normals drawn from the start of
// that stream.
extern "C" SEXP cOUStreamNormals(SEXP seed, SEXP stream, SEXP count, SEXP kind) {
    Holder holder = Holder::make();
    PROTECT(holder.list);
    const StreamJumper jumper(cmrg_seeded(take_seed(seed)));
    const StreamNumbers number = take_stream_numbers(stream, "stream", holder);
    if (number.count != 1) refuse("stream", "'stream' must be one stream number");
    const int n = take_count(count, "count", 0);
    const StreamNormals::Source source = take_computed_kind(kind);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    const CmrgState s = jumper.stream(std::uint64_t(number.numbers[0]));
    if (source == StreamNormals::inversion)
        fill(InversionNormals(s), REAL(out), n);
    else
        fill(BoxMullerNormals(s), REAL(out), n);
    UNPROTECT(2);
    return out;
}
