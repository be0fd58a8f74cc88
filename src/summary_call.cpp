// cOUSummary(x, rows, components, probs, naRm, threads): the mean, sd and quantiles
// across the paths of the double array x (times x components x paths) at
// the rows and components given (1-based integer vectors), as a matrix of
// length(rows) * length(components) rows, the rows varying fastest, and
// 2 + length(probs) columns.  naRm (TRUE or FALSE) leaves NA and NaN out;
// otherwise a time and component with any has NA throughout.  It reads x
// in place, on up to `threads` threads (the result is the same on any
// number); the statistics live in summaries.cpp.  summary.ou_paths()
// checks what the user gave; what comes here otherwise is refused, tersely.
#include <Rinternals.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <vector>

#include "args.h"
#include "rhost.h"
#include "summaries.h"
#include "threads.h"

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

extern "C" SEXP cOUSummary(SEXP x, SEXP rows, SEXP components, SEXP probs, SEXP naRm, SEXP threads) {
    using namespace pathwick;
    SEXP dim = Rf_getAttrib(x, R_DimSymbol);
    if (TYPEOF(x) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 3)
        refuse("x", "'x' must be a double array of 3 dimensions");
    const PathsView view{REAL(x), INTEGER(dim)[0], INTEGER(dim)[1], INTEGER(dim)[2]};
    if (double(view.times) * view.components * view.paths != double(XLENGTH(x)))
        refuse("x", "'x' must have as many elements as its dimensions say");
    if (!indices_within(rows, int(view.times))) refuse("rows", "'rows' must be row numbers of 'x'");
    if (!indices_within(components, int(view.components))) refuse("components", "'components' must be components of 'x'");
    if (!probabilities(probs)) refuse("probs", "'probs' must be probabilities from 0 to 1");
    if (TYPEOF(naRm) != LGLSXP || XLENGTH(naRm) != 1 || LOGICAL(naRm)[0] == NA_LOGICAL)
        refuse("naRm", "'naRm' must be TRUE or FALSE");
    const int workers = take_count(threads, "threads", 1);
    const R_xlen_t nRows = XLENGTH(rows), nComponents = XLENGTH(components), nProbs = XLENGTH(probs);
    if (double(nRows) * nComponents > INT_MAX || nProbs > INT_MAX - 2)
        refuse("x", "the summary would have more rows or columns than a matrix can");

    SEXP token = PROTECT(R_MakeUnwindCont());
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, int(nRows * nComponents), int(2 + nProbs)));
    // The workers see plain pointers only, taken here on R's main thread.
    double* const result = REAL(out);
    const int* const rowNumbers = INTEGER(rows);
    const int* const componentNumbers = INTEGER(components);
    const double* const p = REAL(probs);
    const bool leaveOut = LOGICAL(naRm)[0] == TRUE;
    const RCaller caller(token);
    const Outcome outcome = guarded([&] {
        // The engine's indices are 0-based.
        std::vector<int> rows0(rowNumbers, rowNumbers + nRows);
        std::vector<int> components0(componentNumbers, componentNumbers + nComponents);
        for (int& r : rows0) --r;
        for (int& c : components0) --c;
        const AcrossPaths what{rows0.data(), nRows, components0.data(), nComponents, p, nProbs, leaveOut, NA_REAL};
        const std::ptrdiff_t tasks = summary_tasks(view, what);
        if (tasks > INT_MAX) throw std::length_error("more tasks than the threads take");
        const double workPerTask = double(view.paths) * nComponents * nRows / double(std::max<std::ptrdiff_t>(tasks, 1));
        run_on_threads(int(tasks), workers, [&](int first, int last, WorkerPoll& poll) {
            SummaryScratch scratch;
            for (int task = first; task < last; ++task) {
                summarise_task(view, what, task, scratch, result);
                poll.path_done(workPerTask);
            }
        }, [&](double) { caller.check_interrupt(); });
    });
    UNPROTECT(2);
    conclude(outcome, token);
    return out;
}
