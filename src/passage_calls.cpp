// cOUPassage: the first passages of many paths, each on an L'Ecuyer-CMRG
// stream of its own as cOUPaths makes them (path p on stream p), watched as
// they are made (passage.h) and stopped at their first crossing; only the
// passages are stored.  Inversion paths run in lanes on worker threads, the
// width as cOUPaths chooses it (the same passages at every width:
// passage_lanes.h), Box-Muller paths one at a time on worker threads, other
// normal kinds through R's generator on the main thread.
#include <Rinternals.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "args.h"
#include "engine_args.h"
#include "intake.h"
#include "lanes.h"
#include "ou_engine.h"
#include "passage.h"
#include "path_streams.h"
#include "rhost.h"
#include "streams.h"
#include "threads.h"

namespace pathwick {
namespace {

struct PassageRun {
    EngineModel e;
    PassageRule rule;
    PathNumbers which;
    std::uint32_t seed;
    int* step;
    double* fraction;
    int* side;

    void store(int k, const Passage& p) const {
        step[k] = p.step < 0 ? NA_INTEGER : p.step;
        fraction[k] = p.step < 0 ? NA_REAL : p.fraction;
        side[k] = p.step < 0 ? NA_INTEGER : p.side;
    }
};

// watch = list(weights = double n, lower, upper = doubles (infinite for
// none), either = TRUE or FALSE, variance = double K, one for each set of
// the model's matrices).
PassageRule take_watch(SEXP watch, const EngineModel& e, SEXP model) {
    const char* const refusal = "'watch' must be list(weights, lower, upper, either, variance)";
    if (TYPEOF(watch) != VECSXP || XLENGTH(watch) != 5) refuse("watch", refusal);
    const int n = e.model.n;
    // The sets of matrices: A is n x n x K (R/core.R).
    SEXP names = Rf_getAttrib(model, R_NamesSymbol);
    R_xlen_t sets = 1;
    for (R_xlen_t i = 0; i < XLENGTH(model) && i < XLENGTH(names); ++i)
        if (std::strcmp(CHAR(STRING_ELT(names, i)), "A") == 0) sets = XLENGTH(VECTOR_ELT(model, i)) / (R_xlen_t(n) * n);
    SEXP either = VECTOR_ELT(watch, 3);
    if (TYPEOF(either) != LGLSXP || XLENGTH(either) != 1 || LOGICAL(either)[0] == NA_LOGICAL)
        refuse("watch", refusal);
    PassageRule rule;
    rule.weights = take_doubles(VECTOR_ELT(watch, 0), "weights", n);
    rule.lower = *take_doubles(VECTOR_ELT(watch, 1), "lower", 1);
    rule.upper = *take_doubles(VECTOR_ELT(watch, 2), "upper", 1);
    rule.either = LOGICAL(either)[0] != 0;
    rule.variance = take_doubles(VECTOR_ELT(watch, 4), "variance", sets);
    if (!(rule.lower <= rule.upper)) refuse("watch", "'lower' must not exceed 'upper'");
    return rule;
}

// Paths first .. last - 1 of run one at a time (Box-Muller).
template <class Normals>
void stream_passages(const PassageRun& run, const StreamJumper& jumper, int first, int last, WorkerPoll& poll) {
    CmrgState state{};
    for (int k = first; k < last; ++k) {
        state = stream_of(run.which, jumper, k, first, state);
        run.store(k, first_passage(run.e.model, run.e.noise, run.e.rows, run.rule, Normals(state),
                                   cmrg_substream(state), poll.poll()));
        poll.path_done(run.e.cost.work);
    }
}

// Paths first .. last - 1 of run on Inversion normals, through the lanes of
// `width` (lane_passages()).
void lane_group_passages(const PassageRun& run, const StreamJumper& jumper, int width, int first, int last,
                         WorkerPoll& poll) {
    std::vector<CmrgState> states(last - first);
    std::vector<Passage> found(last - first);
    CmrgState state{};
    for (int k = first; k < last; ++k) states[k - first] = state = stream_of(run.which, jumper, k, first, state);
    lane_passages(width, run.e.model, run.e.noise, run.e.rows, run.rule, states.data(), last - first, found.data(),
                  poll.poll());
    for (int k = first; k < last; ++k) run.store(k, found[k - first]);
    poll.path_done(run.e.cost.work * (last - first));
}

// width: the lanes' width for Inversion, 0 to choose one as cOUPaths does.
void threaded_passages(const PassageRun& run, StreamNormals::Source source, int threads, int width,
                       MainThreadWatch& watch) {
    const StreamJumper jumper(cmrg_seeded(run.seed));
    const Tick tick = [&](double done) { watch.tick(done); };
    if (source == StreamNormals::box_muller) {
        const Task task = [&](int first, int last, WorkerPoll& poll) {
            stream_passages<BoxMullerNormals>(run, jumper, first, last, poll);
        };
        run_on_threads(run.which.count, threads, task, tick);
        return;
    }
    if (width == 0) width = lanes_for(run.which.count, threads, lane_width());
    const Task task = [&](int first, int last, WorkerPoll& poll) {
        lane_group_passages(run, jumper, width, first, last, poll);
    };
    // Chunks of whole groups, so that only the last group has spare lanes.
    run_on_threads(run.which.count, threads, width, task, tick);
}

void r_generator_passages(const PassageRun& run, int seedCode, MainThreadWatch& watch, const RCaller& caller) {
    const StreamJumper jumper(cmrg_seeded(run.seed));
    for (int k = 0; k < run.which.count; ++k) {
        const CmrgState stream = jumper.stream(run.which.numbers[k]);
        int seed[7] = {seedCode};
        for (int i = 0; i < 6; ++i) seed[i + 1] = as_r_seed(stream.s[i]);
        install_random_seed(caller, seed, 7);
        run.store(k, first_passage(run.e.model, run.e.noise, run.e.rows, run.rule, RNormals(), cmrg_substream(stream),
                                   watch.poll()));
        watch.path_done(run.e.cost.work);
    }
}

// cOUPassage, the lanes' width given (0: chosen here).
SEXP passage_call(SEXP model, SEXP watch, SEXP seed, SEXP which, SEXP normals, SEXP threads, SEXP progress,
                  int width) {
    Holder holder = Holder::make();
    PROTECT(holder.list);
    PassageRun run;
    run.e = take_engine_model(model, holder);
    run.rule = take_watch(watch, run.e, model);
    run.seed = take_seed(seed);
    run.which = take_which(which);
    const StreamNormals streams = take_stream_normals(normals);
    // Passages are watched one path at a time, from x0, on R's streams.
    if (streams.source == StreamNormals::fast) refuse("normals", "'normals': passages are not made with \"fast\" normals");
    if (run.e.starts) refuse("model", "'model': passages start from one x0, not a column a path");
    const int nThreads = take_count(threads, "threads", 1);
    take_progress(progress);

    SEXP token = PROTECT(R_MakeUnwindCont());
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(out, 0, Rf_allocVector(INTSXP, run.which.count));
    SET_VECTOR_ELT(out, 1, Rf_allocVector(REALSXP, run.which.count));
    SET_VECTOR_ELT(out, 2, Rf_allocVector(INTSXP, run.which.count));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
    const char* const fields[] = {"step", "fraction", "side"};
    for (int i = 0; i < 3; ++i) SET_STRING_ELT(names, i, Rf_mkChar(fields[i]));
    Rf_setAttrib(out, R_NamesSymbol, names);
    run.step = INTEGER(VECTOR_ELT(out, 0));
    run.fraction = REAL(VECTOR_ELT(out, 1));
    run.side = INTEGER(VECTOR_ELT(out, 2));
    const RCaller caller(token);
    const Outcome outcome = guarded([&] {
        if (streams.source == StreamNormals::r_generator) {
            MainThreadWatch watch(caller, progress, true);
            r_generator_passages(run, streams.seedCode, watch, caller);
        } else {
            MainThreadWatch watch(caller, progress, false);
            threaded_passages(run, streams.source, nThreads, width, watch);
        }
    });
    UNPROTECT(4);
    conclude(outcome, token);
    return out;
}

}  // namespace
}  // namespace pathwick

using namespace pathwick;

// model: an engine model (its kept rows unused: every row is watched);
// watch: take_watch() above; seed, which, normals, threads, progress as for
// cOUPaths.  list(step, fraction, side), one element a path: the step of
// the passage (0 the start, i from row i - 1 to row i, 0-based) and its
// fraction, the side (1 lower, 2 upper); NA where the path did not cross.
extern "C" SEXP cOUPassage(SEXP model, SEXP watch, SEXP seed, SEXP which, SEXP normals, SEXP threads,
                           SEXP progress) {
    return passage_call(model, watch, seed, which, normals, threads, progress, 0);
}

// For the tests: cOUPassage with Inversion paths `width` (1, 2, 4 or 8, at
// most lane_width()) side by side, whatever cOUPassage would choose.
extern "C" SEXP cOUPassageAtWidth(SEXP model, SEXP watch, SEXP seed, SEXP which, SEXP normals, SEXP threads,
                                  SEXP progress, SEXP width) {
    return passage_call(model, watch, seed, which, normals, threads, progress, take_lane_width(width));
}
