// The .Call entry points behind ou_euler()'s options and ou_paths():
//   cOUModel  the arguments of a path and its kept rows, checked, in double
//             storage, for R to check before it draws and to send to workers;
//   cOUPath   one path from R's generator, its kept rows only, either noise;
//   cOUPaths  many paths, each on an L'Ecuyer-CMRG stream of its own, on
//             worker threads when the normals are computed here, or one at a
//             time through R's generator for the normal kinds that are not.
// Each takes its arguments in (args.h), allocates the result, and runs the
// engine inside guarded() (rhost.h), as cOUEuler does.
#include <Rinternals.h>
#include <R_ext/Random.h>

#include <algorithm>

#include "args.h"
#include "ou_engine.h"
#include "rhost.h"
#include "streams.h"
#include "threads.h"

namespace pathwick {
namespace {

Noise take_noise(SEXP noise) {
    return take_count(noise, "noise", 0) == 0 ? Noise::per_component : Noise::shared;
}

double draws_per_path(const OUModel& m, Noise noise, int nTimes) {
    return double(nTimes - 1) * m.n * (noise == Noise::per_component ? m.n : 1);
}

// A double vector of x's first count elements; a copy.
SEXP copy_doubles(const double* x, int count) {
    SEXP y = Rf_allocVector(REALSXP, count);
    std::copy(x, x + count, REAL(y));
    return y;
}

SEXP copy_block(ConstMatrix a, int n) {
    SEXP y = Rf_allocMatrix(REALSXP, n, n);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) REAL(y)[r + std::ptrdiff_t(c) * n] = a(r, c);
    return y;
}

// How the normals of the streams are made: here, bit for bit as R's
// "Inversion" and "Box-Muller" make them, or by R's generator of the
// caller's normal kind, whose .Random.seed code is given.
struct StreamKind {
    enum { inversion, box_muller, r_generator } normals;
    int seedCode;
};

StreamKind take_stream_kind(SEXP kind) {
    const int code = take_count(kind, "kind", 0);
    if (code == 0) return {StreamKind::inversion, 0};
    if (code == 1) return {StreamKind::box_muller, 0};
    if (code % 100 != 7) refuse("kind", "'kind' must be 0, 1 or the code of an L'Ecuyer-CMRG .Random.seed");
    return {StreamKind::r_generator, code};
}

// The rows of a path its kept rows need: none after the last kept one.
int rows_needed(const KeptRows& kept, int nTimes) {
    return kept.rows ? kept.rows[kept.count - 1] + 1 : nTimes;
}

struct PathsRun {
    PathArgs args;
    KeptRows kept;
    Noise noise;
    const int* which;  // path numbers, 1-based: path p runs on stream p
    int count;
    double* out;       // count slices of kept.count x n
    std::uint32_t seed;

    RowSink sink(int k) const {
        return RowSink{out + std::ptrdiff_t(k) * kept.count * args.model.n, kept.count, kept.rows, kept.count};
    }
};

// Paths first .. last - 1 of run on one worker thread.  Consecutive path
// numbers step from one stream to the next; any other is reached by a jump.
template <class Normals>
void stream_paths(const PathsRun& run, const StreamJumper& jumper, int first, int last, WorkerPoll& poll) {
    const int nTimes = rows_needed(run.kept, run.args.nTimes);
    const double draws = draws_per_path(run.args.model, run.noise, nTimes);
    CmrgState state{};
    for (int k = first; k < last; ++k) {
        const int p = run.which[k];
        state = k > first && p == run.which[k - 1] + 1 ? StreamJumper::next(state) : jumper.stream(p);
        simulate_path(run.args.model, run.noise, nTimes, run.sink(k), Normals(state), poll.poll());
        poll.path_done(draws);
    }
}

void threaded_paths(const PathsRun& run, StreamKind kind, int threads, SEXP progress, const RCaller& caller) {
    const StreamJumper jumper(cmrg_seeded(run.seed));
    // Chunks small enough for every thread to get several, large enough that
    // taking one costs nothing beside tiny paths.
    const int chunk = std::max(1, std::min(4096, run.count / (16 * threads)));
    const Task task = [&](int first, int last, WorkerPoll& poll) {
        if (kind.normals == StreamKind::inversion)
            stream_paths<InversionNormals>(run, jumper, first, last, poll);
        else
            stream_paths<BoxMullerNormals>(run, jumper, first, last, poll);
    };
    run_on_threads(run.count, chunk, std::min(threads, std::max(1, run.count)), task, caller, progress);
}

// The paths one at a time on R's main thread, drawing with R's generator
// from .Random.seed set to each path's stream; the caller restores its own.
// Runs in a plain frame: each path's C++ work is guarded on its own.
void r_generator_paths(const PathsRun& run, StreamKind kind, SEXP progress, SEXP token) {
    const StreamJumper jumper(cmrg_seeded(run.seed));
    SEXP seed = PROTECT(Rf_allocVector(INTSXP, 7));
    INTEGER(seed)[0] = kind.seedCode;
    Rf_defineVar(Rf_install(".Random.seed"), seed, R_GlobalEnv);
    const RCaller caller(token);
    const int nTimes = rows_needed(run.kept, run.args.nTimes);
    double done = 0;
    for (int k = 0; k < run.count; ++k) {
        const CmrgState state = jumper.stream(run.which[k]);
        for (int i = 0; i < 6; ++i) INTEGER(seed)[i + 1] = as_r_seed(state.s[i]);
        GetRNGstate();
        const Outcome outcome = guarded([&] {
            simulate_path(run.args.model, run.noise, nTimes, run.sink(k), RNormals(), interrupt_poll(caller));
            done += draws_per_path(run.args.model, run.noise, nTimes);
            if (Rf_isFunction(progress)) caller.call(progress, done);
        });
        if (outcome.status != Outcome::done) {
            UNPROTECT(1);
            conclude(outcome, token);
        }
    }
    UNPROTECT(1);
}

}  // namespace
}  // namespace pathwick

