// Entry points for the tests to reach the streams: the states of some streams
// of a seed, and normals drawn from one, to be compared with set.seed(),
// parallel::nextRNGStream() and rnorm().  The tests check the arguments.
//
// An R error longjmps over C++ frames without running destructors.  Every R
// object here is allocated and protected first, and the streams' objects have
// no destructors to skip, so whatever R call errs leaves nothing undone.
#include <R.h>
#include <Rinternals.h>

#include <cstdint>
#include <type_traits>

#include "streams.h"

namespace {

static_assert(std::is_trivially_destructible<pathwick::StreamJumper>::value &&
                  std::is_trivially_destructible<pathwick::InversionNormals>::value &&
                  std::is_trivially_destructible<pathwick::BoxMullerNormals>::value,
              "an R error would skip a destructor");

pathwick::StreamJumper streams_of(SEXP seed) {
    return pathwick::StreamJumper(pathwick::cmrg_seeded(static_cast<std::uint32_t>(INTEGER(seed)[0])));
}

template <class Normals>
void fill(Normals normals, double* z, R_xlen_t count) {
    for (R_xlen_t i = 0; i < count; ++i) z[i] = normals();
}

}  // namespace

// seed: an integer; which: stream numbers, doubles (whole, from 0 to 2^53).
// A 6 x length(which) integer matrix, column k .Random.seed[2:7] of stream
// which[k].  A stream that follows the one before it in which is reached by
// one step, any other by a jump, so that the tests see both.
extern "C" SEXP cOUStreamSeeds(SEXP seed, SEXP which) {
    const R_xlen_t n = XLENGTH(which);
    SEXP out = PROTECT(Rf_allocMatrix(INTSXP, 6, static_cast<int>(n)));
    const double* p = REAL(which);
    int* o = INTEGER(out);
    const pathwick::StreamJumper jumper = streams_of(seed);
    pathwick::CmrgState s{};
    for (R_xlen_t k = 0; k < n; ++k) {
        s = k > 0 && p[k] == p[k - 1] + 1 ? pathwick::StreamJumper::next(s)
                                          : jumper.stream(static_cast<std::uint64_t>(p[k]));
        for (int i = 0; i < 6; ++i) o[6 * k + i] = pathwick::as_r_seed(s.s[i]);
    }
    UNPROTECT(1);
    return out;
}

// seed, count, kind: integers, kind R's code of the normal kind (INVERSION or
// BOX_MULLER); stream: a double as in cOUStreamSeeds.  count normals drawn
// from the start of that stream.
extern "C" SEXP cOUStreamNormals(SEXP seed, SEXP stream, SEXP count, SEXP kind) {
    const int k = INTEGER(kind)[0];
    if (k != INVERSION && k != BOX_MULLER) Rf_error("unsupported normal kind %d", k);
    const R_xlen_t n = INTEGER(count)[0];
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    const pathwick::CmrgState s = streams_of(seed).stream(static_cast<std::uint64_t>(REAL(stream)[0]));
    if (k == INVERSION)
        fill(pathwick::InversionNormals(s), REAL(out), n);
    else
        fill(pathwick::BoxMullerNormals(s), REAL(out), n);
    UNPROTECT(1);
    return out;
}
