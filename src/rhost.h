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

// Thrown by the C++ work to abandon it when the user interrupts.
struct Interrupted {};

// True when the user has asked to interrupt (Ctrl-C, Esc).  Runs R's check
// in a top-level context of its own, so it never longjmps; call it on R's
// main thread only.  It takes the interrupt: the caller must stop and report
// it with conclude().
bool interrupt_requested();

// How C++ work ended, as plain data that may cross R's longjmps.
struct Outcome {
    enum Status { done, interrupted, out_of_memory, failed } status = done;
    char message[200] = "";
};

Outcome failure(const char* what);

// Runs body, turning every exception into an Outcome.
template <class Body>
Outcome guarded(Body&& body) noexcept {
    try {
        body();
        return Outcome();
    } catch (const Interrupted&) {
        Outcome o;
        o.status = Outcome::interrupted;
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

// Returns if the work was done; otherwise re-raises the interrupt, or raises
// an R error saying what failed.  The same rule as refuse().
void conclude(const Outcome& outcome);

}  // namespace pathwick

#endif
