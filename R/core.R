# The door to the compiled code: everything else in R calls these wrappers,
# never .Call directly (cOUEuler, the core's own entry point, aside).
#
# The path entry points take one engine model, a named list (see
# src/engine_args.h):
#   list(mu = double n, A = double n x n x K, B = double n x m x K (K >= 1),
#        x0 = double n or n x nPaths (path p starts at column p), noise_scale
#        = double, drift_scale = double, nTimes = integer, rows = NULL or the
#        increasing rows kept, noise = "per-component" or "shared", steps =
#        NULL or nTimes - 1 integers in 1..K, the set of A and B that each step
#        uses, noises = m (n but for shared noise; absent or NULL: n),
#        start_factor = NULL or double n x n F: each path starts at x0 + F z,
#        z n normals drawn before its first step, x0_first = NULL (1) or
#        the path number of x0's first column (a cluster's batch carries only
#        its own columns: batch_model()), and for the tests
#        component_width = NULL or 2L, 4L, 8L: the components of one path's
#        row of shared noise that run side by side, NULL the widest this CPU
#        runs; the same bits at every width)
# Each step is x' = (drift_scale * A (x - mu) + x) + noise_scale * B z, z m
# normals shared or n for each component.  R checks the user's
# model before building this; the compiled code refuses whatever does not fit
# it, tersely.
#
# Every wrapper takes `call`, the user's call, and relays the compiled code's
# refusals and warnings from it through call_core() (R/errors.R): the one
# way they reach the user.  Without one (the tests, a cluster's worker) they
# come from no call.

# What a path of `model` needs: list(rows = the rows it simulates (up to the
# last kept), draws = the normals it draws, work = the work it costs, the
# measure of progress reports).
core_needs <- function(model, call = NULL) call_core(.Call(cOUNeeds, model), call)

# The most paths a thread of this machine steps side by side: the lanes'
# widest width.
core_lane_width <- function() .Call(cOULaneWidth)

# The memory of freed results the package keeps for the next: c(blocks, bytes).
core_kept_results <- function() .Call(cOUKeptResults)

# One path of `model` drawn with R's generator from the caller's state, its
# kept rows as a matrix.  progress: NULL, or a function called now and then
# with the work done so far.  The caller's kinds tell the compiled code
# whether it may draw a shared row's Inversion normals in bulk: the same
# draws, in the same order.
core_path <- function(model, progress = NULL, call = NULL) {
  call_core(.Call(cOUPath, model, progress, RNGkind()[1:2]), call)
}

# Paths `which` of the streams of `seed` (path p on stream p), kept rows x n
# x length(which), on up to `threads` threads; progress as for core_path().
# The normals are of the caller's kinds, `normals` (RNGkind()[2:3]), which
# the compiled code alone decides how to make.  For the kinds that R's
# generator makes, it sets .Random.seed to each stream: the caller's is put
# back here, and so it is whatever R code progress() runs.
core_paths <- function(model, seed, which, threads, progress = NULL, normals = RNGkind()[2:3], call = NULL) {
  state <- rng_state()
  on.exit(rng_restore(state))
  call_core(.Call(cOUPaths, model, seed, which, normals, threads, progress), call)
}

# For the tests: core_paths() with the Inversion or "fast" normals of `width` paths (1,
# 2, 4 or 8, at most the widest this machine runs) drawn side by side, whatever
# width core_paths() would choose.  Any other kind is drawn as core_paths()
# draws it.
core_paths_at_width <- function(model, seed, which, threads, width, progress = NULL, normals = RNGkind()[2:3],
                                call = NULL) {
  state <- rng_state()
  on.exit(rng_restore(state))
  call_core(.Call(cOUPathsAtWidth, model, seed, which, normals, threads, progress, as.integer(width)), call)
}

# For the tests: the stretches in which the engine steps the rows of one path
# of `model` with a poll every `work_per_poll` (src/stretches.h): list(start =
# whether row 0 is stored, stretches = a matrix of columns first, end, set,
# kept, poll, in the engine's terms: 0-based rows and sets, -1 for the same
# set or no kept row, 0 for no poll; row_work = the work of a row where polls
# fall between rows, else 0).
core_stretches <- function(model, work_per_poll) .Call(cOUStretches, model, work_per_poll)

# The .Random.seed of streams `which` of `seed` (stream p: set.seed(seed)
# under "L'Ecuyer-CMRG", then parallel::nextRNGStream() p times), with the
# caller's normal and sample kinds: a 7 x length(which) integer matrix.
core_stream_seeds <- function(seed, which, call = NULL) call_core(.Call(cOUStreamSeeds, seed, which, RNGkind()[2:3]), call)

