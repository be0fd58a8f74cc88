// Many paths on worker threads, with R's main thread watching over them.
//
// The workers compute on plain arrays and never touch R.  The main thread
// waits for them, checks for an interrupt and reports progress to R; on an
// interrupt, an R error in the progress report or a failure of a worker, it
// stops the workers at their next poll and joins every one of them before
// the exception leaves run_on_threads().
#ifndef PATHWICK_THREADS_H
#define PATHWICK_THREADS_H

#include <Rinternals.h>

#include <functional>

#include "ou_engine.h"
#include "rhost.h"

namespace pathwick {

// What a task tells the watch as it goes: poll() is the engine's poll (it
// counts draws and throws to stop the worker), path_done() is called after
// each path with all the draws the path made.
class WorkerPoll {
public:
    virtual ~WorkerPoll() = default;
    virtual Poll poll() = 0;
    virtual void path_done(double draws) = 0;
};

// The tasks for items first .. last - 1, run on one worker thread.
using Task = std::function<void(int first, int last, WorkerPoll& poll)>;

// Runs task over the items 0 .. count - 1, cut into chunks of `chunk`
// consecutive items that `threads` workers take in turn.  The main thread
// checks for an interrupt about every 50 ms and, if progress is an R
// function, calls progress(draws done) as often.  Throws RJumped for an
// interrupt or an R error in progress(), and rethrows the first failure of a
// worker, once every worker has been joined.
void run_on_threads(int count, int chunk, int threads, const Task& task, const RCaller& caller,
                    SEXP progress);

}  // namespace pathwick

#endif
