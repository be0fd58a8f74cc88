// The .Call entry points of paths made from an engine model (engine_args.h):
//   cOUNeeds  what a path of the model needs: the rows it simulates, its
//             draws and its work, for R's progress totals and clusters;
//   cOULaneWidth  the most paths a thread of this machine steps side by
//             side (lane_width()), a cluster's group of paths;
//   cOUPath   one path from R's generator, its kept rows only (its shared
//             rows under Inversion drawn in bulk, RInversionNormals);
//   cOUKeptResults  the memory of freed results kept for the next
//             (result_memory.h), for the tests;
//   cOUPaths  many paths, each on an L'Ecuyer-CMRG stream of its own, on
//             worker threads when the normals are computed here (R's
//             Inversion and Box-Muller, the package's "fast"), or one at a
//             time through R's generator for the normal kinds that are not.
// Each takes its arguments in, allocates the result, and runs the engine
// inside guarded() (rhost.h), as cOUEuler does.  The R side of the work in
// progress (interrupts, progress reports) is a MainThreadWatch, which the
// thread layer calls through a plain callback.
#include <Rinternals.h>
#include <R_ext/Random.h>
#include <R_ext/Rdynload.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "args.h"
#include "early_result.h"
#include "engine_args.h"
#include "fast_normals.h"
#include "intake.h"
#include "lanes.h"
#include "ou_engine.h"
#include "pages.h"
#include "result_memory.h"
#include "path_streams.h"
#include "rhost.h"
#include "streams.h"
#include "threads.h"

namespace pathwick {
namespace {

// How long R's main thread, once it has allocated the result, spends at
// most faulting in its last pages while the workers write its first
// (fault_in_backwards(), pages.h) before it goes back to its ticks; only
// where a core is left for it beside the workers, else it would take the
// workers' time for the same zeroing.
constexpr double kFaultInSeconds = 0.1;

// The kept rows of `count` paths of n components, rows x n x count, or a
// rows x n matrix for a single path: a long vector if it must be, each
// dimension an int.
SEXP allocate_paths(int rows, int n, int count, bool single) {
    const R_xlen_t length = take_result_extents("model", rows, n, count);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, length));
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
    // The start of path k: x0, or its column for the path's number.
    const double* start(int k) const {
        return e.starts ? e.model.x0 + std::ptrdiff_t(which.numbers[k] - e.firstStart) * e.model.n : e.model.x0;
    }
    // The model of path k alone.
    OUModel model_of(int k) const {
        OUModel m = e.model;
        m.x0 = start(k);
        return m;
    }
};

// Paths first .. last - 1 of run on one worker thread, one at a time.
template <class Normals>
void stream_paths(const PathsRun& run, const StreamJumper& jumper, int first, int last, WorkerPoll& poll) {
    CmrgState state{};
    for (int k = first; k < last; ++k) {
        state = stream_of(run.which, jumper, k, first, state);
        simulate_path(run.model_of(k), run.e.noise, run.e.rows, run.sink(k), Normals(state), poll.poll());
        poll.path_done(run.e.cost.work);
    }
}

// The model a group of paths side by side steps: run's, or with a start a
// path, run's with x0 the group's columns side by side (path l of the group
// at x0 + l * x0Stride), in a buffer of this worker's own.
class GroupStarts {
public:
    GroupStarts(const PathsRun& run, int width)
        : run_(run), model_(run.e.model), buffer_(run.e.starts ? std::size_t(width) * run.e.model.n : 0) {
        if (run.e.starts) {
            model_.x0 = buffer_.data();
            model_.x0Stride = run.e.model.n;
        }
    }
    // The model of the group of `paths` paths from path k.
    const OUModel& of_group(int k, int paths) {
        const int n = run_.e.model.n;
        if (run_.e.starts)
            for (int l = 0; l < paths; ++l)
                std::copy(run_.start(k + l), run_.start(k + l) + n, &buffer_[std::size_t(l) * n]);
        return model_;
    }

private:
    const PathsRun& run_;
    OUModel model_;
    std::vector<double> buffer_;
};

// Paths first .. last - 1 of run on one worker thread, the package's "fast"
// normals, `width` side by side as lane_paths() steps them: path p's stream
// from the seed and p alone.
constexpr int kFastWidest = 8;  // the widest simulate_fast_lanes() steps

void fast_paths(const PathsRun& run, int width, int first, int last, WorkerPoll& poll) {
    FastState states[kFastWidest];
    const std::ptrdiff_t pathStride = std::ptrdiff_t(run.e.kept.count) * run.e.model.n;
    GroupStarts starts(run, width);
    for (int k = first; k < last; k += width) {
        const int paths = last - k < width ? last - k : width;
        for (int l = 0; l < paths; ++l) states[l] = fast_stream(run.seed, std::uint32_t(run.which.numbers[k + l]));
        simulate_fast_lanes(width, starts.of_group(k, paths), run.e.noise, run.e.rows, run.sink(k), pathStride,
                            states, paths, poll.poll());
        poll.path_done(run.e.cost.work * paths);
    }
}

