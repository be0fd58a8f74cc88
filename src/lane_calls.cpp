// Entry points for the tests to reach the lanes (lanes.h): the widths this
// machine runs, normals of several streams drawn side by side, and the lanes'
// quantile function, to be compared with rnorm() and qnorm().
//
// Every argument is refused or taken in plain frames before anything is
// allocated; the lanes then run inside guarded(), since their first use
// allocates the self-check's probes.
#include <R.h>
#include <Rinternals.h>

#include <cstring>
#include <vector>

#include "engine_args.h"
#include "intake.h"
#include "lanes.h"
#include "ou_engine.h"
#include "rhost.h"

namespace pathwick {
namespace {

LaneQuantile take_quantile(SEXP quantile) {
    if (TYPEOF(quantile) != STRSXP || XLENGTH(quantile) != 1 || STRING_ELT(quantile, 0) == NA_STRING)
        refuse("quantile", "'quantile' must be a single string");
    const char* q = CHAR(STRING_ELT(quantile, 0));
    if (!std::strcmp(q, "checked")) return LaneQuantile::checked;
    if (!std::strcmp(q, "scalar")) return LaneQuantile::scalar;
    if (!std::strcmp(q, "vector")) return LaneQuantile::vector;
    refuse("quantile", "'quantile' must be \"checked\", \"scalar\" or \"vector\", not \"%s\"", q);
}

// The number of streams in states, .Random.seed[2:7] of each in a column of
// a 6-row integer matrix; every seed below its component's modulus.
int take_states(SEXP states) {
    const char* const refusal = "'states' must be an integer matrix of 6 rows";
    if (TYPEOF(states) != INTSXP || !Rf_isMatrix(states)) refuse("states", refusal);
    const Extents e = take_extents(states, "states", 2);
    if (e.rows != 6) refuse("states", refusal);
    const int* s = INTEGER(states);
    for (R_xlen_t i = 0; i < XLENGTH(states); ++i)
        if (static_cast<std::uint32_t>(s[i]) >= std::uint32_t(i % 6 < 3 ? kCmrgM1 : kCmrgM2))
            refuse("states", "'states' holds a seed at or above its modulus");
    return e.cols;
}

std::vector<CmrgState> states_of(SEXP states, int count) {
    std::vector<CmrgState> out(count);
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < 6; ++i) out[k].s[i] = static_cast<std::uint32_t>(INTEGER(states)[6 * k + i]);
    return out;
}

}  // namespace
}  // namespace pathwick

using namespace pathwick;

// A list: widths, the widths this machine runs (1 to lane_width()); exact,
// for each, whether the lanes' quantile passed the self-check; and
// fast_exact, whether the "fast" normals' lanes passed theirs
// (fast_lanes_exact(), ou_engine.h); NA for width 1, which has none.
extern "C" SEXP cOULanes() {
    const int widths[] = {1, 2, 4, 8};
    int count = 0;
    while (count < 4 && widths[count] <= lane_width()) ++count;
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
    SEXP w = PROTECT(Rf_allocVector(INTSXP, count));
    SEXP exact = PROTECT(Rf_allocVector(LGLSXP, count));
    SEXP fastExact = PROTECT(Rf_allocVector(LGLSXP, count));
    const Outcome outcome = guarded([&] {
        for (int k = 0; k < count; ++k) {
            INTEGER(w)[k] = widths[k];
            LOGICAL(exact)[k] = widths[k] == 1 ? NA_LOGICAL : lane_quantile_exact(widths[k]);
            LOGICAL(fastExact)[k] = widths[k] == 1 ? NA_LOGICAL : fast_lanes_exact(widths[k]);
        }
    });
    conclude(outcome, R_NilValue);
    SET_VECTOR_ELT(out, 0, w);
    SET_VECTOR_ELT(out, 1, exact);
    SET_VECTOR_ELT(out, 2, fastExact);
    SET_STRING_ELT(names, 0, Rf_mkChar("widths"));
    SET_STRING_ELT(names, 1, Rf_mkChar("exact"));
    SET_STRING_ELT(names, 2, Rf_mkChar("fast_exact"));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(5);
    return out;
}

// states: a 6 x S integer matrix, .Random.seed[2:7] of each stream; count:
// normals a stream; width: 1, 2, 4 or 8; quantile: "checked", "scalar" or
// "vector" (LaneQuantile).  A count x S matrix, column s the normals of
// stream s, drawn width streams at a time; a last group of fewer streams
// than width is filled up with repeats of its first.
extern "C" SEXP cOULaneNormals(SEXP states, SEXP count, SEXP width, SEXP quantile) {
    const int streams = take_states(states);
    const int n = take_count(count, "count", 0);
    const int w = take_lane_width(width);
    const LaneQuantile q = take_quantile(quantile);
    take_result_extents("count", n, streams);
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, n, streams));
    double* z = REAL(out);
    const Outcome outcome = guarded([&] {
        const std::vector<CmrgState> s = states_of(states, streams);
        lane_normals(w, s.data(), streams, n, q, z);
    });
    conclude(outcome, R_NilValue);
    UNPROTECT(1);
    return out;
}

// p: doubles in (0, 1]; width and quantile as for cOULaneNormals.  The
// quantile of each p as the lanes of that width compute it.
extern "C" SEXP cOULaneQuantile(SEXP p, SEXP width, SEXP quantile) {
    const double* x = take_probabilities(p, "p", false);
    const R_xlen_t count = XLENGTH(p);
    const int w = take_lane_width(width);
    const LaneQuantile q = take_quantile(quantile);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, count));
    double* z = REAL(out);
    const Outcome outcome = guarded([&] { lane_quantiles(w, x, count, q, z); });
    conclude(outcome, R_NilValue);
    UNPROTECT(1);
    return out;
}
