// The package's boundary with R: refusals, warnings, interrupts, and the
// guard around C++ work.
//
// R reports an error by longjmp, which skips C++ destructors.  The entry
// points therefore call R only from frames that hold no C++ object with a
// destructor, and run their C++ work (the engine, the threads) inside
// guarded(), which lets no exception out and calls nothing that can longjmp.
// What the C++ work could not finish comes back as a plain Outcome, which the
// entry point hands to R with conclude() once the C++ frames are gone.
#ifndef PATHWICK_RHOST_H
#define PATHWICK_RHOST_H

#include <Rinternals.h>

#include <exception>
#include <new>
#include <vector>

#include "ou_engine.h"
#include "work_tick.h"

namespace pathwick {

// Raises an R error of class "pathwick_error", with the call NULL and the
// field `argument` naming the argument refused, whose message is format
// filled in as by printf.  Never returns.  Evaluates R's stop(): call it only
// from frames that hold no C++ object with a destructor.
[[noreturn]] void refuse(const char* argument, const char* format, ...);

// Signals a warning of class "pathwick_warning" with the field `argument`
// (a character vector) and the message given.  A calling handler, or
// options(warn = 2), may turn it into an error: the same rule as refuse().
void warn_arguments(SEXP arguments, const char* message);

// Thrown by the C++ work when R jumped out of a call made from it: an
// interrupt, or an R error.  Where R was going is kept in the RCaller's
// token, and conclude() resumes it once the C++ frames are gone.
struct RJumped {};

// R calls from C++ on R's main thread.  Each runs under R_UnwindProtect: an
// R error or an interrupt inside it comes back as RJumped, not as a longjmp.
// token is a continuation from R_MakeUnwindCont(), protected by the caller.
class RCaller {
public:
    explicit RCaller(SEXP token) : token_(token) {}
    // Throws RJumped if the user has asked to interrupt (Ctrl-C, Esc).
    void check_interrupt() const;
    // Calls f(x), f an R function, in the global environment; throws
    // RJumped if R jumps out of it.
    void call(SEXP f, double x) const;
    // Runs f(data), which may call R, and returns its value; throws RJumped
    // if R jumps out of it.  f's frame is crossed by the jump: it holds no
    // C++ object with a destructor.
    SEXP run(SEXP (*f)(void*), void* data) const;

private:
    SEXP token_;
};

// A new .Random.seed holding seed[0 .. length - 1], read into R's generator:
// a new vector each time, as R's own PutRNGstate() may have replaced the one
// before.  R code, run under caller.
void install_random_seed(const RCaller& caller, const int* seed, R_xlen_t length);

// R's generator as a path drawing from it has left it, kept from R code run
// on R's main thread in the middle of the path (a progress report, a handler
// of an interrupt that resumes), which may draw, reseed or change the kind.
// The state is stored into .Random.seed and copied before the R code runs;
// after it, however it ends, the copy is installed as a new .Random.seed (R
// may have replaced the old vector, or may change it in place) and read
// back.  Beyond reach: the half of a Box-Muller pair that R keeps outside
// .Random.seed, which R code drawing normals or reseeding would take.
class GeneratorKeeper {
public:
    GeneratorKeeper() = default;
    GeneratorKeeper(const GeneratorKeeper&) = delete;
    GeneratorKeeper& operator=(const GeneratorKeeper&) = delete;
    ~GeneratorKeeper();

    template <class RCode>
    void around(const RCaller& caller, RCode&& rCode) {
        store(caller);
        try {
            rCode();
        } catch (const RJumped&) {
            reinstate_after_jump();
            throw;
        }
        reinstate(caller);
    }

private:
    void store(const RCaller& caller);
    void reinstate(const RCaller& caller);
    void reinstate_after_jump();
    std::vector<int> seed_;
    // A token of the keeper's own: R_UnwindProtect overwrites the value of
    // the jump kept in a token, which the caller's must keep until resumed.
    SEXP spare_ = nullptr;
};

// The watch over paths drawn on R's main thread.  At the engine's polls, and
// after the paths once a poll's worth of work has been done, tick() checks
// for an interrupt and, if progress is an R function, calls progress(work
// done so far); with R's generator drawing the paths, behind a
// GeneratorKeeper.  caller and progress must outlive the watch.
class MainThreadWatch {
public:
    MainThreadWatch(const RCaller& caller, SEXP progress, bool keepGenerator)
        : caller_(caller), progress_(progress), keepGenerator_(keepGenerator) {}

    Poll poll();                   // the engine's poll, for the current path
    void path_done(double work);   // after each path, with all its work
    void tick(double done);        // the R side: also run_on_threads()' tick

private:
    void report(double done) const;
    const RCaller& caller_;
    SEXP progress_;
    bool keepGenerator_;
    GeneratorKeeper keeper_;
    WorkTally tally_;   // since the last tick
    double done_ = 0;   // work done until the last tick
};

// A list of `count` values with their names, for an entry point's result.
SEXP named_list(const char* const* names, const SEXP* values, int count);

// A WorkTick that counts the work into watch, which polls once
// kWorkPerPoll or more has been done since its last poll.
inline WorkTick ticking(MainThreadWatch& watch) {
    return WorkTick{[](void* w, double work) { static_cast<MainThreadWatch*>(w)->path_done(work); }, &watch};
}

// How C++ work ended, as plain data that may cross R's longjmps.
struct Outcome {
    enum Status { done, jumped, out_of_memory, failed } status = done;
    char message[200] = "";
};

Outcome failure(const char* what);

// Runs body, turning every exception into an Outcome.
template <class Body>
Outcome guarded(Body&& body) noexcept {
    try {
        body();
        return Outcome();
    } catch (const RJumped&) {
        Outcome o;
        o.status = Outcome::jumped;
        return o;
    } catch (const std::bad_alloc&) {
        Outcome o;
        o.status = Outcome::out_of_memory;
        return o;
    } catch (const std::exception& e) {
        return failure(e.what());
    } catch (...) {
        return failure("unknown C++ exception");
    }
}

// Returns if the work was done; otherwise resumes R's jump (token: the
// RCaller's), or raises an R error saying what failed.  The same rule as
// refuse().
void conclude(const Outcome& outcome, SEXP token);

}  // namespace pathwick

#endif
