// Where the engine steps a path's rows: in stretches of consecutive rows
// that nothing interrupts, so that within one a row costs its arithmetic
// and, where every row is kept, its store; nothing is tested or counted
// there.  A stretch ends only where
//   - the step's matrices change (an irregular grid: the step to row i takes
//     set steps[i - 1]),
//   - the work reaches a poll, where polls fall between rows (rowWork > 0;
//     a large dimension is polled within its rows, and its stretches are
//     never cut for a poll),
//   - a kept row of a list is reached: its store follows the stretch.
// Plain numbers in and out: no R, no normals, no matrices.  Every row index
// here is the engine's, 0-based.
#ifndef PATHWICK_STRETCHES_H
#define PATHWICK_STRETCHES_H

namespace pathwick {

struct Stretch {
    static constexpr int kSameSet = -1;
    static constexpr int kNotKept = -1;
    int first;      // rows first .. end - 1 are stepped, each from the one before
    int end;
    int set;        // the set of matrices to take before the first step, or kSameSet
    int kept;       // row end - 1 is stored as the kept-th row of the list, or kNotKept
    long pollWork;  // the work to poll with after the stretch, or 0 for no poll
};

class StretchPlan {
public:
    // nTimes rows, row 0 the start; steps: the set of each step, nullptr
    // for one set; keep: the nKeep rows kept, increasing, nullptr for every
    // row; rowWork: the work of a row where polls fall between rows, else 0;
    // a poll once workPerPoll (> 0) or more has been done.
    StretchPlan(int nTimes, const int* steps, const int* keep, int nKeep, long rowWork, long workPerPoll)
        : nTimes_(nTimes), steps_(steps), keep_(keep), nKeep_(nKeep), rowWork_(rowWork), workPerPoll_(workPerPoll) {
        if (keep_ && nKeep_ > 0 && keep_[0] == 0) kept_ = 1;
    }

    // Row 0 is stored, as the first kept row; it is no stretch's.
    bool keeps_start() const { return !keep_ || kept_ == 1; }

    bool more() const { return row_ < nTimes_; }

    long row_work() const { return rowWork_; }

    // The next stretch; more() must hold.
    Stretch next() {
        Stretch s{row_, 0, Stretch::kSameSet, Stretch::kNotKept, 0};
        if (row_ == setEnd_) s.set = take_set();
        int end = setEnd_;
        if (keep_ && next_kept() < end) end = next_kept() + 1;
        if (rowWork_ > 0) {
            const long toPoll = (workPerPoll_ - work_ + rowWork_ - 1) / rowWork_;
            if (toPoll < end - row_) end = row_ + int(toPoll);
        }
        s.end = end;
        if (keep_ && end - 1 == next_kept()) s.kept = kept_++;
        if (rowWork_ > 0) {
            work_ += (end - row_) * rowWork_;
            if (work_ >= workPerPoll_) {
                s.pollWork = work_;
                work_ = 0;
            }
        }
        row_ = end;
        return s;
    }

private:
    // The next kept row of the list, or nTimes past its end.
    int next_kept() const { return kept_ < nKeep_ ? keep_[kept_] : nTimes_; }

    // The set of the step to row_, and where its run of steps on it ends.
    int take_set() {
        if (!steps_) {
            setEnd_ = nTimes_;
            return 0;
        }
        const int set = steps_[row_ - 1];
        setEnd_ = row_ + 1;
        while (setEnd_ < nTimes_ && steps_[setEnd_ - 1] == set) ++setEnd_;
        return set;
    }

    const int nTimes_;
    const int* const steps_;
    const int* const keep_;
    const int nKeep_;
    const long rowWork_;
    const long workPerPoll_;
    int row_ = 1;     // the next row to step
    int setEnd_ = 1;  // the current set of matrices serves the steps to rows before it
    int kept_ = 0;    // the kept rows of the list stored so far, or to be stored
    long work_ = 0;   // since the last poll
};

}  // namespace pathwick

#endif
