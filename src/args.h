// Taking cOUEuler's arguments in, as the core has always taken them: checks,
// refusals that name the argument, and conversion to double storage of the
// elements a path uses.  Also the Holder that every entry point uses; the
// other entry points' arguments are taken by intake.h.
//
// Every function here may refuse (rhost.h) and so runs in frames that hold
// no C++ object with a destructor.  What it allocates goes into a Holder, a
// list the entry point protects; R releases it with the entry point's frame,
// on a refusal too.
#ifndef PATHWICK_ARGS_H
#define PATHWICK_ARGS_H

#include <Rinternals.h>

#include "ou_engine.h"

namespace pathwick {

// The R objects one call allocates while taking its arguments in.  make()
// returns it unprotected: the caller protects list.
struct Holder {
    SEXP list;
    int used;
    static Holder make();
    SEXP keep(SEXP x);  // x, now held
};

// mu, A, B, x0, h and nTimes of a path, checked and in double storage.
struct PathArgs {
    OUModel model;
    int nTimes;
};

// Checks and takes in the six arguments of a path, in this order: the type
// of mu; the type of A, and that it is a matrix; the same for B (these four
// refusals have the fixed texts "not compatible with requested type" and
// "not a matrix"); A's and B's dim against their length and against n, the
// length of mu; x0; h; nTimes.  Only what a path uses is read or converted:
// the leading n x n blocks of A and B, the first n elements of x0, the first
// element of h and of nTimes (truncated towards zero).  Double input is used
// in place.  Imaginary parts discarded in the conversion are reported by one
// warning naming the arguments, once every check has passed.
PathArgs take_path_args(SEXP mu, SEXP A, SEXP B, SEXP x0, SEXP h, SEXP nTimes, Holder& holder);

}  // namespace pathwick

#endif
