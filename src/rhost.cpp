#include "rhost.h"

#include <R_ext/Random.h>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>

namespace pathwick {
namespace {

// list(message =, call = NULL, argument =) with class c(cls, base, "condition").
SEXP condition(const char* message, SEXP argument, const char* cls, const char* base) {
    PROTECT(argument);
    SEXP cond = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(cond, 0, Rf_mkString(message));
    SET_VECTOR_ELT(cond, 2, argument);
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_STRING_ELT(names, 0, Rf_mkChar("message"));
    SET_STRING_ELT(names, 1, Rf_mkChar("call"));
    SET_STRING_ELT(names, 2, Rf_mkChar("argument"));
    Rf_setAttrib(cond, R_NamesSymbol, names);
    SEXP cls_ = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_STRING_ELT(cls_, 0, Rf_mkChar(cls));
    SET_STRING_ELT(cls_, 1, Rf_mkChar(base));
    SET_STRING_ELT(cls_, 2, Rf_mkChar("condition"));
    Rf_setAttrib(cond, R_ClassSymbol, cls_);
    UNPROTECT(4);
    return cond;
}

// Evaluates f(cond) in R's base environment.
void signal(const char* f, SEXP cond) {
    PROTECT(cond);
    SEXP call = PROTECT(Rf_lang2(Rf_install(f), cond));
    Rf_eval(call, R_BaseEnv);
    UNPROTECT(2);
}

SEXP poll_interrupt(void*) {
    R_CheckUserInterrupt();
    return R_NilValue;
}

struct Call {
    SEXP f;
    double x;
};
SEXP evaluate(void* data) {
    const Call* c = static_cast<const Call*>(data);
    SEXP x = PROTECT(Rf_ScalarReal(c->x));
    SEXP call = PROTECT(Rf_lang2(c->f, x));
    Rf_eval(call, R_GlobalEnv);
    UNPROTECT(2);
    return R_NilValue;
}

struct Run {
    SEXP (*f)(void*);
    void* data;
    SEXP value;
};
SEXP run_and_keep(void* data) {
    Run* r = static_cast<Run*>(data);
    r->value = r->f(r->data);
    return R_NilValue;
}

SEXP preserved_token(void*) {
    SEXP token = R_MakeUnwindCont();
    R_PreserveObject(token);
    return token;
}

// .Random.seed after R's generator state has been stored into it.
SEXP stored_seed(void*) {
    PutRNGstate();
    return Rf_findVarInFrame(R_GlobalEnv, Rf_install(".Random.seed"));
}

struct Ints {
    const int* data;
    R_xlen_t length;
};
// A new .Random.seed holding the ints given, read into R's generator.
SEXP installed_seed(void* data) {
    const Ints* ints = static_cast<const Ints*>(data);
    SEXP seed = PROTECT(Rf_allocVector(INTSXP, ints->length));
    std::copy(ints->data, ints->data + ints->length, INTEGER(seed));
    Rf_defineVar(Rf_install(".Random.seed"), seed, R_GlobalEnv);
    UNPROTECT(1);
    GetRNGstate();
    return R_NilValue;
}

// R_UnwindProtect runs this on its way out; on a jump it returns to the
// setjmp in unwind_protected() instead of letting R's longjmp go on.
void back_to_caller(void* jump, Rboolean jumping) {
    if (jumping) std::longjmp(*static_cast<std::jmp_buf*>(jump), 1);
}

// f(data) under R_UnwindProtect: true if it returned, false if R jumped
// out of it (the jump then kept in token).  No C++ object lives in this
// frame, which the longjmp from back_to_caller() crosses.
bool unwind_protected(SEXP (*f)(void*), void* data, SEXP token) {
    std::jmp_buf jump;
    if (setjmp(jump)) return false;
    R_UnwindProtect(f, data, back_to_caller, &jump, token);
    return true;
}

}  // namespace

void refuse(const char* argument, const char* format, ...) {
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    signal("stop", condition(message, Rf_mkString(argument), "pathwick_error", "error"));
    Rf_error("%s", message);  // not reached: stop() does not return
}

void warn_arguments(SEXP arguments, const char* message) {
    signal("warning", condition(message, arguments, "pathwick_warning", "warning"));
}

void RCaller::check_interrupt() const {
    if (!unwind_protected(poll_interrupt, nullptr, token_)) throw RJumped();
}

void RCaller::call(SEXP f, double x) const {
    Call c{f, x};
    if (!unwind_protected(evaluate, &c, token_)) throw RJumped();
}

SEXP RCaller::run(SEXP (*f)(void*), void* data) const {
    Run r{f, data, R_NilValue};
    if (!unwind_protected(run_and_keep, &r, token_)) throw RJumped();
    return r.value;
}

GeneratorKeeper::~GeneratorKeeper() {
    if (spare_) R_ReleaseObject(spare_);
}

void GeneratorKeeper::store(const RCaller& caller) {
    if (!spare_) spare_ = caller.run(preserved_token, nullptr);
    const SEXP seed = caller.run(stored_seed, nullptr);
    // Read at once: nothing below allocates in R, and R holds it.
    if (TYPEOF(seed) != INTSXP) {  // R declined to save a corrupt state
        seed_.clear();
        return;
    }
    seed_.assign(INTEGER(seed), INTEGER(seed) + XLENGTH(seed));
}

void install_random_seed(const RCaller& caller, const int* seed, R_xlen_t length) {
    Ints ints{seed, length};
    caller.run(installed_seed, &ints);
}

void GeneratorKeeper::reinstate(const RCaller& caller) {
    if (!seed_.empty()) install_random_seed(caller, seed_.data(), R_xlen_t(seed_.size()));
}

// The jump that ended the R code goes on once the state is back; should
// reinstating it fail too, that failure is dropped for the first.
void GeneratorKeeper::reinstate_after_jump() {
    try {
        reinstate(RCaller(spare_));
    } catch (const RJumped&) {
    }
}

Poll MainThreadWatch::poll() {
    const auto counted = [](void* self, long work) {
        MainThreadWatch& w = *static_cast<MainThreadWatch*>(self);
        w.tally_.polled(work);
        w.done_ += w.tally_.take();
        w.tick(w.done_);
    };
    return Poll{counted, this};
}

void MainThreadWatch::path_done(double work) {
    if (!tally_.path_done(work)) return;
    done_ += tally_.take();
    tick(done_);
}

void MainThreadWatch::tick(double done) {
    if (keepGenerator_)
        keeper_.around(caller_, [&] { report(done); });
    else
        report(done);
}

void MainThreadWatch::report(double done) const {
    caller_.check_interrupt();
    if (Rf_isFunction(progress_)) caller_.call(progress_, done);
}

Outcome failure(const char* what) {
    Outcome o;
    o.status = Outcome::failed;
    std::snprintf(o.message, sizeof o.message, "%s", what);
    return o;
}

void conclude(const Outcome& outcome, SEXP token) {
    switch (outcome.status) {
        case Outcome::done: return;
        case Outcome::jumped: R_ContinueUnwind(token); break;
        case Outcome::out_of_memory: Rf_error("pathwick: out of memory"); break;
        case Outcome::failed: Rf_error("pathwick: %s", outcome.message); break;
    }
}

SEXP named_list(const char* const* names, const SEXP* values, int count) {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, count));
    SEXP labels = PROTECT(Rf_allocVector(STRSXP, count));
    for (int i = 0; i < count; ++i) {
        SET_VECTOR_ELT(out, i, values[i]);
        SET_STRING_ELT(labels, i, Rf_mkChar(names[i]));
    }
    Rf_setAttrib(out, R_NamesSymbol, labels);
    UNPROTECT(2);
    return out;
}

}  // namespace pathwick
