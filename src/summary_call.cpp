// cOUSummary(x, rows, components, probs, naRm): the mean, sd and quantiles
// across the paths of the double array x (times x components x paths) at
// the rows and components given (1-based integer vectors), as a matrix of
// length(rows) * length(components) rows, the rows varying fastest, and
// 2 + length(probs) columns.  naRm (TRUE or FALSE) leaves NA and NaN out;
// otherwise a time and component with any has NA throughout.  It reads x
// in place; the statistics live in summaries.cpp.  summary.ou_paths()
// checks what the user gave; what comes here otherwise is refused, tersely.
#include <Rinternals.h>

#include <climits>
#include <vector>

#include "rhost.h"
#include "summaries.h"

namespace {

bool indices_within(SEXP index, int extent) {
    if (TYPEOF(index) != INTSXP) return false;
    const int* at = INTEGER(index);
    for (R_xlen_t k = 0; k < XLENGTH(index); ++k)
        if (at[k] < 1 || at[k] > extent) return false;
    return true;
}

bool probabilities(SEXP probs) {
    if (TYPEOF(probs) != REALSXP) return false;
    for (R_xlen_t k = 0; k < XLENGTH(probs); ++k) {
        const double p = REAL(probs)[k];
        if (!(p >= 0 && p <= 1)) return false;
    }
    return true;
}

}  // namespace

extern "C" SEXP cOUSummary(SEXP x, SEXP rows, SEXP components, SEXP probs, SEXP naRm) {
    using namespace pathwick;
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (TYPEOF(x) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 3)
        Rf_error("'x' must be a double array of 3 dimensions");
    const PathsView view{REAL(x), INTEGER(dim)[0], INTEGER(dim)[1], INTEGER(dim)[2]};
    if (double(view.times) * view.components * view.paths != double(XLENGTH(x)))
        Rf_error("'x' must have as many elements as its dimensions say");
    if (!indices_within(rows, int(view.times))) Rf_error("'rows' must be row numbers of 'x'");
    if (!indices_within(components, int(view.components))) Rf_error("'components' must be components of 'x'");
    if (!probabilities(probs)) Rf_error("'probs' must be probabilities from 0 to 1");
    if (TYPEOF(naRm) != LGLSXP || XLENGTH(naRm) != 1 || LOGICAL(naRm)[0] == NA_LOGICAL)
        Rf_error("'naRm' must be TRUE or FALSE");
    const R_xlen_t nRows = XLENGTH(rows), nComponents = XLENGTH(components), nProbs = XLENGTH(probs);
    if (double(nRows) * nComponents > INT_MAX || nProbs > INT_MAX - 2)
        Rf_error("the summary would have more rows or columns than a matrix can");

    SEXP token = PROTECT(R_MakeUnwindCont());
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, int(nRows * nComponents), int(2 + nProbs)));
    const RCaller caller(token);
    const Outcome outcome = guarded([&] {
        // The engine's indices are 0-based.
        std::vector<int> rows0(INTEGER(rows), INTEGER(rows) + nRows);
        std::vector<int> components0(INTEGER(components), INTEGER(components) + nComponents);
        for (int& r : rows0) --r;
        for (int& c : components0) --c;
        const AcrossPaths what{rows0.data(), nRows, components0.data(), nComponents, REAL(probs), nProbs,
                               LOGICAL(naRm)[0] == TRUE, NA_REAL};
        SummaryScratch scratch;
        for (std::ptrdiff_t task = 0; task < summary_tasks(view, what); ++task) {
            caller.check_interrupt();
            summarise_task(view, what, task, scratch, REAL(out));
        }
    });
    UNPROTECT(2);
    conclude(outcome, token);
    return out;
}
