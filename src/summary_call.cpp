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

#include "intake.h"
#include "rhost.h"
#include "summaries.h"
#include "threads.h"

extern "C" SEXP cOUSummary(SEXP x, SEXP rows, SEXP components, SEXP probs, SEXP naRm, SEXP threads) {
    using namespace pathwick;
    if (TYPEOF(x) != REALSXP) refuse("x", "'x' must be a double array of 3 dimensions");
    const Extents e = take_extents(x, "x", 3);
    // Read only: a result whose attributes R set after the engine wrote it
    // may be a wrapper around values it shares, and REAL() would copy them
    // all, on this thread, the first time.
    const PathsView view{REAL_RO(x), e.rows, e.cols, e.layers};
    const Indices rowNumbers = take_indices(rows, "rows", e.rows, "'rows' must be row numbers of 'x'");
    const Indices componentNumbers = take_indices(components, "components", e.cols, "'components' must be components of 'x'");
    const double* const p = take_probabilities(probs, "probs", true);
    if (TYPEOF(naRm) != LGLSXP || XLENGTH(naRm) != 1 || LOGICAL(naRm)[0] == NA_LOGICAL)
        refuse("naRm", "'naRm' must be TRUE or FALSE");
    const int workers = take_count(threads, "threads", 1);
    const R_xlen_t nRows = rowNumbers.count, nComponents = componentNumbers.count, nProbs = XLENGTH(probs);
    take_result_extents("x", double(nRows) * nComponents, 2 + double(nProbs));

    SEXP token = PROTECT(R_MakeUnwindCont());
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, int(nRows * nComponents), int(2 + nProbs)));
    // The workers see plain pointers only, taken here on R's main thread.
    double* const result = REAL(out);
    const bool leaveOut = LOGICAL(naRm)[0] == TRUE;
    const RCaller caller(token);
    const Outcome outcome = guarded([&] {
        // The engine's indices are 0-based.
        std::vector<int> rows0(rowNumbers.at, rowNumbers.at + nRows);
        std::vector<int> components0(componentNumbers.at, componentNumbers.at + nComponents);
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
