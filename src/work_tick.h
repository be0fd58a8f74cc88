// Long work that knows no R reports its progress through a WorkTick: the
// work just done, in multiply-add pairs (the unit of the engine's polls).
// An entry point counts it into a MainThreadWatch (rhost.h: ticking()) to
// poll for an interrupt, and may throw from it to stop the work.  No fn, no
// one is told.
#ifndef PATHWICK_WORK_TICK_H
#define PATHWICK_WORK_TICK_H

namespace pathwick {

struct WorkTick {
    void (*fn)(void* context, double work) = nullptr;
    void* context = nullptr;
    void operator()(double work) const {
        if (fn) fn(context, work);
    }
};

}  // namespace pathwick

#endif
