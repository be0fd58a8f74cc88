#include "rhost.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// R's own way to raise an interrupt, as Rcpp uses it; R_CheckUserInterrupt()
// cannot, once interrupt_requested() has taken the interrupt.
extern "C" void Rf_onintr(void);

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

void check_interrupt(void*) { R_CheckUserInterrupt(); }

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

bool interrupt_requested() { return !R_ToplevelExec(check_interrupt, nullptr); }

Outcome failure(const char* what) {
    Outcome o;
    o.status = Outcome::failed;
    std::snprintf(o.message, sizeof o.message, "%s", what);
    return o;
}

void conclude(const Outcome& outcome) {
    switch (outcome.status) {
        case Outcome::done: return;
        case Outcome::interrupted: Rf_onintr(); break;
        case Outcome::out_of_memory: Rf_error("pathwick: out of memory"); break;
        case Outcome::failed: Rf_error("pathwick: %s", outcome.message); break;
    }
}

}  // namespace pathwick