// Paths first .. last - 1 of run on one worker thread, Inversion normals,
// `width` side by side: `groups` groups (lane_groups()) of width
// consecutive paths at a time, the last ones of fewer if the count leaves
// it so.
void lane_paths(const PathsRun& run, const StreamJumper& jumper, int width, int groups, int first, int last,
                WorkerPoll& poll) {
    CmrgState states[16];
    CmrgState state{};
    const int n = run.e.model.n;
    const std::ptrdiff_t pathStride = std::ptrdiff_t(run.e.kept.count) * n;
    const int most = width * groups;
    GroupStarts starts(run, most);
    for (int k = first; k < last; k += most) {
        const int paths = last - k < most ? last - k : most;
        for (int l = 0; l < paths; ++l) states[l] = state = stream_of(run.which, jumper, k + l, first, state);
        simulate_lanes(width, starts.of_group(k, paths), run.e.noise, run.e.rows, run.sink(k), pathStride, states,
                       paths, poll.poll());
        poll.path_done(run.e.cost.work * paths);
    }
}

// width: the lanes' width for Inversion and "fast" normals, or 0 to choose
// one (for both by the costs of Inversion's lanes); "fast" at most
// kFastWidest, whatever lane_width() may grow to.
void threaded_paths(const PathsRun& run, StreamNormals::Source source, int threads, int width,
                    MainThreadWatch& watch, const Started& started) {
    const Tick tick = [&](double done) { watch.tick(done); };
    if (source == StreamNormals::fast) {
        const int widest = lane_width() < kFastWidest ? lane_width() : kFastWidest;
        if (width == 0 || width > widest) width = lanes_for(run.which.count, threads, widest);
        const Task task = [&](int first, int last, WorkerPoll& poll) { fast_paths(run, width, first, last, poll); };
        run_on_threads(run.which.count, threads, width, task, tick, started);
        return;
    }
    if (width == 0 && source != StreamNormals::box_muller)
        width = lanes_for(run.which.count, threads, lane_width());
    const StreamJumper jumper(cmrg_seeded(run.seed));
    if (source == StreamNormals::box_muller) {
        const Task task = [&](int first, int last, WorkerPoll& poll) {
            stream_paths<BoxMullerNormals>(run, jumper, first, last, poll);
        };
        run_on_threads(run.which.count, threads, 1, task, tick, started);
        return;
    }
    const int groups = lane_groups(width, run.e.model, run.e.noise, run.which.count, threads);
    const Task task = [&](int first, int last, WorkerPoll& poll) {
        lane_paths(run, jumper, width, groups, first, last, poll);
    };
    // Chunks of whole calls, so that only the last call has spare lanes.
    run_on_threads(run.which.count, threads, width * groups, task, tick, started);
}

// The paths one at a time on R's main thread, drawing with R's generator
// from .Random.seed set to each path's stream; the caller restores its own.
void r_generator_paths(const PathsRun& run, int seedCode, MainThreadWatch& watch, const RCaller& caller) {
    const StreamJumper jumper(cmrg_seeded(run.seed));
    for (int k = 0; k < run.which.count; ++k) {
        const CmrgState stream = jumper.stream(run.which.numbers[k]);
        int seed[7] = {seedCode};
        for (int i = 0; i < 6; ++i) seed[i + 1] = as_r_seed(stream.s[i]);
        install_random_seed(caller, seed, 7);
        simulate_path(run.model_of(k), run.e.noise, run.e.rows, run.sink(k), RNormals(), watch.poll());
        watch.path_done(run.e.cost.work);
    }
}

}  // namespace
}  // namespace pathwick

using namespace pathwick;

extern "C" SEXP cOUNeeds(SEXP model) {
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

extern "C" SEXP cOULaneWidth() { return Rf_ScalarInteger(lane_width()); }

extern "C" SEXP cOUKeptResults() {
    const KeptMemory kept = kept_memory();
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(out)[0] = kept.blocks;
    REAL(out)[1] = kept.bytes;
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("blocks"));
    SET_STRING_ELT(names, 1, Rf_mkChar("bytes"));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
}

// The package's unloading gives the kept memory back (R calls it by name).
extern "C" void R_unload_pathwick(DllInfo*) { release_kept_memory(); }

