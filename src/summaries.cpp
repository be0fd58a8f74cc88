// The statistics of summaries.h.  Each follows R's own arithmetic, so that
// the results agree with R's to the last bits or nearly:
//  - mean: a long double sum divided by the count, then, if finite, the mean
//    of the residuals added (summary.c);
//  - sd: the square root of the sum of squared deviations from that mean,
//    rounded to double, over count - 1, all in long double (cov.c);
//  - quantile, type 7: with index = 1 + (count - 1) p, lo = floor(index) and
//    hi = ceiling(index), the order statistic x[lo], moved towards x[hi] by
//    h = index - lo when index > lo and x[hi] differs (quantile.default).
// The order statistics are found by selection, not by sorting: std::
// nth_element at the middle rank wanted, then again in each part for the
// ranks on either side of it.  The sums are in long double, as R's.
#include "summaries.h"

#include <algorithm>
#include <cmath>

#include "rounding.h"

namespace pathwick {
namespace {

// Rows a task takes: the values of consecutive rows of one path lie side by
// side, so that a task reads whole cache lines as it walks the paths.
constexpr std::ptrdiff_t kRowsPerTask = 16;

std::ptrdiff_t row_blocks(const AcrossPaths& what) { return (what.nRows + kRowsPerTask - 1) / kRowsPerTask; }

// The sum of f(v[k]) in long double, as four interleaved partial sums: a
// single chain of dependent additions would leave the adder idle most of the
// time.  The order of the additions differs from R's, which adds one after
// the other, by a relative 1e-19 or so, below what the double kept resolves.
template <class F>
long double sum_of(const double* v, std::ptrdiff_t count, F f) {
    long double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::ptrdiff_t k = 0;
    for (; k + 4 <= count; k += 4) {
        s0 += f(v[k]);
        s1 += f(v[k + 1]);
        s2 += f(v[k + 2]);
        s3 += f(v[k + 3]);
    }
    for (; k < count; ++k) s0 += f(v[k]);
    return (s0 + s1) + (s2 + s3);
}

double mean_of(const double* v, std::ptrdiff_t count) {
    long double s = sum_of(v, count, [](double x) { return static_cast<long double>(x); }) / count;
    if (std::isfinite(double(s))) s += sum_of(v, count, [s](double x) { return x - s; }) / count;
    return double(s);
}

double sd_of(const double* v, std::ptrdiff_t count, double mean, double missing) {
    if (count < 2) return missing;
    const long double m = mean;
    const long double s = sum_of(v, count, [m](double x) {
        const long double d = x - m;
        return d * d;
    });
    return std::sqrt(double(s / (count - 1)));
}

// The quantile's index, 1-based as R's, for count > 0.
double quantile_index(std::ptrdiff_t count, double p) { return 1 + rounded(double(count - 1) * p); }

// Puts the order statistics of ranks [first, last) (0-based, increasing,
// within [lo, hi)) of v in their places, and v[lo, hi) around them in order.
void select_ranks(double* v, std::ptrdiff_t lo, std::ptrdiff_t hi, const std::ptrdiff_t* first,
                  const std::ptrdiff_t* last) {
    while (first != last) {
        const std::ptrdiff_t* middle = first + (last - first) / 2;
        std::nth_element(v + lo, v + *middle, v + hi);
        select_ranks(v, *middle + 1, hi, middle + 1, last);
        hi = *middle;
        last = middle;
    }
}

// The statistics of the count values v, which it reorders, into out[0],
// out[stride], ...
void statistics(double* v, std::ptrdiff_t count, const AcrossPaths& what, std::vector<std::ptrdiff_t>& ranks,
                double* out, std::ptrdiff_t stride) {
    const double mean = mean_of(v, count);
    out[0] = mean;
    out[stride] = sd_of(v, count, mean, what.missing);
    double* q = out + 2 * stride;
    if (count == 0) {
        for (std::ptrdiff_t s = 0; s < what.nProbs; ++s) q[s * stride] = what.missing;
        return;
    }
    // Only the lower order statistic of each quantile is selected; the next
    // one up, where it is needed, is the least of the values between it and
    // the next rank selected, which the selection has put in between.
    ranks.clear();
    for (std::ptrdiff_t s = 0; s < what.nProbs; ++s)
        ranks.push_back(std::ptrdiff_t(std::floor(quantile_index(count, what.probs[s]))) - 1);
    std::sort(ranks.begin(), ranks.end());
    ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
    select_ranks(v, 0, count, ranks.data(), ranks.data() + ranks.size());
    for (std::ptrdiff_t s = 0; s < what.nProbs; ++s) {
        const double index = quantile_index(count, what.probs[s]);
        const double lo = std::floor(index);
        const std::ptrdiff_t at = std::ptrdiff_t(lo) - 1;
        double value = v[at];
        if (index > lo) {
            const auto next = std::upper_bound(ranks.begin(), ranks.end(), at);
            const std::ptrdiff_t end = next == ranks.end() ? count : *next + 1;
            const double above = *std::min_element(v + at + 1, v + end);
            if (above != value) {
                const double h = index - lo;
                value = rounded((1 - h) * value) + rounded(h * above);
            }
        }
        q[s * stride] = value;
    }
}

}  // namespace

std::ptrdiff_t summary_tasks(const AcrossPaths& what) { return row_blocks(what) * what.nComponents; }

void summarise_task(const PathsView& x, const AcrossPaths& what, std::ptrdiff_t task, SummaryScratch& scratch,
                    double* out) {
    const std::ptrdiff_t component = task / row_blocks(what);
    const std::ptrdiff_t first = task % row_blocks(what) * kRowsPerTask;
    const std::ptrdiff_t block = std::min(kRowsPerTask, what.nRows - first);
    const std::ptrdiff_t paths = x.paths;
    scratch.values.resize(std::size_t(block * paths));
    scratch.counts.assign(std::size_t(block), 0);
    double* values = scratch.values.data();
    std::ptrdiff_t* counts = scratch.counts.data();
    const int* rows = what.rows + first;
    const double* column = x.data + x.times * what.components[component];
    const std::ptrdiff_t pathStride = x.times * x.components;
    // Value p of row b goes to values[b * paths + counts[b]]; a NaN is left
    // out of the count, to be overwritten by the next value.
    for (std::ptrdiff_t p = 0; p < paths; ++p) {
        const double* at = column + p * pathStride;
        for (std::ptrdiff_t b = 0; b < block; ++b) {
            const double v = at[rows[b]];
            values[b * paths + counts[b]] = v;
            counts[b] += !std::isnan(v);
        }
    }
    const std::ptrdiff_t stride = what.nRows * what.nComponents;
    for (std::ptrdiff_t b = 0; b < block; ++b) {
        double* o = out + first + b + what.nRows * component;
        if (!what.naRm && counts[b] < paths) {
            for (std::ptrdiff_t s = 0; s < 2 + what.nProbs; ++s) o[s * stride] = what.missing;
        } else {
            statistics(values + b * paths, counts[b], what, scratch.ranks, o, stride);
        }
    }
}

}  // namespace pathwick
