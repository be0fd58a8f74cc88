// cOUEuler: the .Call entry point of pathwick.  It takes the six arguments in,
// checks them, allocates the result, brackets the engine with R's generator
// state and returns the path; the recursion itself lives in ou_engine.cpp.
//
// Everything held here is held by an Rcpp object, whose destructor releases
// it, and every R API call that can raise an R error runs under unwind
// protection.  A refusal, an R error or an interrupt therefore unwinds through
// the destructors, and Rcpp hands it on to R once nothing is held any more.
#include <Rcpp.h>

#include <cmath>
#include <climits>
#include <functional>
#include <string>

#include "ou_engine.h"

namespace {

// The two refusals of non-numeric and non-matrix input, fixed texts.
const char* const kNotCompatible = "not compatible with requested type";
const char* const kNotAMatrix = "not a matrix";

[[noreturn]] void refuse(const std::string& message) { throw Rcpp::exception(message.c_str()); }

// Runs an R API call that may raise an R error (an allocation R cannot
// satisfy, a coercion warning made an error by options(warn = 2), a damaged
// .Random.seed); the error reaches us as a C++ exception.
SEXP r_call(const std::function<SEXP()>& f) { return Rcpp::unwindProtect(f); }

bool convertible_to_double(SEXP x) {
    switch (TYPEOF(x)) {
        case LGLSXP: case INTSXP: case REALSXP: case CPLXSXP: case RAWSXP: return true;
        default: return false;
    }
}

// x in double storage: itself when it is double, otherwise coerced, which
// keeps its attributes (an integer matrix stays a matrix).  Refuses any type
// but logical, integer, double, complex and raw with `refusal`.
Rcpp::NumericVector as_double(SEXP x, const std::string& refusal) {
    if (!convertible_to_double(x)) refuse(refusal);
    return Rcpp::NumericVector(r_call([x] {
        SEXP y = PROTECT(TYPEOF(x) == REALSXP ? x : Rf_coerceVector(x, REALSXP));
        REAL(y);  // expands an ALTREP vector here, where an R error is safe
        UNPROTECT(1);
        return y;
    }));
}

struct MatrixArg {
    Rcpp::NumericVector values;
    int rows, cols;
};

MatrixArg as_double_matrix(SEXP x) {
    Rcpp::NumericVector v = as_double(x, kNotCompatible);
    if (!Rf_isMatrix(v)) refuse(kNotAMatrix);
    SEXP dim = Rf_getAttrib(v, R_DimSymbol);
    return {v, INTEGER_ELT(dim, 0), INTEGER_ELT(dim, 1)};
}

void require_square_block(const MatrixArg& m, const char* name, R_xlen_t n) {
    if (m.rows < n || m.cols < n)
        refuse(std::string("'") + name + "' must be at least " + std::to_string(n) + " x " +
               std::to_string(n) + " (the length of 'mu')");
}

double first_element(const Rcpp::NumericVector& x, const std::string& refusal) {
    if (XLENGTH(x) < 1) refuse(refusal);
    return x[0];
}

// nTimes truncated toward zero; only a finite value from 1 to INT_MAX is taken.
int as_time_count(SEXP x) {
    const std::string refusal = "'nTimes' must be a number from 1 to " + std::to_string(INT_MAX);
    const double v = std::trunc(first_element(as_double(x, refusal), refusal));
    if (!(v >= 1 && v <= INT_MAX)) refuse(refusal);  // also refuses NaN
    return static_cast<int>(v);
}

// Runs body between one fetch and one store of R's generator state.  The state
// is stored on every way out, so an interrupted path leaves the generator
// where its draws so far have moved it.
void with_rng_state(const std::function<void()>& body) {
    r_call([] { GetRNGstate(); return R_NilValue; });
    try {
        body();
    } catch (...) {
        r_call([] { PutRNGstate(); return R_NilValue; });
        throw;
    }
    r_call([] { PutRNGstate(); return R_NilValue; });
}

void check_interrupt() { Rcpp::checkUserInterrupt(); }

}  // namespace

extern "C" SEXP cOUEuler(SEXP muArg, SEXP AArg, SEXP BArg, SEXP x0Arg, SEXP hArg, SEXP nTimesArg) {
    BEGIN_RCPP
    const Rcpp::NumericVector mu = as_double(muArg, kNotCompatible);
    const MatrixArg A = as_double_matrix(AArg);
    const MatrixArg B = as_double_matrix(BArg);

    // The bounds the engine relies on, checked before anything is allocated
    // or drawn.
    const R_xlen_t n = XLENGTH(mu);
    require_square_block(A, "A", n);
    require_square_block(B, "B", n);  // now n <= INT_MAX, since A has n rows
    const Rcpp::NumericVector x0 = as_double(x0Arg, "'x0' must be a numeric vector");
    if (XLENGTH(x0) < n)
        refuse("'x0' must be at least as long as 'mu' (" + std::to_string(n) + ")");
    const std::string hRefusal = "'h' must be a number";
    const double h = first_element(as_double(hArg, hRefusal), hRefusal);
    const int nTimes = as_time_count(nTimesArg);
    if (static_cast<double>(nTimes) * n > INT_MAX)
        refuse("'nTimes' * length(mu) must not exceed " + std::to_string(INT_MAX));

    const pathwick::OUModel model{static_cast<int>(n), mu.begin(),
                                  {A.values.begin(), A.rows}, {B.values.begin(), B.rows},
                                  x0.begin(), h, h * h};
    // Not zero-filled: the engine writes every element.
    Rcpp::NumericVector out(r_call([&] { return Rf_allocMatrix(REALSXP, nTimes, model.n); }));
    with_rng_state([&] { pathwick::simulate_path(model, nTimes, out.begin(), check_interrupt); });
    return out;
    END_RCPP
}
