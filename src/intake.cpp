/*
 * Each argument is tested by type and shape first, then by value, and comes back as plain C++
 * numbers or pointers. The pointers lead into the R vector itself, so they hold only while that
 * object is kept alive. The matrix checks build on one another: take_drift_and_noise() calls
 * take_square(), which calls take_extents() before it reads an entry. A failed check ends in
 * refuse(), which does not return, so later lines rely on what was tested.
 */
#include "intake.h"

#include <climits>
#include <cmath>

#include "rhost.h"

namespace pathwick {

// A wrong type or a length other than 1 leaves v at NA_REAL, as an NA element does, so one test
// refuses them all.
int take_count(SEXP x, const char* name, int lowest) {
    double v = NA_REAL;
    const int type = TYPEOF(x);
    if ((type == LGLSXP || type == INTSXP || type == REALSXP || type == RAWSXP) && XLENGTH(x) == 1) {
        switch (type) {
            case LGLSXP: v = LOGICAL(x)[0] == NA_LOGICAL ? NA_REAL : LOGICAL(x)[0]; break;
            case INTSXP: v = INTEGER(x)[0] == NA_INTEGER ? NA_REAL : INTEGER(x)[0]; break;
            case REALSXP: v = REAL(x)[0]; break;
            case RAWSXP: v = RAW(x)[0]; break;
            default: break;
        }
    }
    // Negated because NaN fails every comparison. With lowest 1, 3.0 passes, while 0 and 2.5 (its
    // trunc is 2) are refused.
    if (!(v >= lowest && v <= INT_MAX && v == std::trunc(v)))
        refuse(name, "'%s' must be a whole number from %d to 2147483647", name, lowest);
    return int(v);
}

const double* take_doubles(SEXP x, const char* name, R_xlen_t length) {
    if (TYPEOF(x) != REALSXP || XLENGTH(x) != length)
        refuse(name, "'%s' must be a double vector of length %lld", name, (long long)length);
    return REAL(x);
}

Extents take_extents(SEXP x, const char* name, int rank) {
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != rank)
        refuse(name, rank == 2 ? "'%s' must be a matrix" : "'%s' must be an array of %d dimensions", name, rank);
    const int* d = INTEGER(dim);
    // The test below multiplies the extents as doubles, since 65536 x 65536 would overflow an int.
    const Extents e{d[0], d[1], rank == 3 ? d[2] : 1};
    // NA_INTEGER is negative.
    if (e.rows < 0 || e.cols < 0 || e.layers < 0 || double(e.rows) * e.cols * e.layers != double(XLENGTH(x)))
        refuse(name, "'%s' has a dim attribute that does not fit its length (%lld)", name, (long long)XLENGTH(x));
    return e;
}

Extents take_double_matrix(SEXP x, const char* name) {
    if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x)) refuse(name, "'%s' must be a double matrix", name);
    return take_extents(x, name, 2);
}

int take_square(SEXP x, const char* name) {
    if (TYPEOF(x) != REALSXP || !Rf_isMatrix(x)) refuse(name, "'%s' must be a square double matrix", name);
    const Extents e = take_extents(x, name, 2);
    if (e.rows != e.cols) refuse(name, "'%s' must be a square double matrix", name);
    const double* v = REAL(x);
    const R_xlen_t count = XLENGTH(x);
    for (R_xlen_t k = 0; k < count; ++k)
        if (!std::isfinite(v[k])) refuse(name, "'%s' must be finite", name);
    return e.rows;
}

Indices take_indices(SEXP x, const char* name, int extent, const char* refusal) {
    if (TYPEOF(x) != INTSXP) refuse(name, "%s", refusal);
    // The indices stay 1-based. With extent 0 only an empty vector passes.
    const int* at = INTEGER(x);
    const R_xlen_t count = XLENGTH(x);
    for (R_xlen_t k = 0; k < count; ++k)
        if (at[k] < 1 || at[k] > extent) refuse(name, "%s", refusal);  // NA_INTEGER too
    return {at, count};
}

const double* take_probabilities(SEXP x, const char* name, bool zero) {
    const char* const refusal = zero ? "'%s' must be probabilities from 0 to 1" : "'%s' must lie in (0, 1]";
    if (TYPEOF(x) != REALSXP) refuse(name, refusal, name);
    const double* p = REAL(x);
    const R_xlen_t count = XLENGTH(x);
    for (R_xlen_t k = 0; k < count; ++k)
        if (!((zero ? p[k] >= 0 : p[k] > 0) && p[k] <= 1)) refuse(name, refusal, name);  // NaN too
    return p;
}

R_xlen_t take_result_extents(const char* name, double rows, double cols, double layers) {
    // Tested as a double before the cast to R_xlen_t, which would be undefined for a value out of
    // range.
    const double length = rows * cols * layers;
    if (rows > INT_MAX || cols > INT_MAX || layers > INT_MAX || length > double(R_XLEN_T_MAX))
        refuse(name, "'%s': the result, %.0f x %.0f x %.0f doubles, is larger than R can hold", name, rows, cols,
               layers);
    return R_xlen_t(length);
}

int take_drift_and_noise(SEXP A, SEXP Q) {
    const int n = take_square(A, "A");
    if (take_square(Q, "Q") != n) refuse("Q", "'Q' must be of the size of 'A'");
    // Each entry below the diagonal must equal its mirror exactly, with no tolerance. Storage is
    // by column: with n = 3, c = 0 and r = 2 compare q[2] with q[6].
    const double* q = REAL(Q);
    for (int c = 0; c < n; ++c)
        for (int r = c + 1; r < n; ++r)
            if (q[r + std::ptrdiff_t(c) * n] != q[c + std::ptrdiff_t(r) * n]) refuse("Q", "'Q' must be symmetric");
    return n;
}

const double* take_intervals(SEXP x, const char* name) {
    if (TYPEOF(x) != REALSXP) refuse(name, "'%s' must be a double vector", name);
    // Zero passes; NaN fails the first test below and Inf the second.
    const double* dt = REAL(x);
    const R_xlen_t count = XLENGTH(x);
    for (R_xlen_t k = 0; k < count; ++k)
        if (!(dt[k] >= 0) || !std::isfinite(dt[k])) refuse(name, "'%s' must be finite and not negative", name);
    return dt;
}

void refuse_overflowed_transition(const double* intervals, R_xlen_t count) {
    // With a count of 0 the message reports an interval of 0.
    double longest = 0;
    for (R_xlen_t k = 0; k < count; ++k) longest = intervals[k] > longest ? intervals[k] : longest;
    refuse("A", "'A': the transition over an interval of %g grows beyond the range of doubles", longest);
}

}  // namespace pathwick
