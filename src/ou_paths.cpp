// The .Call entry points of paths made from an engine model (engine_args.h):
//   cOUModel  what a path of the model needs: the rows it simulates, its
//             draws and its work, for R's progress totals and clusters;
//   cOUPath   one path from R's generator, its kept rows only;
//   cOUPaths  many paths, each on an L'Ecuyer-CMRG stream of its own, on
//             worker threads when the normals are computed here, or one at a
//             time through R's generator for the normal kinds that are not.
// Each takes its arguments in, allocates the result, and runs the engine
// inside guarded() (rhost.h), as cOUEuler does.  The R side of the work in
// progress (interrupts, progress reports) is a MainThreadWatch, which the
// thread layer calls through a plain callback.
#include <Rinternals.h>
#include <R_ext/Random.h>

#include <cstdint>

#include "args.h"
#include "engine_args.h"
#include "ou_engine.h"
#include "rhost.h"
#include "streams.h"
#include "threads.h"

namespace pathwick {
namespace {

// The kept rows of `count` paths of n components, rows x n x count, or a
// rows x n matrix for a single path: a long vector if it must be, each
// dimension an int.
SEXP allocate_paths(int rows, int n, int count, bool single) {
    const double length = double(rows) * n * count;
    if (length > double(R_XLEN_T_MAX)) refuse("model", "the paths would be longer than R's longest vector");
    SEXP out = PROTECT(Rf_allocVector(REALSXP, R_xlen_t(length)));
    SEXP dim = PROTECT(Rf_allocVector(INTSXP, single ? 2 : 3));
    INTEGER(dim)[0] = rows;
    INTEGER(dim)[1] = n;
    if (!single) INTEGER(dim)[2] = count;
    Rf_setAttrib(out, R_DimSymbol, dim);
    UNPROTECT(2);
    return out;
}

struct PathsRun {
    EngineModel e;
    PathNumbers which;  // path p runs on stream p
    double* out;        // which.count slices of kept.count x n
    std::uint32_t seed;

    RowSink sink(int k) const {
        return RowSink{out + std::ptrdiff_t(k) * e.kept.count * e.model.n, e.kept.count, e.kept.rows, e.kept.count};
    }
};

// Paths first .. last - 1 of run on one worker thread.  Consecutive path
// numbers step from one stream to the next; any other is reached by a jump.
template <class Normals>
void stream_paths(const PathsRun& run, const StreamJumper& jumper, int first, int last, WorkerPoll& poll) {
    CmrgState state{};
    for (int k = first; k < last; ++k) {
        const int p = run.which.numbers[k];
        state = k > first && p == run.which.numbers[k - 1] + 1 ? StreamJumper::next(state) : jumper.stream(p);
        simulate_path(run.e.model, run.e.noise, run.e.rows, run.sink(k), Normals(state), poll.poll());
        poll.path_done(run.e.cost.work);
    }
}

void threaded_paths(const PathsRun& run, StreamNormals::Source source, int threads, MainThreadWatch& watch) {
    const StreamJumper jumper(cmrg_seeded(run.seed));
    const Task task = [&](int first, int last, WorkerPoll& poll) {
        if (source == StreamNormals::inversion)
            stream_paths<InversionNormals>(run, jumper, first, last, poll);
        else
            stream_paths<BoxMullerNormals>(run, jumper, first, last, poll);
    };
    run_on_threads(run.which.count, threads, task, [&](double done) { watch.tick(done); });
}

// .Random.seed set to the state of a stream: a new vector each time, as R's
// own PutRNGstate() may have replaced the one before, and read into R's
// generator.  R code; runs under the caller's RCaller.
struct StreamSeed {
    int code;
    CmrgState state;
};
SEXP install_stream(void* data) {
    const StreamSeed* s = static_cast<const StreamSeed*>(data);
    SEXP seed = PROTECT(Rf_allocVector(INTSXP, 7));
    INTEGER(seed)[0] = s->code;
    for (int i = 0; i < 6; ++i) INTEGER(seed)[i + 1] = as_r_seed(s->state.s[i]);
    Rf_defineVar(Rf_install(".Random.seed"), seed, R_GlobalEnv);
    UNPROTECT(1);
    GetRNGstate();
    return R_NilValue;
}

// The paths one at a time on R's main thread, drawing with R's generator
// from .Random.seed set to each path's stream; the caller restores its own.
void r_generator_paths(const PathsRun& run, int seedCode, MainThreadWatch& watch, const RCaller& caller) {
    const StreamJumper jumper(cmrg_seeded(run.seed));
    for (int k = 0; k < run.which.count; ++k) {
        StreamSeed stream{seedCode, jumper.stream(run.which.numbers[k])};
        caller.run(install_stream, &stream);
        simulate_path(run.e.model, run.e.noise, run.e.rows, run.sink(k), RNormals(), watch.poll());
        watch.path_done(run.e.cost.work);
    }
}

}  // namespace
}  // namespace pathwick

