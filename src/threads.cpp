#include "threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#endif

namespace pathwick {
namespace {

// Thrown inside a worker to leave its task when the run is stopping.
struct Stopping {};

// What the workers and the watching thread share.
struct RunState {
    std::atomic<long long> nextChunk{0};  // 64 bits: each worker takes one past the last
    std::atomic<bool> stop{false};
    std::atomic<double> work{0};  // published by the workers, read by the watching thread
    std::mutex mutex;
    std::condition_variable finished;
    int running = 0;
    std::exception_ptr failure;  // the first worker's exception
};

// A worker's count of work (WorkTally, ou_engine.h), published to the shared
// total in batches, so that tiny paths do not make every worker write one
// cache line.
class Counter final : public WorkerPoll {
public:
    explicit Counter(RunState& shared) : shared_(shared) {}
    ~Counter() override { publish(); }

    Poll poll() override { return Poll{engine_poll, this}; }

    void path_done(double work) override {
        if (tally_.path_done(work)) publish();
        if (shared_.stop.load(std::memory_order_relaxed)) throw Stopping();
    }

private:
    static void engine_poll(void* self, long work) {
        Counter& c = *static_cast<Counter*>(self);
        c.tally_.polled(work);
        c.publish();
        if (c.shared_.stop.load(std::memory_order_relaxed)) throw Stopping();
    }

    void publish() {
        const double pending = tally_.take();
        double seen = shared_.work.load(std::memory_order_relaxed);
        while (!shared_.work.compare_exchange_weak(seen, seen + pending, std::memory_order_relaxed)) {}
    }

    RunState& shared_;
    WorkTally tally_;
};

void work(RunState& shared, int count, int chunk, const Task& task) {
    try {
        Counter counter(shared);
        for (;;) {
            if (shared.stop.load(std::memory_order_relaxed)) break;
            const long long first = shared.nextChunk.fetch_add(1) * chunk;
            if (first >= count) break;
            task(int(first), int(std::min<long long>(count, first + chunk)), counter);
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
    explicit Workers(RunState& shared) : shared_(shared) {}
    ~Workers() {
        shared_.stop = true;
        join();
    }

    // Starts up to `threads` workers.  The system may refuse a thread (too
    // many, or no address space for its stack): the ones started then do
    // the work.
    void start(int threads, int count, int chunk, const Task& task) {
        const AsyncSignalsBlocked blocked;  // the workers inherit the mask
        for (int t = 0; t < threads; ++t) {
            {
                std::lock_guard<std::mutex> lock(shared_.mutex);
                ++shared_.running;
            }
            try {
                threads_.emplace_back(work, std::ref(shared_), count, chunk, std::cref(task));
            } catch (const std::system_error& e) {
                std::lock_guard<std::mutex> lock(shared_.mutex);
                --shared_.running;
                if (threads_.empty()) throw std::runtime_error(std::string("no thread could be started: ") + e.what());
                break;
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
    RunState& shared_;
    std::vector<std::thread> threads_;
};

}  // namespace

void run_on_threads(int count, int threads, int grain, const Task& task, const Tick& tick) {
    run_on_threads(count, threads, grain, task, tick, [] {});
}

void run_on_threads(int count, int threads, int grain, const Task& task, const Tick& tick, const Started& started) {
    const int grains = count / grain + (count % grain != 0);
    threads = std::min(threads, grains);
    if (threads < 1) {
        started();
        return;
    }
    // Chunks small enough for every thread to get several, large enough that
    // taking one costs nothing beside tiny paths.  threads <= grains here, so
    // the product cannot overflow: it is formed in 64 bits all the same.
    const int chunk = grain * int(std::max(1LL, std::min(4096LL / grain, grains / (16LL * threads))));
    RunState shared;
    Workers workers(shared);
    workers.start(threads, count, chunk, task);
    started();
    // The last tick comes once every worker has stopped, with all the work
    // they published: a run that ends reports the whole of it.
    std::unique_lock<std::mutex> lock(shared.mutex);
    for (bool last = false; !last;) {
        if (shared.running > 0) shared.finished.wait_for(lock, std::chrono::milliseconds(50));
        last = shared.running == 0;
        lock.unlock();
        tick(shared.work.load());
        lock.lock();
    }
    lock.unlock();
    workers.join();
    if (shared.failure) std::rethrow_exception(shared.failure);
}

int cores_allowed() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? int(machine) : 1;
}

}  // namespace pathwick