# For the tests: core_stream_seeds()'s columns, each taken to its stream's
# first substream (parallel::nextRNGSubStream()), where a path's crossing
# uniforms come from (src/passage.h).
core_substream_seeds <- function(seed, which) .Call(cOUSubstreamSeeds, seed, which, RNGkind()[2:3])

# `count` normals of kind "Inversion", "Box-Muller" or "fast" drawn from the
# start of stream `stream` of `seed`, computed as the paths compute them (for
# "fast", stream p is path p's: src/fast_normals.h).
core_stream_normals <- function(seed, stream, count, kind, call = NULL) {
  call_core(.Call(cOUStreamNormals, seed, stream, count, kind), call)
}

# For the tests of the "fast" normals: their ziggurat's table, list(x, f),
# their own exp(-x) (`fn` "exp_neg") and log(x) (`fn` "log"), and the tail
# drawn from the start of stream x of seed 1 (`fn` "tail").
core_fast_table <- function() .Call(cOUFastTable)
core_fast_math <- function(x, fn) .Call(cOUFastMath, as.double(x), match(fn, c("exp_neg", "log", "tail")) - 1L)
# ... and the normals of several of a seed's streams drawn `width` streams
# at a time as the paths' lanes draw them: a count x length(streams) matrix.
core_fast_lane_normals <- function(seed, streams, count, width) {
  .Call(cOUFastLaneNormals, seed, as.double(streams), count, as.integer(width))
}

# The exact transition over each of `intervals` (src/transition.h) for the
# drift A and the noise covariance a unit of time Q, symmetric: list(D = M -
# I, C), each n x n x length(intervals), and with `factor` L too, L L^T = C
# with the rows of components without noise zero; core_exact_steps(), the
# transitions with their factors, is what the exact method steps by.  The
# likelihood, the fit, predict() and the moments take D and C.
core_transitions <- function(A, Q, intervals, call = NULL, factor = FALSE, finite = FALSE) {
  call_core(.Call(cOUTransitions, A, Q, intervals, factor, finite), call)
}
core_exact_steps <- function(A, Q, intervals, call = NULL) core_transitions(A, Q, intervals, call, factor = TRUE)
# For the tests: how the transitions of A go, list(decomposed, values,
# vectors, inverse), A = vectors diag(values) inverse when decomposed.
core_transition_plan <- function(A, Q) .Call(cOUTransitionPlan, A, Q)

# Intervals grouped as interval_groups() (R/loglik.R) groups them
# (src/intervals.h): `gaps` positive lengths, `slack` their slacks.
# list(lengths = the groups' mean lengths in order of length, each their sum
# in order divided by their count, index = each interval's group).
core_interval_groups <- function(gaps, slack) .Call(cOUIntervalGroups, gaps, slack)

# The same from the paths' times, one path after the other, path p
# `lengths[p]` of them (an integer vector), each interval's slack by
# interval_slack(): list(steps = for each row 0 where a path begins, else
# the group of the interval from the row before, lengths = the groups' mean
# lengths, row = the first row whose time is not after the one before, then
# steps and lengths empty, else 0); with by_row TRUE, where fewer than half
# the intervals share a group (the compiled code decides), also
# row_lengths, each interval's group's length in order of row, and
# row_steps, 0 where a path begins, else the number of the row's interval
# in that order.
core_interval_steps <- function(times, lengths, by_row = FALSE) .Call(cOUIntervalSteps, times, lengths, by_row)

# The slack of the rounding of times on an axis from `origin`
# (src/intervals.h), the two recycled to the longer.
core_time_slack <- function(time, origin) .Call(cOUTimeSlack, as.double(time), as.double(origin))

# A grid of times (doubles, at least one) checked in one pass by
# grid_axis()'s rules (src/intervals.h, grid_verdict()): c(kind, at,
# regular): kind 0 when sound, else 1 (element at not finite), 2 (element
# at + 1 not after at), 3 (that interval beyond the doubles), 4 (within its
# slack); regular, whether each interval lies within its slack plus
# `spread` of dt.
core_grid_verdict <- function(times, dt, spread) .Call(cOUGridVerdict, times, as.double(dt), as.double(spread))

# The likelihood's entry points (src/loglik_calls.cpp), on arrays R has
# checked: the log-likelihood of the rows of x (rows x n)
# given D and C of each interval and `steps`, for each row 0 where a path
# begins, else the number of the interval that leads to it, on up to
# `threads` threads (the same value for any number); and the same
# from the sums over each interval's rows, moment_size(n) x K (see
# src/likelihood.h), centred at `center`.  `restate`: as for call_core().
core_loglik <- function(x, steps, mu, D, C, threads, call = NULL, restate = NULL) {
  call_core(.Call(cOULogLik, x, steps, mu, D, C, threads), call, restate)
}
core_step_moments <- function(x, steps, intervals, center, call = NULL) {
  call_core(.Call(cOUStepMoments, x, steps, intervals, center), call)
}
core_loglik_moments <- function(moments, center, mu, D, C, call = NULL) {
  call_core(.Call(cOULogLikMoments, moments, center, mu, D, C), call)
}

