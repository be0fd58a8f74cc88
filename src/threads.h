// Many items on worker threads, with the calling thread watching over them.
//
// The workers compute on plain arrays and know nothing of R; so does this
// layer.  The calling thread waits for them and calls a tick of its caller's
// about every 50 ms, and once more when the last worker has stopped, with
// all the work done; a tick may throw (to stop on an interrupt, say); on an
// exception from the tick or a failure of a worker, it stops the workers at
// their next poll and joins every one of them before the exception leaves
// run_on_threads().
#ifndef PATHWICK_THREADS_H
#define PATHWICK_THREADS_H

#include <functional>

#include "ou_engine.h"

namespace pathwick {

// What a task tells the watch as it goes: poll() is the engine's poll (it
// counts work and throws to stop the worker), path_done() is called after
// each path with all the work the path did.
class WorkerPoll {
public:
    virtual ~WorkerPoll() = default;
    virtual Poll poll() = 0;
    virtual void path_done(double work) = 0;
};

// The tasks for items first .. last - 1, run on one worker thread.
using Task = std::function<void(int first, int last, WorkerPoll& poll)>;

// Called on the calling thread with the work done so far.
using Tick = std::function<void(double work)>;

// Runs task over the items 0 .. count - 1 on up to `threads` workers, which
// take chunks of consecutive items in turn.  A chunk starts at a multiple of
// `grain` and holds a multiple of it (but for the last), and there are
// never more workers than chunks of one grain.  A worker the system will not
// start is done without: the items go to those that started, and the result
// is the same.  Throws std::runtime_error if none could start, whatever a
// tick throws, or the first failure of a worker, each once every worker
// started has been joined.
void run_on_threads(int count, int threads, int grain, const Task& task, const Tick& tick);

// Called once on the calling thread as soon as the workers have started
// (at once if there are none), before the first tick: what it throws stops
// the workers as a tick's exception does.
using Started = std::function<void()>;
void run_on_threads(int count, int threads, int grain, const Task& task, const Tick& tick, const Started& started);

// The cores this process may run on (its affinity on Linux), else those of
// the machine; at least 1.
int cores_allowed();

// Chunks of any length.
inline void run_on_threads(int count, int threads, const Task& task, const Tick& tick) {
    run_on_threads(count, threads, 1, task, tick);
}

}  // namespace pathwick

#endif
