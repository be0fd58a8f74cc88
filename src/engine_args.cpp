/*
 * Checks the R objects handed to an entry point and turns them into the plain structs and numbers
 * the engine works with, refusing a bad one by its argument's name. A model comes as a named list,
 * read in an order that matters: the length of mu gives n, the noise settings give the columns of
 * B, and the sets of A decide what B and steps may hold. Matrix data are pointed to where R holds
 * them, so the list must outlive the model built from it, while index vectors that need rewriting
 * become new vectors in the caller's Holder. Seeds, path and stream numbers, generator kinds and
 * lane widths are taken by separate functions that do not depend on the model.
 */
#include "engine_args.h"

#include <R_ext/Random.h>
#include <R_ext/Rdynload.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "lanes.h"
#include "rhost.h"

namespace pathwick {
namespace {

// The element of the list `model` named `name`, or nullptr if it has none.
SEXP find_field(SEXP model, const char* name) {
    SEXP names = Rf_getAttrib(model, R_NamesSymbol);
    // The shorter of the two lengths bounds the search, so neither the list nor its names are read
    // past their end. Where a name occurs twice the first one wins.
    const R_xlen_t count = XLENGTH(model) < XLENGTH(names) ? XLENGTH(model) : XLENGTH(names);
    for (R_xlen_t i = 0; i < count; ++i)
        if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(model, i);
    return nullptr;
}

// The element named `name`; refused if there is none.
SEXP field(SEXP model, const char* name) {
    SEXP x = find_field(model, name);
    // Only an absent element is refused here. One that is present but NULL passes, which is how
    // rows and steps can be required and still be NULL.
    if (!x) refuse(name, "the model has no '%s'", name);
    return x;
}

// The element named `name`, or NULL if there is none.
SEXP optional_field(SEXP model, const char* name) {
    SEXP x = find_field(model, name);
    // Absent and NULL look the same to the caller, so either one selects the default.
    return x ? x : R_NilValue;
}

// A or B: n x cols, or n x cols x K, K >= 1; returns K.
int matrix_sets(SEXP x, const char* name, int n, int cols) {
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    const char* const refusal = "'%s' must be a double %d x %d matrix or %d x %d x K array";
    // The type of dim is tested before its length, as an object without dimensions gives NULL
    // here.
    if (TYPEOF(x) != REALSXP || TYPEOF(dim) != INTSXP || (XLENGTH(dim) != 2 && XLENGTH(dim) != 3))
        refuse(name, refusal, name, n, cols, n, cols);
    const Extents e = take_extents(x, name, int(XLENGTH(dim)));
    if (e.rows != n || e.cols != cols || e.layers < 1) refuse(name, refusal, name, n, cols, n, cols);
    return e.layers;
}

// The driving noises: NULL (n), or a count from 1, n but for shared noise.
int take_noises(SEXP noises, int n, Noise noise) {
    if (Rf_isNull(noises)) return n;
    const int m = take_count(noises, "noises", 1);
    // Shared noise lets B be rectangular: with n = 3 and noises = 5, B must be 3 x 5.
    // Per-component noise keeps it square.
    if (m != n && noise != Noise::shared)
        refuse("noises", "'noises' must be n (%d) for per-component noise, not %d", n, m);
    return m;
}

// The start: x0 a double vector of n, or an n x P matrix (path p starts at
// column p); returns P, 0 for a vector.
int take_start(SEXP x0, int n, const double** at) {
    SEXP dim = Rf_getAttrib(x0, R_DimSymbol);
    if (TYPEOF(x0) == REALSXP && TYPEOF(dim) == INTSXP && XLENGTH(dim) == 2) {
        const Extents e = take_extents(x0, "x0", 2);
        if (e.rows != n || e.cols < 1) refuse("x0", "'x0' must be a double vector of %d or a %d x P matrix", n, n);
        *at = REAL(x0);
        // A matrix of one column returns 1 and so stays distinct from a plain vector, which
        // returns 0.
        return e.cols;
    }
    *at = take_doubles(x0, "x0", n);
    return 0;
}

double scalar(SEXP x, const char* name) { return *take_doubles(x, name, 1); }

// Gives the rows to keep, still 1-based and in the caller's own vector; a null pointer stands for
// all nTimes of them. The order is strict, so c(2, 2) is refused, and the last element is the
// largest, which take_engine_model() relies on.
KeptRows kept_rows(SEXP rows, int nTimes) {
    if (Rf_isNull(rows)) return {nullptr, nTimes};
    const char* const refusal = "'rows' must be NULL or increasing integer rows from 1 to nTimes (%d)";
    if (TYPEOF(rows) != INTSXP || XLENGTH(rows) < 1 || XLENGTH(rows) > nTimes) refuse("rows", refusal, nTimes);
    const int* r = INTEGER(rows);
    const int count = int(XLENGTH(rows));
    // NA_INTEGER is INT_MIN, below 1.
    for (int i = 0; i < count; ++i)
        if (r[i] < 1 || r[i] > nTimes || (i > 0 && r[i] <= r[i - 1])) refuse("rows", refusal, nTimes);
    return {r, count};
}

Noise take_noise(SEXP noise) {
    if (TYPEOF(noise) == STRSXP && XLENGTH(noise) == 1 && STRING_ELT(noise, 0) != NA_STRING) {
        const char* s = CHAR(STRING_ELT(noise, 0));
        if (std::strcmp(s, "per-component") == 0) return Noise::per_component;
        if (std::strcmp(s, "shared") == 0) return Noise::shared;
    }
    // No value is returned after this, so refuse() must not come back.
    refuse("noise", "'noise' must be \"per-component\" or \"shared\"");
}

// The steps' sets, 0-based, in a vector of the holder's; nullptr for NULL,
// which needs a single set.
const int* step_sets(SEXP steps, int nTimes, int sets, Holder& holder) {
    // Without steps there is nothing to choose between several sets, so NULL is accepted only for
    // one.
    if (Rf_isNull(steps)) {
        if (sets != 1) refuse("steps", "'steps' must say which of the %d sets of 'A' and 'B' each step uses", sets);
        return nullptr;
    }
    // There is one entry per step between rows, so nTimes = 1 needs an empty vector or NULL.
    if (TYPEOF(steps) != INTSXP || XLENGTH(steps) != R_xlen_t(nTimes) - 1)
        refuse("steps", "'steps' must be NULL or nTimes - 1 (%d) integers from 1 to %d", nTimes - 1, sets);
    const int* s = INTEGER(steps);
    int* sets0 = INTEGER(holder.keep(Rf_allocVector(INTSXP, XLENGTH(steps))));
    for (R_xlen_t i = 0; i < XLENGTH(steps); ++i) {
        if (s[i] < 1 || s[i] > sets)
            refuse("steps", "'steps' must be NULL or nTimes - 1 (%d) integers from 1 to %d", nTimes - 1, sets);
        // With two sets and nTimes = 4, c(1, 2, 2) becomes 0, 1, 1. The caller's vector is left as
        // it was. NA_INTEGER is below 1 and has been refused by now.
        sets0[i] = s[i] - 1;
    }
    return sets0;
}

struct Kind {
    const char* name;
    int code;
};

// R's names of its normal and sample kinds, with R's codes for them.
constexpr Kind kNormalKinds[] = {
    {"Buggy Kinderman-Ramage", BUGGY_KINDERMAN_RAMAGE}, {"Ahrens-Dieter", AHRENS_DIETER},
    {"Box-Muller", BOX_MULLER}, {"user-supplied", USER_NORM}, {"Inversion", INVERSION},
    {"Kinderman-Ramage", KINDERMAN_RAMAGE}};
constexpr Kind kSampleKinds[] = {{"Rounding", ROUNDING}, {"Rejection", REJECTION}};

// Looks up element i of names by exact match and returns R's code, or -1 for NA or a name not in
// the table. R's codes start at 0, so -1 cannot be mistaken for one. The caller must have checked
// that names is a character vector with an element i.
template <std::size_t N>
int kind_code(SEXP names, R_xlen_t i, const Kind (&kinds)[N]) {
    const SEXP name = STRING_ELT(names, i);
    if (name != NA_STRING)
        for (const Kind& k : kinds)
            if (std::strcmp(CHAR(name), k.name) == 0) return k.code;
    return -1;
}

// For the tests: the components of one path's row run side by side
// (OUModel::componentWidth); NULL, the widest.
int take_component_width(SEXP width) {
    if (Rf_isNull(width)) return 0;
    if (TYPEOF(width) != INTSXP || XLENGTH(width) != 1) refuse("component_width", "'component_width' must be a single integer");
    const int w = INTEGER(width)[0];
    if (w != 2 && w != 4 && w != 8) refuse("component_width", "'component_width' must be 2, 4 or 8, not %d", w);
    // Width 2 is accepted whatever lane_width() says; only 4 and 8 depend on the machine.
    if (w > 2 && w > lane_width())
        refuse("component_width", "'component_width' %d exceeds this machine's widest, %d", w, lane_width());
    return w;
}

}  // namespace

EngineModel take_engine_model(SEXP model, Holder& holder) {
    // find_field() reads the names as strings without checking, so their type is settled here
    // first.
    if (TYPEOF(model) != VECSXP || TYPEOF(Rf_getAttrib(model, R_NamesSymbol)) != STRSXP)
        refuse("model", "'model' must be a named list");
    SEXP mu = field(model, "mu");
    // The length is bounded before it is narrowed to int on the next line.
    if (TYPEOF(mu) != REALSXP || XLENGTH(mu) > INT_MAX) refuse("mu", "'mu' must be a double vector");
    const int n = int(XLENGTH(mu));
    EngineModel e;
    OUModel& m = e.model;
    m.n = n;
    m.mu = REAL(mu);
    e.noise = take_noise(field(model, "noise"));
    m.noises = take_noises(optional_field(model, "noises"), n, e.noise);
    const int sets = matrix_sets(field(model, "A"), "A", n, n);
    if (matrix_sets(field(model, "B"), "B", n, m.noises) != sets)
        refuse("B", "'B' must have as many sets as 'A' (%d)", sets);
    m.A = {REAL(field(model, "A")), n};
    m.B = {REAL(field(model, "B")), n};
    // Sets lie one after another, so these are the distances in doubles from one set to the next:
    // with n = 3 and 5 noises, 9 for A and 15 for B. Widening before the product matters, as n =
    // 50000 gives 2.5e9, more than an int holds.
    m.setStride = std::ptrdiff_t(n) * n;
    m.noiseSetStride = std::ptrdiff_t(n) * m.noises;
    e.starts = take_start(field(model, "x0"), n, &m.x0);
    SEXP first = optional_field(model, "x0_first");
    e.firstStart = Rf_isNull(first) ? 1 : take_count(first, "x0_first", 1);
    SEXP factor = optional_field(model, "start_factor");
    if (!Rf_isNull(factor)) {
        // An n x n x 1 array passes as well as a matrix; more than one layer is refused.
        if (matrix_sets(factor, "start_factor", n, n) != 1)
            refuse("start_factor", "'start_factor' must be a double %d x %d matrix", n, n);
        m.startFactor = {REAL(factor), n};
    }
    m.componentWidth = take_component_width(optional_field(model, "component_width"));
    m.noise_scale = scalar(field(model, "noise_scale"), "noise_scale");
    m.drift_scale = scalar(field(model, "drift_scale"), "drift_scale");
    const int nTimes = take_count(field(model, "nTimes"), "nTimes", 1);
    e.kept = kept_rows(field(model, "rows"), nTimes);
    // A path need run no further than its last kept row: with nTimes = 1000 and rows c(10, 200)
    // this is 200, and the cost below is reckoned from that. It must be read while the rows are
    // still 1-based, when the last row's number is also the count of rows to run.
    e.rows = e.kept.rows ? e.kept.rows[e.kept.count - 1] : nTimes;
    // The length of steps is checked against nTimes, even where the kept rows end earlier.
    m.steps = step_sets(field(model, "steps"), nTimes, sets, holder);
    e.cost = path_cost(n, m.noises, e.noise, e.rows, m.startFactor.data != nullptr);
    // The engine's RowSink takes 0-based rows.
    if (e.kept.rows) {
        // The shift goes into a new vector, since kept.rows still points into the caller's: c(2,
        // 5) becomes 1, 4.
        int* rows0 = INTEGER(holder.keep(Rf_allocVector(INTSXP, e.kept.count)));
        for (int i = 0; i < e.kept.count; ++i) rows0[i] = e.kept.rows[i] - 1;
        e.kept.rows = rows0;
    }
    return e;
}

std::uint32_t take_seed(SEXP seed) {
    // A seed of the wrong type or length leaves this NA in place. The test below is written so
    // that NaN fails it, and one refusal covers these cases too.
    double v = NA_REAL;
    if ((TYPEOF(seed) == INTSXP || TYPEOF(seed) == REALSXP) && XLENGTH(seed) == 1)
        v = TYPEOF(seed) == INTSXP ? (INTEGER(seed)[0] == NA_INTEGER ? NA_REAL : INTEGER(seed)[0]) : REAL(seed)[0];
    if (!(std::fabs(v) <= INT_MAX && v == std::trunc(v)))
        refuse("seed", "'seed' must be a whole number from -2147483647 to 2147483647");
    // Converting a negative double straight to unsigned is undefined, so it goes through the
    // signed type, where it wraps: -1 becomes 4294967295.
    return std::uint32_t(std::int32_t(v));
}

PathNumbers take_which(SEXP which) {
    const char* const refusal = "'which' must be an integer vector of path numbers from 1";
    const Indices paths = take_indices(which, "which", INT_MAX, refusal);
    // Repeats may make the vector longer than an int can count, even though each number fits, so
    // the count is checked before it is narrowed.
    if (paths.count > INT_MAX) refuse("which", refusal);
    return {paths.at, int(paths.count)};
}

// Doubles are used in place, so the result points into which and is valid only as long as that is;
// integers are converted into a vector of the holder's.
StreamNumbers take_stream_numbers(SEXP which, const char* name, Holder& holder) {
    if (TYPEOF(which) != INTSXP && TYPEOF(which) != REALSXP)
        refuse(name, "'%s' must be stream numbers, whole numbers from 0 to 2^53", name);
    const R_xlen_t count = XLENGTH(which);
    const double* p;
    if (TYPEOF(which) == REALSXP) {
        p = REAL(which);
    } else {
        double* d = REAL(holder.keep(Rf_allocVector(REALSXP, count)));
        for (R_xlen_t k = 0; k < count; ++k) d[k] = INTEGER(which)[k] == NA_INTEGER ? NA_REAL : INTEGER(which)[k];
        p = d;
    }
    constexpr double kLast = 9007199254740992.0;  // 2^53: every whole number below is a double
    // The condition is negated as a whole so that NA and NaN, for which comparisons are false, are
    // refused.
    for (R_xlen_t k = 0; k < count; ++k)
        if (!(p[k] >= 0 && p[k] <= kLast && p[k] == std::trunc(p[k])))
            refuse(name, "'%s' must be stream numbers, whole numbers from 0 to 2^53", name);
    return {p, count};
}

const char* const kFastKind = "fast";

namespace {

// Reads only the first element, so the caller must have checked for a character vector that has
// one.
bool names_fast(SEXP kinds) {
    return STRING_ELT(kinds, 0) != NA_STRING && std::strcmp(CHAR(STRING_ELT(kinds, 0)), kFastKind) == 0;
}

}  // namespace

StreamNormals take_stream_normals(SEXP normals) {
    const char* const refusal = "'normals' must be a normal kind and a sample kind as RNGkind() names them";
    if (TYPEOF(normals) != STRSXP || XLENGTH(normals) != 2) refuse("normals", refusal);
    // This comes before the lookups because "fast" is not among R's kinds and kind_code() would
    // give -1 for it. The second string is not examined in this case.
    if (names_fast(normals)) return {StreamNormals::fast, 0};
    const int normal = kind_code(normals, 0, kNormalKinds);
    const int sample = kind_code(normals, 1, kSampleKinds);
    if (normal < 0 || sample < 0) refuse("normals", refusal);
    // R checks this when the kind is chosen; norm_rand() then calls the
    // function without a check.
    if (normal == USER_NORM && !R_FindSymbol("user_norm_rand", "", nullptr))
        refuse("normals", "'normals': the normal kind \"user-supplied\" needs a user_norm_rand loaded");
    // R packs its three kinds into one integer this way, as in the first element of .Random.seed:
    // Inversion with Rejection gives 7 + 400 + 10000 = 10407.
    const int code = LECUYER_CMRG + 100 * normal + 10000 * sample;
    if (normal == INVERSION) return {StreamNormals::inversion, code};
    if (normal == BOX_MULLER) return {StreamNormals::box_muller, code};
    return {StreamNormals::r_generator, code};
}

// Answers whether R's current kinds are Inversion on one of R's own uniform generators. An NA or
// unknown normal kind gives false; only a wrong type or length is refused.
bool take_r_inversion(SEXP kinds) {
    if (TYPEOF(kinds) != STRSXP || XLENGTH(kinds) != 2)
        refuse("normals", "'normals' must be a uniform kind and a normal kind as RNGkind() names them");
    // A user's uniforms are taken as they come, and may fall outside (0, 1).
    const SEXP uniform = STRING_ELT(kinds, 0);
    return uniform != NA_STRING && std::strcmp(CHAR(uniform), "user-supplied") != 0 &&
           kind_code(kinds, 1, kNormalKinds) == INVERSION;
}

// Accepts just the three sources named in the refusal. Other normal kinds of R, such as
// "Ahrens-Dieter", are found in the table but refused all the same.
StreamNormals::Source take_computed_kind(SEXP kind) {
    if (TYPEOF(kind) == STRSXP && XLENGTH(kind) == 1) {
        const int normal = kind_code(kind, 0, kNormalKinds);
        if (normal == INVERSION) return StreamNormals::inversion;
        if (normal == BOX_MULLER) return StreamNormals::box_muller;
        if (names_fast(kind)) return StreamNormals::fast;
    }
    refuse("kind", "'kind' must be \"Inversion\", \"Box-Muller\" or \"fast\"");
}

SEXP take_progress(SEXP progress) {
    if (!Rf_isNull(progress) && !Rf_isFunction(progress)) refuse("progress", "'progress' must be NULL or a function");
    return progress;
}

int take_lane_width(SEXP width) {
    if (TYPEOF(width) != INTSXP || XLENGTH(width) != 1) refuse("width", "'width' must be a single integer");
    const int w = INTEGER(width)[0];
    if (w != 1 && w != 2 && w != 4 && w != 8) refuse("width", "'width' must be 1, 2, 4 or 8, not %d", w);
    // Unlike take_component_width(), this holds width 2 to the machine's limit as well.
    if (w > lane_width()) refuse("width", "'width' %d exceeds this machine's widest, %d", w, lane_width());
    return w;
}

}  // namespace pathwick