using namespace pathwick;

extern "C" SEXP cOUModel(SEXP mu, SEXP A, SEXP B, SEXP x0, SEXP h, SEXP nTimes, SEXP times) {
    Holder holder = Holder::make();
    PROTECT(holder.list);
    const PathArgs args = take_path_args(mu, A, B, x0, h, nTimes, holder);
    const KeptRows kept = take_kept_rows(times, args.nTimes, holder);
    const OUModel& m = args.model;
    SEXP model = PROTECT(Rf_allocVector(VECSXP, 7));
    SET_VECTOR_ELT(model, 0, copy_doubles(m.mu, m.n));
    SET_VECTOR_ELT(model, 1, copy_block(m.A, m.n));
    SET_VECTOR_ELT(model, 2, copy_block(m.B, m.n));
    SET_VECTOR_ELT(model, 3, copy_doubles(m.x0, m.n));
    SET_VECTOR_ELT(model, 4, Rf_ScalarReal(m.h));
    SET_VECTOR_ELT(model, 5, Rf_ScalarInteger(args.nTimes));
    if (kept.rows) {
        SEXP rows = SET_VECTOR_ELT(model, 6, Rf_allocVector(INTSXP, kept.count));
        for (int k = 0; k < kept.count; ++k) INTEGER(rows)[k] = kept.rows[k] + 1;
    }
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 7));
    const char* const fields[] = {"mu", "A", "B", "x0", "h", "nTimes", "times"};
    for (int i = 0; i < 7; ++i) SET_STRING_ELT(names, i, Rf_mkChar(fields[i]));
    Rf_setAttrib(model, R_NamesSymbol, names);
    UNPROTECT(3);
    return model;
}

extern "C" SEXP cOUPath(SEXP mu, SEXP A, SEXP B, SEXP x0, SEXP h, SEXP nTimes, SEXP times, SEXP noise) {
    Holder holder = Holder::make();
    PROTECT(holder.list);
    const PathArgs args = take_path_args(mu, A, B, x0, h, nTimes, holder);
    const KeptRows kept = take_kept_rows(times, args.nTimes, holder);
    const Noise layout = take_noise(noise);
    SEXP token = PROTECT(R_MakeUnwindCont());
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, kept.count, args.model.n));
    const RowSink sink{REAL(out), kept.count, kept.rows, kept.count};
    const RCaller caller(token);
    GetRNGstate();
    const Outcome outcome = guarded(
        [&] { simulate_path(args.model, layout, args.nTimes, sink, RNormals(), interrupt_poll(caller)); });
    PutRNGstate();
    UNPROTECT(3);
    conclude(outcome, token);
    return out;
}

extern "C" SEXP cOUPaths(SEXP mu, SEXP A, SEXP B, SEXP x0, SEXP h, SEXP nTimes, SEXP times, SEXP noise,
                         SEXP seed, SEXP which, SEXP kind, SEXP threads, SEXP progress) {
    Holder holder = Holder::make();
    PROTECT(holder.list);
    PathsRun run;
    run.args = take_path_args(mu, A, B, x0, h, nTimes, holder);
    run.kept = take_kept_rows(times, run.args.nTimes, holder);
    run.noise = take_noise(noise);
    run.seed = std::uint32_t(take_count(seed, "seed", 0));
    if (TYPEOF(which) != INTSXP) refuse("which", "'which' must be an integer vector of path numbers");
    run.which = INTEGER(which);
    run.count = Rf_length(which);
    for (int k = 0; k < run.count; ++k)
        if (run.which[k] < 1) refuse("which", "'which' must be an integer vector of path numbers");
    const StreamKind streams = take_stream_kind(kind);
    const int nThreads = take_count(threads, "threads", 1);
    if (!Rf_isNull(progress) && !Rf_isFunction(progress))
        refuse("progress", "'progress' must be NULL or a function");

    SEXP token = PROTECT(R_MakeUnwindCont());
    SEXP out = PROTECT(Rf_alloc3DArray(REALSXP, run.kept.count, run.args.model.n, run.count));
    run.out = REAL(out);
    if (streams.normals == StreamKind::r_generator) {
        r_generator_paths(run, streams, progress, token);
    } else {
        const RCaller caller(token);
        const Outcome outcome = guarded([&] { threaded_paths(run, streams, nThreads, progress, caller); });
        conclude(outcome, token);
    }
    UNPROTECT(3);
    return out;
}