extern "C" SEXP cOUPath(SEXP model, SEXP progress, SEXP normals) {
    Holder holder = Holder::make();
    PROTECT(holder.list);
    const EngineModel e = take_engine_model(model, holder);
    take_progress(progress);
    const bool inversion = take_r_inversion(normals);
    SEXP token = PROTECT(R_MakeUnwindCont());
    SEXP out = PROTECT(allocate_paths(e.kept.count, e.model.n, 1, true));
    prefer_huge_pages(REAL(out), XLENGTH(out));
    const RowSink sink{REAL(out), e.kept.count, e.kept.rows, e.kept.count};
    const RCaller caller(token);
    // Stored on every way out, as cOUEuler stores it.
    GetRNGstate();
    const Outcome outcome = guarded([&] {
        MainThreadWatch watch(caller, progress, true);
        if (inversion)
            simulate_path(e.model, e.noise, e.rows, sink, RInversionNormals{lane_width()}, watch.poll());
        else
            simulate_path(e.model, e.noise, e.rows, sink, RNormals(), watch.poll());
    });
    PutRNGstate();
    UNPROTECT(3);
    conclude(outcome, token);
    return out;
}

namespace pathwick {
namespace {

// cOUPaths, the lanes' width given (0: chosen here).
SEXP paths_call(SEXP model, SEXP seed, SEXP which, SEXP normals, SEXP threads, SEXP progress, int width) {
    Holder holder = Holder::make();
    PROTECT(holder.list);
    PathsRun run;
    run.e = take_engine_model(model, holder);
    run.seed = take_seed(seed);
    run.which = take_which(which);
    for (int k = 0; k < run.which.count && run.e.starts; ++k) {
        const int column = run.which.numbers[k] - run.e.firstStart + 1;
        if (column < 1 || column > run.e.starts) {
            if (run.e.firstStart == 1)
                refuse("x0", "'x0' has a column a path, %d, but path %d is asked for", run.e.starts,
                       run.which.numbers[k]);
            refuse("x0", "'x0' has the columns of paths %d to %lld, but path %d is asked for", run.e.firstStart,
                   static_cast<long long>(run.e.firstStart) + run.e.starts - 1, run.which.numbers[k]);
        }
    }
    const StreamNormals streams = take_stream_normals(normals);
    const int nThreads = take_count(threads, "threads", 1);
    take_progress(progress);

    SEXP token = PROTECT(R_MakeUnwindCont());
    // The result, in slot[0]: allocated here for R's generator; for the
    // workers, by R while they write it (early_result.h).
    SEXP slot = PROTECT(Rf_allocVector(VECSXP, 1));
    const bool onWorkers = streams.source != StreamNormals::r_generator;
    R_xlen_t length = 0;
    if (onWorkers) {
        length = take_result_extents("model", run.e.kept.count, run.e.model.n, run.which.count);
        measure_custom_layout();
    } else {
        SET_VECTOR_ELT(slot, 0, allocate_paths(run.e.kept.count, run.e.model.n, run.which.count, false));
        run.out = REAL(VECTOR_ELT(slot, 0));
        prefer_huge_pages(run.out, XLENGTH(VECTOR_ELT(slot, 0)));
    }
    const RCaller caller(token);
    const Outcome outcome = guarded([&] {
        if (!onWorkers) {
            MainThreadWatch watch(caller, progress, true);
            r_generator_paths(run, streams.seedCode, watch, caller);
            return;
        }
        EarlyResult result(length, run.e.kept.count, run.e.model.n, run.which.count);
        result.slot = slot;
        if (!result.data()) caller.run(EarlyResult::allocate, &result);
        run.out = result.data();
        MainThreadWatch watch(caller, progress, false);
        threaded_paths(run, streams.source, nThreads, width, watch, [&] {
            if (!result.allocated()) caller.run(EarlyResult::allocate, &result);
            if (nThreads < cores_allowed()) fault_in_backwards(result.data(), length, kFaultInSeconds);
        });
        result.conclude(VECTOR_ELT(slot, 0));
    });
    SEXP out = VECTOR_ELT(slot, 0);
    UNPROTECT(3);
    conclude(outcome, token);
    return out;
}

}  // namespace
}  // namespace pathwick

extern "C" SEXP cOUPaths(SEXP model, SEXP seed, SEXP which, SEXP normals, SEXP threads, SEXP progress) {
    return paths_call(model, seed, which, normals, threads, progress, 0);
}

// For the tests: cOUPaths with Inversion or "fast" normals drawn `width`
// (1, 2, 4 or 8, at most lane_width())
// paths side by side, whatever cOUPaths would choose.
extern "C" SEXP cOUPathsAtWidth(SEXP model, SEXP seed, SEXP which, SEXP normals, SEXP threads, SEXP progress,
                                SEXP width) {
    return paths_call(model, seed, which, normals, threads, progress, take_lane_width(width));
}