# The Kalman filter's entry point (src/kalman_calls.cpp), on arrays R has
# checked: rows x (rows x n, NA where missing), steps as for core_loglik()
# (a subject begins at each 0), D and C of each interval (possibly none),
# the measurement error's covariance R (n x n), the start law (mean0, cov0)
# of every subject, or mean0 NULL for a first row that is the state itself;
# list(loglik, subjects = each subject's, failed = the first row whose
# covariance was not positive definite, or 0, mean = n x rows and cov =
# n x n x rows, the smoothed moments with smooth TRUE, else NULL; with smooth
# 2L the filtered ones, and predMean, predCov the predictions before each
# row, NA at a subject's first).  With `normals` (n x nsim x rows standard
# normals) and smooth FALSE, also paths = rows x n x nsim, paths of the
# state given the data (backward sampling).  With `drift` = list(A, Q,
# intervals), smooth FALSE and no normals, D and C are empty and each row's
# transition is made as the filter reaches it, over intervals[steps]; one
# beyond the range of doubles is refused naming A.
core_kalman <- function(x, steps, mu, D, C, R, mean0, cov0, smooth, threads, normals = NULL, drift = NULL) {
  .Call(cOUKalman, x, steps, mu, D, C, R, mean0, cov0, smooth, threads, normals, drift)
}

# The mean, sd and type-7 quantiles across the paths of x (a double array of
# times x components x paths) at its rows `rows` and components
# `components` (1-based integers), on up to `threads` threads: a matrix of
# length(rows) * length(components) rows, the rows varying fastest, and
# 2 + length(probs) columns.  na.rm TRUE leaves NA and NaN out; FALSE makes
# a time and component with any NA throughout.
core_summary <- function(x, rows, components, probs, na.rm, threads, call = NULL) {
  call_core(.Call(cOUSummary, x, rows, components, probs, na.rm, threads), call)
}

# The engine model of a path: the list above from its parts.  For the Euler
# step from a user's h, noise_scale = h and drift_scale = h^2, as the core
# computes it.
engine_list <- function(mu, A, B, x0, noise_scale, nTimes, rows, noise, steps = NULL,
                        drift_scale = noise_scale * noise_scale, start_factor = NULL) {
  list(mu = mu, A = A, B = B, x0 = x0, noise_scale = noise_scale, drift_scale = drift_scale, nTimes = nTimes,
       rows = rows, noise = noise, steps = steps, noises = dim(B)[2], start_factor = start_factor)
}

# The noise's covariance a unit of time from B (n x m, finite doubles), as
# noise_covariance() (R/schemes.R) reads it: B B^T for shared, else
# diag(rowSums(B^2)); each entry summed over the columns in order, every
# product rounded (src/transition.h).
core_noise_covariance <- function(B, shared, call = NULL) call_core(.Call(cOUNoiseCovariance, B, shared), call)

# The stationary covariance of a stable A for the noise covariance a unit of
# time Q, symmetric (src/transition_calls.cpp): list(C, interval), C the exact
# transition's covariance over `interval`, a power of two beyond which
# doubling the interval changes no bit of it.
core_stationary <- function(A, Q, call = NULL) call_core(.Call(cOUStationary, A, Q), call)

# The first passages of paths `which` of the streams of `seed`, watched as
# they are made (src/passage.h) by `watch` = list(weights, lower, upper,
# either, variance: the watched value's over a step of each set of matrices):
# list(step, fraction, side), NA where a path did not cross.  threads,
# progress and normals as for core_paths().
core_passage <- function(model, watch, seed, which, threads, progress = NULL, normals = RNGkind()[2:3],
                         call = NULL) {
  state <- rng_state()
  on.exit(rng_restore(state))
  call_core(.Call(cOUPassage, model, watch, seed, which, normals, threads, progress), call)
}

# For the tests: core_passage() with the Inversion paths of `width` (1, 2, 4
# or 8, at most the widest this machine runs) side by side, whatever width
# core_passage() would choose.
core_passage_at_width <- function(model, watch, seed, which, threads, width, progress = NULL,
                                  normals = RNGkind()[2:3], call = NULL) {
  state <- rng_state()
  on.exit(rng_restore(state))
  call_core(.Call(cOUPassageAtWidth, model, watch, seed, which, normals, threads, progress, as.integer(width)),
            call)
}
