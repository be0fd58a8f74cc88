// The intervals between observations, as the likelihood and the filter read
// them: each path's times in turn, the interval from a row to the next, and
// the intervals grouped so that those equal but for the rounding of the
// times they are differences of are one (R/loglik.R, interval_groups()).
// Plain numbers in and out: no R.
//
// The slack of a time t on an axis from `origin` is
//   |e origin| + |e t - e origin|,   e = 2 eps,
// each product rounded before the sum (rounded(), no fused multiply-add):
// the same bits as R's arithmetic on the same numbers, which R/model.R's
// time_slack() reads from here.  An interval carries the slack of both its
// ends; two intervals are one when they differ by no more than their two
// slacks.  Sorted once by length (stably: equal lengths in order of row),
// the intervals are swept in that order: each joins the group being swept
// when it is one with the group's shortest interval, else it begins the
// next group.  A group's length is the mean of its intervals, their sum in
// order of row divided by their count.
#ifndef PATHWICK_INTERVALS_H
#define PATHWICK_INTERVALS_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rounding.h"

namespace pathwick {
namespace {

inline double time_slack(double time, double origin) {
    const double e = 2 * 2.220446049250313e-16;
    return std::fabs(rounded(e * origin)) + std::fabs(rounded(e * time) - rounded(e * origin));
}

inline double interval_slack(double from, double to, double origin) {
    return time_slack(from, origin) + time_slack(to, origin);
}

// What a user's grid of `count` times (count >= 1) is, by R/model.R's
// grid_axis(), in one pass: kind 1, element `at` (0-based) is not finite
// (the first such, which outranks every other fault); kind 2, time at + 1
// is not after time at; kind 3, the interval from time at to at + 1 is
// beyond the range of doubles; kind 4, it is within its slack (the
// interval_slack() of its ends from the first time); each the first of its
// kind, the lowest kind reported; else kind 0.  With kind 0, regular says
// whether every interval lies within its slack plus `spread` of `dt` (the
// grid's mean step and its span's slack shared out, from grid_step()).
struct GridVerdict {
    int kind;
    std::ptrdiff_t at;
    bool regular;
};

inline GridVerdict grid_verdict(const double* times, std::ptrdiff_t count, double dt, double spread) {
    GridVerdict v = {0, 0, true};
    std::ptrdiff_t first[5] = {-1, -1, -1, -1, -1};
    const double origin = times[0];
    if (!std::isfinite(origin)) return {1, 0, false};
    double before = time_slack(origin, origin);
    for (std::ptrdiff_t i = 1; i < count; ++i) {
        if (!std::isfinite(times[i])) return {1, i, false};
        const double step = times[i] - times[i - 1];
        const double after = time_slack(times[i], origin), slack = before + after;
        before = after;
        int kind = 0;
        if (step <= 0) {
            kind = 2;
        } else if (!std::isfinite(step)) {
            kind = 3;
        } else if (step <= slack) {
            kind = 4;
        }
        if (kind) {
            if (first[kind] < 0) first[kind] = i - 1;
            v.regular = false;
        } else if (v.regular && std::fabs(step - dt) > slack + spread) {
            v.regular = false;
        }
    }
    for (int kind = 2; kind <= 4; ++kind)
        if (first[kind] >= 0) return {kind, first[kind], false};
    return v;
}

// Sorts `order` (0 .. count - 1 on entry) by key, stably: a radix sort of
// the keys' bits, eleven at a time from the lowest, which orders doubles
// of one sign as their values (every key here is a positive length).  A
// digit that every key shares costs no pass.  keys and spare keys, order
// and spare order each hold count entries; the result is in order.
inline void sort_by_length(std::ptrdiff_t count, double* keys, double* spareKeys, std::int32_t* order,
                           std::int32_t* spareOrder) {
    constexpr int kBits = 11, kBuckets = 1 << kBits, kPasses = (64 + kBits - 1) / kBits;
    static_assert(sizeof(double) == sizeof(std::uint64_t), "a double is 64 bits");
    std::ptrdiff_t counts[kPasses][kBuckets] = {};
    const auto bits = [](double v) {
        std::uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        return u;
    };
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        const std::uint64_t u = bits(keys[i]);
        for (int p = 0; p < kPasses; ++p) ++counts[p][(u >> (p * kBits)) & (kBuckets - 1)];
    }
    double* from = keys;
    double* to = spareKeys;
    std::int32_t* fromOrder = order;
    std::int32_t* toOrder = spareOrder;
    for (int p = 0; p < kPasses; ++p) {
        const std::uint64_t digit = (bits(from[0]) >> (p * kBits)) & (kBuckets - 1);
        if (counts[p][digit] == count) continue;
        std::ptrdiff_t start = 0;
        for (int b = 0; b < kBuckets; ++b) {
            const std::ptrdiff_t c = counts[p][b];
            counts[p][b] = start;
            start += c;
        }
        for (std::ptrdiff_t i = 0; i < count; ++i) {
            const std::ptrdiff_t at = counts[p][(bits(from[i]) >> (p * kBits)) & (kBuckets - 1)]++;
            to[at] = from[i];
            toOrder[at] = fromOrder[i];
        }
        double* t = from;
        from = to;
        to = t;
        std::int32_t* o = fromOrder;
        fromOrder = toOrder;
        toOrder = o;
    }
    if (fromOrder != order) {
        std::memcpy(order, fromOrder, sizeof(std::int32_t) * count);
        std::memcpy(keys, from, sizeof(double) * count);
    }
}

// The same order by one pass into buckets where that is quicker: the keys
// (count of them, positive, finite) spread evenly between their least and
// their greatest, into as many buckets as keys, each bucket an even share
// of that span.  A key's bucket never decreases as the key grows, and the
// pass keeps the keys of a bucket in order of row, so that an insertion
// sort of the whole, which moves a key only past greater ones, finishes
// the stable order of the radix sort.  Keys crowded into a few buckets
// would make that sort slow: with more than kCrowded in one bucket (or
// keys that span no range) it returns false and writes nothing to keys or
// order.  keys get the sorted keys and order their rows; bucket and start
// are scratch, count ints each.
inline bool sort_by_buckets(std::ptrdiff_t count, const double* gaps, double* keys, std::int32_t* order,
                            std::int32_t* bucket, std::int32_t* start) {
    constexpr std::int32_t kCrowded = 32;
    if (count < 2) return false;
    double lo = gaps[0], hi = gaps[0];
    for (std::ptrdiff_t i = 1; i < count; ++i) {
        lo = gaps[i] < lo ? gaps[i] : lo;
        hi = gaps[i] > hi ? gaps[i] : hi;
    }
    const std::ptrdiff_t buckets = count;
    const double scale = double(buckets) / (hi - lo);
    if (!(hi > lo) || !std::isfinite(hi - lo) || !std::isfinite(scale)) return false;
    const auto bucket_of = [&](double g) {
        const double b = rounded((g - lo) * scale);
        return b < double(buckets - 1) ? std::int32_t(b) : std::int32_t(buckets - 1);
    };
    // start[b]: bucket b's count, then its first slot.
    for (std::ptrdiff_t b = 0; b < buckets; ++b) start[b] = 0;
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        const std::int32_t b = bucket_of(gaps[i]);
        bucket[i] = b;
        if (++start[b] > kCrowded) return false;
    }
    std::int32_t total = 0;
    for (std::ptrdiff_t b = 0; b < buckets; ++b) {
        const std::int32_t c = start[b];
        start[b] = total;
        total += c;
    }
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        const std::int32_t at = start[bucket[i]]++;
        keys[at] = gaps[i];
        order[at] = std::int32_t(i);
    }
    for (std::ptrdiff_t k = 1; k < count; ++k) {
        const double key = keys[k];
        if (!(key < keys[k - 1])) continue;
        const std::int32_t row = order[k];
        std::ptrdiff_t j = k;
        for (; j > 0 && key < keys[j - 1]; --j) {
            keys[j] = keys[j - 1];
            order[j] = order[j - 1];
        }
        keys[j] = key;
        order[j] = row;
    }
    return true;
}

