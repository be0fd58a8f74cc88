// Statistics across paths at each time and component: the mean, the
// standard deviation and quantiles of the values of many paths, as R's
// mean(), sd() and quantile(type = 7) compute them.  Plain arrays in, plain
// arrays out; nothing here knows R.
#ifndef PATHWICK_SUMMARIES_H
#define PATHWICK_SUMMARIES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pathwick {

// The values of many paths: element (t, c, p), time t of component c of path
// p, at t + times * (c + components * p).
struct PathsView {
    const double* data;
    std::ptrdiff_t times, components, paths;
};

// What to summarise, and how.
struct AcrossPaths {
    const int* rows;        // rows of the view, 0-based, in any order
    std::ptrdiff_t nRows;
    const int* components;  // components of the view, 0-based
    std::ptrdiff_t nComponents;
    const double* probs;    // quantiles' probabilities, each in [0, 1]
    std::ptrdiff_t nProbs;
    bool naRm;              // NaN (R's NA too) left out; otherwise any makes every statistic `missing`
    double missing;         // a statistic without a value: sd of fewer than 2, quantiles of none
};

// Row r + nRows * c of out, a column-major matrix of nRows * nComponents rows
// and 2 + nProbs columns, gets the mean, the sd and the quantiles across the
// paths of rows[r] and components[c].  The work comes in tasks, blocks of
// consecutive entries of rows for one component, which write disjoint parts
// of out and may run in any order, on any thread, each with a scratch of its
// own.
std::ptrdiff_t summary_tasks(const PathsView& x, const AcrossPaths& what);

struct SummaryScratch {
    std::vector<double> values, ordered, few;
    std::vector<std::ptrdiff_t> ranks, sizes, collected;
    std::vector<std::uint16_t> buckets;
};

void summarise_task(const PathsView& x, const AcrossPaths& what, std::ptrdiff_t task, SummaryScratch& scratch,
                    double* out);

}  // namespace pathwick

#endif
