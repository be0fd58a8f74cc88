// The entry points of the intervals between observations (intervals.h):
//   cOUIntervalGroups(gaps, slack): intervals of lengths gaps (positive)
//     with their slacks, grouped: list(lengths, index), the groups' mean
//     lengths in order of length and each interval's 1-based group.
//   cOUIntervalSteps(times, lengths): the paths' times one path after the
//     other, path p lengths[p] of them: list(steps, lengths, row): steps, an
//     integer for each row, 0 at a path's first, else the group of the
//     interval from the row before; lengths, the groups' mean lengths; row,
//     the 1-based row whose time is not after the one before (then steps
//     and lengths are empty), else 0.  With byRow TRUE, where most intervals
//     are groups of their own (fewer than half share one), also
//     row_lengths, each interval's group's length in order of row, and
//     row_steps, 0 at a path's first row, else the number of the interval in
//     that order: the filter then reads a transition for each row, one
//     after the other.
//   cOUTimeSlack(time, origin): the slack of each time on an axis from
//     origin, the two recycled to the longer (a length 0 gives none).
//   cOUGridVerdict(times, dt, spread): a user's grid of times (at least
//     one) in one pass, grid_verdict(): c(kind, at, regular), at 1-based.
// Scratch is allocated by R and protected: the frames hold no C++ object
// with a destructor, so a refusal may unwind them.
#include <Rinternals.h>

#include <climits>
#include <cstdint>

#include "intake.h"
#include "intervals.h"
#include "rhost.h"

using namespace pathwick;

namespace {

// The groups of `count` intervals (count >= 1): their mean lengths (a new
// vector, protected once more) and each interval's group at group, and
// with rowMeans (else nullptr) each interval's group's mean in order of row.
SEXP grouped(R_xlen_t count, const double* gaps, const double* slack, int* group, double* rowMeans = nullptr) {
    SEXP means = PROTECT(Rf_allocVector(REALSXP, count));
    SEXP orders = PROTECT(Rf_allocVector(INTSXP, 2 * count));
    int protectedCount = 2;
    const auto spareKeys = [&] {
        ++protectedCount;
        return REAL(PROTECT(Rf_allocVector(REALSXP, count)));
    };
    std::int32_t* order = reinterpret_cast<std::int32_t*>(INTEGER(orders));
    const std::int32_t groups = group_intervals(count, gaps, slack, reinterpret_cast<std::int32_t*>(group),
                                                REAL(means), spareKeys, order, order + count, rowMeans);
    SEXP out = groups == count ? means : Rf_lengthgets(means, groups);
    UNPROTECT(protectedCount);
    return PROTECT(out);
}

}  // namespace

extern "C" SEXP cOUIntervalGroups(SEXP gaps, SEXP slack) {
    if (TYPEOF(gaps) != REALSXP) refuse("gaps", "'gaps' must be a double vector");
    const R_xlen_t count = XLENGTH(gaps);
    if (count >= INT_MAX) refuse("gaps", "'gaps' holds too many intervals");
    take_doubles(slack, "slack", count);
    for (R_xlen_t k = 0; k < count; ++k)
        if (!(REAL(gaps)[k] > 0)) refuse("gaps", "'gaps' must be positive lengths");
    SEXP index = PROTECT(Rf_allocVector(INTSXP, count));
    SEXP lengths = count ? grouped(count, REAL(gaps), REAL(slack), INTEGER(index))
                         : PROTECT(Rf_allocVector(REALSXP, 0));
    const char* const names[] = {"lengths", "index"};
    const SEXP values[] = {lengths, index};
    SEXP out = named_list(names, values, 2);
    UNPROTECT(2);
    return out;
}

