# The door to the compiled code: everything else in R calls these wrappers,
# never .Call directly (cOUEuler, the core's own entry point, aside).
#
# The path entry points take one engine model, a named list (see
# src/engine_args.h):
#   list(mu = double n, A = double n x n x K, B = double n x n x K (K >= 1),
#        x0 = double n, h = noise scale, h2 = drift scale, nTimes = integer,
#        rows = NULL or the increasing rows kept, noise = "per-component" or
#        "shared", steps = NULL or nTimes - 1 integers in 1..K, the set of A
#        and B that each step uses)
# Each step is x' = (h2 * A (x - mu) + x) + h * B z.  R checks the user's
# model before building this; the compiled code refuses whatever does not fit
# it, tersely.

# What a path of `model` needs: list(rows = the rows it simulates (up to the
# last kept), draws = the normals it draws, work = the work it costs, the
# measure of progress reports).
core_needs <- function(model) .Call(cOUModel, model)

# One path of `model` drawn with R's generator from the caller's state, its
# kept rows as a matrix.  progress: NULL, or a function called now and then
# with the work done so far.
core_path <- function(model, progress = NULL) .Call(cOUPath, model, progress)

# Paths `which` of the streams of `seed` (path p on stream p), kept rows x n
# x length(which), on up to `threads` threads; progress as for core_path().
# The normals are of the caller's kinds, `normals` (RNGkind()[2:3]), which
# the compiled code alone decides how to make.  For the kinds that R's
# generator makes, it sets .Random.seed to each stream: the caller's is put
# back here, and so it is whatever R code progress() runs.
core_paths <- function(model, seed, which, threads, progress = NULL, normals = RNGkind()[2:3]) {
  state <- rng_state()
  on.exit(rng_restore(state))
  .Call(cOUPaths, model, seed, which, normals, threads, progress)
}

# For the tests: core_paths() with the Inversion normals of `width` paths (1,
# 2 or 4, at most the widest this machine runs) drawn side by side, whatever
# width core_paths() would choose.  Any other kind is drawn as core_paths()
# draws it.
core_paths_at_width <- function(model, seed, which, threads, width, progress = NULL, normals = RNGkind()[2:3]) {
  state <- rng_state()
  on.exit(rng_restore(state))
  .Call(cOUPathsAtWidth, model, seed, which, normals, threads, progress, as.integer(width))
}

# The .Random.seed of streams `which` of `seed` (stream p: set.seed(seed)
# under "L'Ecuyer-CMRG", then parallel::nextRNGStream() p times), with the
# caller's normal and sample kinds: a 7 x length(which) integer matrix.
core_stream_seeds <- function(seed, which) .Call(cOUStreamSeeds, seed, which, RNGkind()[2:3])

# `count` normals of kind "Inversion" or "Box-Muller" drawn from the start of
# stream `stream` of `seed`, computed as the paths compute them.
core_stream_normals <- function(seed, stream, count, kind) .Call(cOUStreamNormals, seed, stream, count, kind)

# The exact method's transition over each of `intervals` (src/transition.h)
# for the drift A and the noise covariance a unit of time Q, symmetric:
# list(D = M - I, C, L), each n x n x length(intervals), L L^T = C with the
# rows of components without noise zero.
core_exact_steps <- function(A, Q, intervals) .Call(cOUExactSteps, A, Q, intervals)

# The likelihood's entry points (src/loglik_calls.cpp), on arrays R has
# checked: the exact transition over each interval, list(D = M - I, C), both
# n x n x length(intervals); the log-likelihood of the rows of x (rows x n)
# given D and C of each interval and `steps`, for each row 0 where a path
# begins, else the number of the interval that leads to it, on up to
# `threads` threads (the same value for any number); and the same
# from the sums over each interval's rows, moment_size(n) x K (see
# src/likelihood.h), centred at `center`.
core_transitions <- function(A, Q, intervals) .Call(cOUTransitions, A, Q, intervals)
core_loglik <- function(x, steps, mu, D, C, threads) .Call(cOULogLik, x, steps, mu, D, C, threads)
core_step_moments <- function(x, steps, intervals, center) .Call(cOUStepMoments, x, steps, intervals, center)
core_loglik_moments <- function(moments, center, mu, D, C) .Call(cOULogLikMoments, moments, center, mu, D, C)

# The Kalman filter's entry point (src/kalman_calls.cpp), on arrays R has
# checked: rows x (rows x n, NA where missing), steps as for core_loglik()
# (a subject begins at each 0), D and C of each interval (possibly none),
# the measurement error's covariance R (n x n), the start law (mean0, cov0)
# of every subject, or mean0 NULL for a first row that is the state itself;
# list(loglik, subjects = each subject's, failed = the first row whose
# covariance was not positive definite, or 0, mean = n x rows and cov =
# n x n x rows, the smoothed moments with smooth TRUE, else NULL).
core_kalman <- function(x, steps, mu, D, C, R, mean0, cov0, smooth, threads) {
  .Call(cOUKalman, x, steps, mu, D, C, R, mean0, cov0, smooth, threads)
}

# The mean, sd and type-7 quantiles across the paths of x (a double array of
# times x components x paths) at its rows `rows` and components
# `components` (1-based integers), on up to `threads` threads: a matrix of
# length(rows) * length(components) rows, the rows varying fastest, and
# 2 + length(probs) columns.  na.rm TRUE leaves NA and NaN out; FALSE makes
# a time and component with any NA throughout.
core_summary <- function(x, rows, components, probs, na.rm, threads) {
  .Call(cOUSummary, x, rows, components, probs, na.rm, threads)
}

# The engine model of a path: the list above from its parts.  For the Euler
# step from a user's h, h2 = h^2, as the core computes it.
engine_list <- function(mu, A, B, x0, h, nTimes, rows, noise, steps = NULL, h2 = h * h) {
  list(mu = mu, A = A, B = B, x0 = x0, h = h, h2 = h2, nTimes = nTimes, rows = rows, noise = noise,
       steps = steps)
}