using namespace pathwick;

extern "C" SEXP cOUModel(SEXP model) {
    Holder holder = Holder::make();
    PROTECT(holder.list);
    const EngineModel e = take_engine_model(model, holder);
    SEXP needs = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(needs, 0, Rf_ScalarInteger(e.rows));
    SET_VECTOR_ELT(needs, 1, Rf_ScalarReal(e.cost.draws));
    SET_VECTOR_ELT(needs, 2, Rf_ScalarReal(e.cost.work));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
    const char* const fields[] = {"rows", "draws", "work"};
    for (int i = 0; i < 3; ++i) SET_STRING_ELT(names, i, Rf_mkChar(fields[i]));
    Rf_setAttrib(needs, R_NamesSymbol, names);
    UNPROTECT(3);
    return needs;
}

extern "C" SEXP cOUPath(SEXP model, SEXP progress) {
    Holder holder = Holder::make();
    PROTECT(holder.list);
    const EngineModel e = take_engine_model(model, holder);
    take_progress(progress);
    SEXP token = PROTECT(R_MakeUnwindCont());
    SEXP out = PROTECT(allocate_paths(e.kept.count, e.model.n, 1, true));
    const RowSink sink{REAL(out), e.kept.count, e.kept.rows, e.kept.count};
    const RCaller caller(token);
    // Stored on every way out, as cOUEuler stores it.
    GetRNGstate();
    const Outcome outcome = guarded([&] {
        MainThreadWatch watch(caller, progress, true);
        simulate_path(e.model, e.noise, e.rows, sink, RNormals(), watch.poll());
    });
    PutRNGstate();
    UNPROTECT(3);
    conclude(outcome, token);
    return out;
}

extern "C" SEXP cOUPaths(SEXP model, SEXP seed, SEXP which, SEXP normals, SEXP threads, SEXP progress) {
    Holder holder = Holder::make();
    PROTECT(holder.list);
    PathsRun run;
    run.e = take_engine_model(model, holder);
    run.seed = take_seed(seed);
    run.which = take_which(which);
    const StreamNormals streams = take_stream_normals(normals);
    const int nThreads = take_count(threads, "threads", 1);
    take_progress(progress);

    SEXP token = PROTECT(R_MakeUnwindCont());
    SEXP out = PROTECT(allocate_paths(run.e.kept.count, run.e.model.n, run.which.count, false));
    run.out = REAL(out);
    const RCaller caller(token);
    const Outcome outcome = guarded([&] {
        if (streams.source == StreamNormals::r_generator) {
            MainThreadWatch watch(caller, progress, true);
            r_generator_paths(run, streams.seedCode, watch, caller);
        } else {
            MainThreadWatch watch(caller, progress, false);
            threaded_paths(run, streams.source, nThreads, watch);
        }
    });
    UNPROTECT(3);
    conclude(outcome, token);
    return out;
}