extern "C" SEXP cOUIntervalSteps(SEXP times, SEXP lengths, SEXP byRow) {
    if (TYPEOF(times) != REALSXP) refuse("times", "'times' must be a double vector");
    if (TYPEOF(lengths) != INTSXP) refuse("lengths", "'lengths' must be an integer vector");
    if (TYPEOF(byRow) != LGLSXP || XLENGTH(byRow) != 1 || LOGICAL(byRow)[0] == NA_LOGICAL)
        refuse("byRow", "'byRow' must be TRUE or FALSE");
    const bool rowOrder = LOGICAL(byRow)[0];
    const R_xlen_t rows = XLENGTH(times), paths = XLENGTH(lengths);
    if (rows >= INT_MAX) refuse("times", "'times' holds too many rows");
    const int* length = INTEGER(lengths);
    R_xlen_t total = 0;
    for (R_xlen_t p = 0; p < paths; ++p) {
        if (length[p] == NA_INTEGER || length[p] < 1) refuse("lengths", "'lengths' must be counts of 1 or more");
        total += length[p];
    }
    if (total != rows) refuse("lengths", "'lengths' must sum to the length of 'times'");
    const R_xlen_t room = rows - paths;
    SEXP steps = PROTECT(Rf_allocVector(INTSXP, rows));
    SEXP intervals = PROTECT(Rf_allocVector(REALSXP, 2 * room));
    double* gaps = REAL(intervals);
    const std::ptrdiff_t count = path_intervals(REAL(times), length, paths, gaps, gaps + room);
    const char* const names[] = {"steps", "lengths", "row", "row_lengths", "row_steps"};
    if (count < 0) {
        const SEXP values[] = {PROTECT(Rf_allocVector(INTSXP, 0)), PROTECT(Rf_allocVector(REALSXP, 0)),
                               PROTECT(Rf_ScalarInteger(int(-count)))};
        SEXP out = named_list(names, values, 3);
        UNPROTECT(5);
        return out;
    }
    // The groups of the intervals in order of row at the front of steps,
    // then spread over the rows (0 at each path's first) from the last row
    // down: no row is written before its group is read.
    int* step = INTEGER(steps);
    SEXP rowLengths = PROTECT(Rf_allocVector(REALSXP, rowOrder ? count : 0));
    SEXP rowSteps = PROTECT(Rf_allocVector(INTSXP, rowOrder ? rows : 0));
    SEXP means = count ? grouped(count, gaps, gaps + room, step, rowOrder ? REAL(rowLengths) : nullptr)
                       : PROTECT(Rf_allocVector(REALSXP, 0));
    R_xlen_t gap = count, row = rows;
    for (R_xlen_t p = paths - 1; p >= 0; --p) {
        row -= length[p];
        for (R_xlen_t i = row + length[p] - 1; i > row; --i) step[i] = step[--gap];
        step[row] = 0;
    }
    // Where at least half the intervals share their group, the filter reads
    // the groups' transitions, and the rows' are not kept.
    const bool byRows = rowOrder && 2 * XLENGTH(means) > count;
    if (byRows) {
        int* sequence = INTEGER(rowSteps);
        int next = 0;
        for (R_xlen_t i = 0; i < rows; ++i) sequence[i] = step[i] == 0 ? 0 : ++next;
    }
    const SEXP values[] = {steps, means, PROTECT(Rf_ScalarInteger(0)), rowLengths, rowSteps};
    SEXP out = named_list(names, values, byRows ? 5 : 3);
    UNPROTECT(6);
    return out;
}

extern "C" SEXP cOUTimeSlack(SEXP time, SEXP origin) {
    if (TYPEOF(time) != REALSXP) refuse("time", "'time' must be a double vector");
    if (TYPEOF(origin) != REALSXP) refuse("origin", "'origin' must be a double vector");
    const R_xlen_t a = XLENGTH(time), b = XLENGTH(origin);
    const R_xlen_t count = a == 0 || b == 0 ? 0 : (a > b ? a : b);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, count));
    const double *t = REAL(time), *o = REAL(origin);
    double* s = REAL(out);
    if (b == 1)
        for (R_xlen_t i = 0; i < count; ++i) s[i] = time_slack(t[i], o[0]);
    else
        for (R_xlen_t i = 0; i < count; ++i) s[i] = time_slack(t[i % a], o[i % b]);
    UNPROTECT(1);
    return out;
}

extern "C" SEXP cOUGridVerdict(SEXP times, SEXP dt, SEXP spread) {
    if (TYPEOF(times) != REALSXP || XLENGTH(times) < 1) refuse("times", "'times' must be a double vector of one or more");
    const double step = *take_doubles(dt, "dt", 1), share = *take_doubles(spread, "spread", 1);
    const GridVerdict v = grid_verdict(REAL(times), XLENGTH(times), step, share);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 3));
    REAL(out)[0] = v.kind;
    REAL(out)[1] = double(v.at) + 1;
    REAL(out)[2] = v.regular;
    UNPROTECT(1);
    return out;
}
