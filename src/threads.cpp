#include "threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace pathwick {
namespace {

// Thrown inside a worker to leave its task when the run is stopping.
struct Stopping {};

struct Shared {
    std::atomic<int> nextChunk{0};
    std::atomic<bool> stop{false};
    std::atomic<double> draws{0};  // published by the workers, read by the main thread
    std::mutex mutex;
    std::condition_variable finished;
    int running = 0;
    std::exception_ptr failure;  // the first worker's exception
};

// A worker's counts, published to the shared total in batches, so that tiny
// paths do not make every worker write one cache line.
class Counter final : public WorkerPoll {
public:
    explicit Counter(Shared& shared) : shared_(shared) {}
    ~Counter() override { publish(); }

    Poll poll() override { return Poll{engine_poll, this}; }

    void path_done(double draws) override {
        pending_ += draws - inPath_;
        inPath_ = 0;
        if (pending_ >= kDrawsPerPoll) publish();
        if (shared_.stop.load(std::memory_order_relaxed)) throw Stopping();
    }

private:
    static void engine_poll(void* self, long draws) {
        Counter& c = *static_cast<Counter*>(self);
        c.inPath_ += draws;
        c.pending_ += draws;
        c.publish();
        if (c.shared_.stop.load(std::memory_order_relaxed)) throw Stopping();
    }

    void publish() {
        double seen = shared_.draws.load(std::memory_order_relaxed);
        while (!shared_.draws.compare_exchange_weak(seen, seen + pending_, std::memory_order_relaxed)) {}
        pending_ = 0;
    }

    Shared& shared_;
    double pending_ = 0;  // counted here, not yet published
    double inPath_ = 0;   // counted by the engine's polls during the current path
};

void work(Shared& shared, int count, int chunk, const Task& task) {
    try {
        Counter counter(shared);
        for (;;) {
            if (shared.stop.load(std::memory_order_relaxed)) break;
            const long first = long(shared.nextChunk.fetch_add(1)) * chunk;
            if (first >= count) break;
            task(int(first), int(std::min<long>(count, first + chunk)), counter);
        }
    } catch (const Stopping&) {
    } catch (...) {
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (!shared.failure) shared.failure = std::current_exception();
        shared.stop = true;
    }
    std::lock_guard<std::mutex> lock(shared.mutex);
    --shared.running;
    shared.finished.notify_all();
}

// Keeps the signals sent to the process (SIGINT above all) from the threads
// started while it lives, so that R's handlers run on R's main thread, which
// polls for them.  The faults a thread raises itself stay unblocked.
class AsyncSignalsBlocked {
public:
#ifndef _WIN32
    AsyncSignalsBlocked() {
        sigset_t async;
        sigfillset(&async);
        for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&async, s);
        pthread_sigmask(SIG_BLOCK, &async, &old_);
    }
    ~AsyncSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
#endif
};

// Stops and joins the workers on every way out of run_on_threads().
class Workers {
public:
    explicit Workers(Shared& shared) : shared_(shared) {}
    ~Workers() {
        shared_.stop = true;
        for (std::thread& t : threads_) t.join();
    }
    void start(int threads, int count, int chunk, const Task& task) {
        const AsyncSignalsBlocked blocked;  // the workers inherit the mask
        threads_.reserve(threads);
        for (int t = 0; t < threads; ++t) {
            {
                std::lock_guard<std::mutex> lock(shared_.mutex);
                ++shared_.running;
            }
            try {
                threads_.emplace_back(work, std::ref(shared_), count, chunk, std::cref(task));
            } catch (...) {
                std::lock_guard<std::mutex> lock(shared_.mutex);
                --shared_.running;
                throw;
            }
        }
    }
    void join() {
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

private:
    Shared& shared_;
    std::vector<std::thread> threads_;
};

}  // namespace

void run_on_threads(int count, int chunk, int threads, const Task& task, const RCaller& caller,
                    SEXP progress) {
    Shared shared;
    Workers workers(shared);
    workers.start(threads, count, chunk, task);
    const bool reporting = Rf_isFunction(progress);
    std::unique_lock<std::mutex> lock(shared.mutex);
    while (shared.running > 0) {
        shared.finished.wait_for(lock, std::chrono::milliseconds(50));
        lock.unlock();
        caller.check_interrupt();
        if (reporting) caller.call(progress, shared.draws.load());
        lock.lock();
    }
    lock.unlock();
    workers.join();
    if (shared.failure) std::rethrow_exception(shared.failure);
}

}  // namespace pathwick
