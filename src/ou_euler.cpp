// cOUEuler: the .Call entry point of pathwick's core.  It takes the six
// arguments in (args.h), allocates the result, brackets the engine with R's
// generator state and returns the path; the recursion lives in ou_engine.cpp.
//
// R objects are held on R's protect stack and C++ runs only inside guarded()
// (rhost.h), so a refusal, an R error or an interrupt leaves nothing behind
// and never longjmps over a C++ destructor.
#include <Rinternals.h>
#include <R_ext/Random.h>

#include "args.h"
#include "ou_engine.h"
#include "pages.h"
#include "rhost.h"

extern "C" SEXP cOUEuler(SEXP mu, SEXP A, SEXP B, SEXP x0, SEXP h, SEXP nTimes) {
    using namespace pathwick;
    Holder holder = Holder::make();
    PROTECT(holder.list);
    const PathArgs args = take_path_args(mu, A, B, x0, h, nTimes, holder);
    SEXP token = PROTECT(R_MakeUnwindCont());
    // Not zero-filled: the engine writes every element.
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, args.nTimes, args.model.n));
    prefer_huge_pages(REAL(out), XLENGTH(out));
    const RowSink sink{REAL(out), args.nTimes, nullptr, args.nTimes};
    const RCaller caller(token);
    // The generator state is stored on every way out, so an interrupted path
    // leaves it where the draws made so far have moved it.
    GetRNGstate();
    const Outcome outcome = guarded([&] {
        MainThreadWatch watch(caller, R_NilValue, true);
        simulate_path(args.model, Noise::per_component, args.nTimes, sink, RNormals(), watch.poll());
    });
    PutRNGstate();
    UNPROTECT(3);
    conclude(outcome, token);
    return out;
}