// The intervals between the rows of paths: `times`, the paths' times one
// path after the other, path p `lengths[p]` of them (each at least 1).
// Writes each interval's length and slack, in order of row, at gaps and
// slack (room for one per interval), and returns their count; or, where a
// time is not after the one before (NaN included), -1 - that row (of all
// paths').
inline std::ptrdiff_t path_intervals(const double* times, const int* lengths, std::ptrdiff_t paths, double* gaps,
                                     double* slack) {
    std::ptrdiff_t row = 0, gap = 0;
    for (std::ptrdiff_t p = 0; p < paths; ++p) {
        // Each time's slack is found once, for the intervals on both sides.
        const double origin = times[row];
        double before = time_slack(origin, origin);
        for (std::ptrdiff_t i = row + 1; i < row + lengths[p]; ++i) {
            const double g = times[i] - times[i - 1];
            if (!(g > 0)) return -1 - i;
            const double after = time_slack(times[i], origin);
            gaps[gap] = g;
            slack[gap] = before + after;
            before = after;
            ++gap;
        }
        row += lengths[p];
    }
    return gap;
}

// The groups of `count` intervals (count >= 1), lengths gaps and slacks
// slack, all positive: group[k], the 1-based group of interval k, groups
// numbered in order of length; the groups' mean lengths at
// means[0 .. groups - 1] (room for count).  Scratch: order, spareOrder
// (count ints each), and where the lengths do not spread into buckets,
// spareKeys() (count doubles, asked for only then).  With rowMeans (else
// nullptr; count doubles), each interval's group's mean there in order of
// row.  Returns the number of groups.
template <class SpareKeys>
std::int32_t group_intervals(std::ptrdiff_t count, const double* gaps, const double* slack, std::int32_t* group,
                             double* means, SpareKeys spareKeys, std::int32_t* order, std::int32_t* spareOrder,
                             double* rowMeans = nullptr) {
    // The keys are sorted in means, which then holds the groups' means.
    // The bucket pass borrows group, not yet written, for its scratch.
    if (!sort_by_buckets(count, gaps, means, order, group, spareOrder)) {
        for (std::ptrdiff_t k = 0; k < count; ++k) {
            means[k] = gaps[k];
            order[k] = std::int32_t(k);
        }
        sort_by_length(count, means, spareKeys(), order, spareOrder);
    }
    // No two slacks sum past `reach` (a rounded sum grows with its terms),
    // so an interval further than that from the group's shortest begins the
    // next group without its slack or the shortest's being read: only near
    // ties read them, in order of length, at random.  A NaN slack leaves no
    // bound, and every step reads them.
    double top = 0;
    bool bounded = true;
    for (std::ptrdiff_t k = 0; k < count; ++k) {
        if (slack[k] > top) top = slack[k];
        else if (!(slack[k] <= top)) bounded = false;
    }
    const double reach = top + top;
    // Each group's sum in order of row, then its mean, written over the
    // sorted keys at the group's place as the sweep leaves the group (never
    // at or past the keys still to read).  A group is a run of the sorted
    // keys: of one or two, the same bits in any order (0 + a + b is b + a);
    // of a few more, its members' rows sorted first.  Larger groups are
    // summed after the sweep, every group then in one pass in order of row.
    // An interval alone in its group has its own length as its mean: the
    // means by row start as the lengths, and only larger groups write theirs.
    if (rowMeans) std::memcpy(rowMeans, gaps, sizeof(double) * count);
    constexpr std::ptrdiff_t kSortedRows = 16;
    std::ptrdiff_t begin = 0, largest = 0;
    const auto leave = [&](std::ptrdiff_t end, std::int32_t g) {
        const std::ptrdiff_t size = end - begin;
        largest = size > largest ? size : largest;
        if (size > kSortedRows) return;
        double sum = 0;
        if (size <= 2) {
            for (std::ptrdiff_t k = begin; k < end; ++k) sum += means[k];
        } else {
            std::int32_t* rows = order + begin;
            for (std::ptrdiff_t k = 1; k < size; ++k) {
                const std::int32_t row = rows[k];
                std::ptrdiff_t j = k;
                for (; j > 0 && row < rows[j - 1]; --j) rows[j] = rows[j - 1];
                rows[j] = row;
            }
            for (std::ptrdiff_t k = 0; k < size; ++k) sum += gaps[rows[k]];
        }
        const double mean = sum / double(size);
        means[g - 1] = mean;
        if (rowMeans && size > 1)
            for (std::ptrdiff_t k = begin; k < end; ++k) rowMeans[order[k]] = mean;
    };
    std::int32_t groups = 1;
    double shortest = means[0], shortestSlack = 0;
    std::ptrdiff_t shortestAt = 0;
    bool slackRead = false;
    for (std::ptrdiff_t k = 0; k < count; ++k) {
        const double d = means[k] - shortest;
        bool begins = bounded && d > reach;
        if (!begins) {
            if (!slackRead) {
                shortestSlack = slack[order[shortestAt]];
                slackRead = true;
            }
            begins = d > shortestSlack + slack[order[k]];
        }
        if (begins) {
            const double key = means[k];
            // A group of one, the common case, leaves its length in place.
            if (k - begin == 1) {
                means[groups - 1] = means[begin];
                largest = largest > 1 ? largest : 1;
            } else {
                leave(k, groups);
            }
            ++groups;
            begin = k;
            shortest = key;
            shortestAt = k;
            slackRead = false;
        }
        group[order[k]] = groups;
    }
    leave(count, groups);
    if (largest <= kSortedRows) return groups;
    for (std::int32_t g = 0; g < groups; ++g) {
        means[g] = 0;
        order[g] = 0;
    }
    for (std::ptrdiff_t k = 0; k < count; ++k) {
        means[group[k] - 1] += gaps[k];
        ++order[group[k] - 1];
    }
    for (std::int32_t g = 0; g < groups; ++g) means[g] /= double(order[g]);
    if (rowMeans)
        for (std::ptrdiff_t k = 0; k < count; ++k) rowMeans[k] = means[group[k] - 1];
    return groups;
}

}  // namespace
}  // namespace pathwick

#endif
