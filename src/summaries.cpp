// The statistics of summaries.h.  Each follows R's own arithmetic, so that
// the results agree with R's to the last bits or nearly:
//  - mean: a long double sum divided by the count, then, if finite, the mean
//    of the residuals added (summary.c);
//  - sd: the square root of the sum of squared deviations from that mean,
//    rounded to double, over count - 1, all in long double (cov.c);
//  - quantile, type 7: with index = 1 + (count - 1) p, lo = floor(index) and
//    hi = ceiling(index), the order statistic x[lo], moved towards x[hi] by
//    h = index - lo when index > lo and x[hi] differs (quantile.default).
// The order statistics are found by selection, not by sorting (see
// order_statistics()).  The sums are in long double, as R's.
#include "summaries.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "rounding.h"

namespace pathwick {
namespace {

// Rows a task takes: the values of consecutive rows of one path lie side by
// side, so that a task reads whole stretches of each path as it walks the
// paths, a path's length apart.  The longer the stretch, the fewer pages and
// cache lines each value costs; the task's copy of the values, rows x paths,
// stays within about 4 MB, where the cache holds it.
constexpr std::ptrdiff_t kTaskBytes = std::ptrdiff_t(1) << 22;

std::ptrdiff_t rows_per_task(const PathsView& x) {
    return std::max<std::ptrdiff_t>(8, std::min<std::ptrdiff_t>(128, kTaskBytes / (8 * std::max<std::ptrdiff_t>(x.paths, 1))));
}

std::ptrdiff_t row_blocks(const PathsView& x, const AcrossPaths& what) {
    return (what.nRows + rows_per_task(x) - 1) / rows_per_task(x);
}

// How many paths ahead a task asks for the values it will read.
constexpr std::ptrdiff_t kPrefetchPaths = 16;

// What one pass over the values finds: their sum in long double, as two
// interleaved partial sums (a single chain of dependent additions would
// leave the adder idle most of the time), their least and greatest, which
// no comparison with a NaN changes, and the number of NaN.  The order of the
// additions differs from R's, which adds one after the other, by a relative
// 1e-19 or so, below what the double kept resolves.
struct Scan {
    long double sum;
    double least, greatest;
    std::ptrdiff_t nans;
};

Scan scan_of(const double* v, std::ptrdiff_t count) {
    long double s0 = 0, s1 = 0;
    double least = HUGE_VAL, greatest = -HUGE_VAL;
    std::ptrdiff_t nans = 0;
    const auto see = [&](double x) {
        least = x < least ? x : least;
        greatest = x > greatest ? x : greatest;
        nans += x != x;
    };
    std::ptrdiff_t k = 0;
    for (; k + 2 <= count; k += 2) {
        s0 += v[k];
        s1 += v[k + 1];
        see(v[k]);
        see(v[k + 1]);
    }
    for (; k < count; ++k) {
        s0 += v[k];
        see(v[k]);
    }
    return {s0 + s1, least, greatest, nans};
}

// The sum of f(v[k]) in long double, in partial sums as scan_of()'s.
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

// R's mean and sd of the count values v, whose sum is `sum`: the mean is the
// sum over the count, corrected by the mean residual if finite; the sd the
// root of the squared deviations from the mean rounded to double, over
// count - 1.  With a finite first mean s and residuals r = x - s, one pass
// gives both: the deviations from m are r - (m - s), and their squares sum
// to sum(r^2) - 2 (m - s) sum(r) + count (m - s)^2.
void moments_of(const double* v, std::ptrdiff_t count, long double sum, double missing, double* mean, double* sd) {
    const long double s = sum / count;
    if (!std::isfinite(double(s))) {
        *mean = double(s);
        const long double m = *mean;
        const long double squares = sum_of(v, count, [m](double x) {
            const long double d = x - m;
            return d * d;
        });
        *sd = count < 2 ? missing : std::sqrt(double(squares / (count - 1)));
        return;
    }
    long double r0 = 0, r1 = 0, q0 = 0, q1 = 0;
    std::ptrdiff_t k = 0;
    for (; k + 2 <= count; k += 2) {
        const long double a = v[k] - s, b = v[k + 1] - s;
        r0 += a;
        r1 += b;
        q0 += a * a;
        q1 += b * b;
    }
    for (; k < count; ++k) {
        const long double a = v[k] - s;
        r0 += a;
        q0 += a * a;
    }
    const long double residuals = r0 + r1;
    *mean = double(s + residuals / count);
    const long double shift = static_cast<long double>(*mean) - s;
    const long double squares = (q0 + q1) - 2 * shift * residuals + count * shift * shift;
    *sd = count < 2 ? missing : std::sqrt(double(squares / (count - 1)));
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

// Fewer values than this are selected directly.
constexpr std::ptrdiff_t kFewValues = 256;

// The order statistics of the count values v, from least to greatest, at
// the increasing ranks `ranks`, into values[k] for ranks[k].  nth_element's comparisons follow
// the data, and on values in random order most of its branches are
// mispredicted.  Buckets of equal width between the least and the greatest
// value avoid that: one pass counts each bucket's values, the counts say
// which buckets hold the ranks wanted, a second pass collects the values of
// those buckets alone, in bucket order, and selection runs on those few.
// The bucket of a value, floor((x - least) * scale), never decreases as x
// grows, so every value of a lower bucket lies below every value of a
// higher one.  Values that are all equal, infinite or too far apart for
// the scale are selected directly.
void order_statistics(double* v, std::ptrdiff_t count, double least, double greatest,
                      const std::vector<std::ptrdiff_t>& ranks, SummaryScratch& scratch, double* values) {
    const std::size_t wanted = ranks.size();
    if (least == greatest) {
        std::fill(values, values + wanted, least);
        return;
    }
    const std::ptrdiff_t buckets = std::min<std::ptrdiff_t>(count / 4, 65536);
    const double scale = double(buckets) / (greatest - least);
    if (count < kFewValues || !std::isfinite(scale) || !(scale > 0) || !std::isfinite(least) ||
        !std::isfinite(greatest)) {
        select_ranks(v, 0, count, ranks.data(), ranks.data() + wanted);
        for (std::size_t r = 0; r < wanted; ++r) values[r] = v[ranks[r]];
        return;
    }
    auto& bucket = scratch.buckets;
    auto& size = scratch.sizes;
    bucket.resize(std::size_t(count));
    size.assign(std::size_t(buckets), 0);
    for (std::ptrdiff_t k = 0; k < count; ++k) {
        const std::ptrdiff_t b = std::min(buckets - 1, std::ptrdiff_t((v[k] - least) * scale));
        bucket[std::size_t(k)] = std::uint16_t(b);
        ++size[std::size_t(b)];
    }
    // size[b] becomes the place in the collected values where bucket b's
    // start, for the buckets that hold a rank wanted, or -1; collected[r] is
    // where rank r lies among them.
    auto& collected = scratch.collected;
    collected.resize(wanted);
    std::ptrdiff_t below = 0, gathered = 0;
    std::size_t r = 0;
    for (std::ptrdiff_t b = 0; b < buckets; ++b) {
        const std::ptrdiff_t inBucket = size[std::size_t(b)];
        const std::size_t firstRank = r;
        while (r < wanted && ranks[r] < below + inBucket) {
            collected[r] = gathered + ranks[r] - below;
            ++r;
        }
        size[std::size_t(b)] = r > firstRank ? gathered : -1;
        if (r > firstRank) gathered += inBucket;
        below += inBucket;
    }
    auto& few = scratch.few;
    few.resize(std::size_t(gathered));
    for (std::ptrdiff_t k = 0; k < count; ++k) {
        std::ptrdiff_t& at = size[bucket[std::size_t(k)]];
        if (at >= 0) few[std::size_t(at++)] = v[k];
    }
    select_ranks(few.data(), 0, gathered, collected.data(), collected.data() + wanted);
    for (std::size_t k = 0; k < wanted; ++k) values[k] = few[std::size_t(collected[k])];
}

// The statistics of the count values v into out[0], out[stride], ...; v
// may be reordered.
void statistics(double* v, std::ptrdiff_t count, const AcrossPaths& what, SummaryScratch& scratch, double* out,
                std::ptrdiff_t stride) {
    Scan scan = scan_of(v, count);
    if (scan.nans > 0) {
        if (!what.naRm) {
            for (std::ptrdiff_t s = 0; s < 2 + what.nProbs; ++s) out[s * stride] = what.missing;
            return;
        }
        count = std::remove_if(v, v + count, [](double x) { return x != x; }) - v;
        scan = scan_of(v, count);
    }
    moments_of(v, count, scan.sum, what.missing, out, out + stride);
    double* q = out + 2 * stride;
    if (what.nProbs == 0) return;
    if (count == 0) {
        for (std::ptrdiff_t s = 0; s < what.nProbs; ++s) q[s * stride] = what.missing;
        return;
    }
    auto& ranks = scratch.ranks;
    ranks.clear();
    for (std::ptrdiff_t s = 0; s < what.nProbs; ++s) {
        const double index = quantile_index(count, what.probs[s]);
        ranks.push_back(std::ptrdiff_t(std::floor(index)) - 1);
        ranks.push_back(std::ptrdiff_t(std::ceil(index)) - 1);
    }
    std::sort(ranks.begin(), ranks.end());
    ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
    scratch.ordered.resize(ranks.size());
    order_statistics(v, count, scan.least, scan.greatest, ranks, scratch, scratch.ordered.data());
    const auto value_at = [&](double index) {
        const auto at = std::lower_bound(ranks.begin(), ranks.end(), std::ptrdiff_t(index) - 1);
        return scratch.ordered[std::size_t(at - ranks.begin())];
    };
    for (std::ptrdiff_t s = 0; s < what.nProbs; ++s) {
        const double index = quantile_index(count, what.probs[s]);
        const double lo = std::floor(index);
        double value = value_at(lo);
        const double above = value_at(std::ceil(index));
        if (index > lo && above != value) {
            const double h = index - lo;
            value = rounded((1 - h) * value) + rounded(h * above);
        }
        q[s * stride] = value;
    }
}

}  // namespace

std::ptrdiff_t summary_tasks(const PathsView& x, const AcrossPaths& what) {
    return row_blocks(x, what) * what.nComponents;
}

void summarise_task(const PathsView& x, const AcrossPaths& what, std::ptrdiff_t task, SummaryScratch& scratch,
                    double* out) {
    const std::ptrdiff_t blocks = row_blocks(x, what);
    const std::ptrdiff_t component = task / blocks;
    const std::ptrdiff_t first = task % blocks * rows_per_task(x);
    const std::ptrdiff_t block = std::min(rows_per_task(x), what.nRows - first);
    const std::ptrdiff_t paths = x.paths;
    scratch.values.resize(std::size_t(block * paths));
    double* values = scratch.values.data();
    const int* rows = what.rows + first;
    const double* column = x.data + x.times * what.components[component];
    const std::ptrdiff_t pathStride = x.times * x.components;
    // Value p of row b goes to values[b * paths + p].
    for (std::ptrdiff_t p = 0; p < paths; ++p) {
        const double* at = column + p * pathStride;
        // Each path's rows lie a path's length from the last one's, where no
        // hardware prefetcher looks: ask for those of a later path now.
        if (p + kPrefetchPaths < paths) {
            const double* later = at + kPrefetchPaths * pathStride;
            __builtin_prefetch(later + rows[0]);
            __builtin_prefetch(later + rows[block - 1]);
        }
        for (std::ptrdiff_t b = 0; b < block; ++b) values[b * paths + p] = at[rows[b]];
    }
    const std::ptrdiff_t stride = what.nRows * what.nComponents;
    for (std::ptrdiff_t b = 0; b < block; ++b)
        statistics(values + b * paths, paths, what, scratch, out + first + b + what.nRows * component, stride);
}

}  // namespace pathwick
