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

# The engine model of a path of nTimes rows, for the checked arguments of
# legacy_model() after scheme_model(): h2 = h^2, as the core's Euler step.
engine_list <- function(mu, A, B, x0, h, nTimes, rows, noise, steps = NULL) {
  list(mu = mu, A = A, B = B, x0 = x0, h = h, h2 = h * h, nTimes = nTimes, rows = rows, noise = noise,
       steps = steps)
}

# The arguments of a path checked and in double storage, the leading n x n
# blocks of A and B, the first n elements of x0: list(mu, A, B, x0, h,
# nTimes, times).  The checks are the core's own, made by cOUEuler on a path
# of one row, which draws nothing (the generator is put back as it was, even
# absent), so their order and texts are the core's; then nTimes and times.
legacy_model <- function(mu, A, B, x0, h, nTimes, times) {
  state <- rng_state()
  first <- tryCatch(.Call(cOUEuler, mu, A, B, x0, h, 1), finally = rng_restore(state))
  n <- length(mu)
  nTimes_refusal <- "'nTimes' must be a number from 1 to 2147483647"
  if (!(is.numeric(nTimes) || is.logical(nTimes) || is.complex(nTimes) || is.raw(nTimes)) || length(nTimes) < 1)
    refuse_in_r("nTimes", nTimes_refusal, NULL)
  steps <- trunc(as_doubles(nTimes[1]))
  if (!isTRUE(steps >= 1 && steps <= .Machine$integer.max)) refuse_in_r("nTimes", nTimes_refusal, NULL)
  nTimes <- as.integer(steps)
  if (!is.null(times)) {
    rows <- if (is.numeric(times) || is.logical(times)) as.double(times) else NA
    if (length(rows) < 1 || length(rows) > nTimes || anyNA(rows) || any(rows != trunc(rows)) ||
        rows[1] < 1 || rows[length(rows)] > nTimes || is.unsorted(rows, strictly = TRUE))
      refuse_in_r("times", sprintf("'times' must be increasing row numbers from 1 to nTimes (%d)", nTimes), NULL)
    times <- as.integer(rows)
  }
  block <- function(M) {
    if (is.double(M) && identical(dim(M), c(n, n))) M else matrix(as_doubles(M[seq_len(n), seq_len(n)]), n, n)
  }
  list(mu = as_doubles(mu), A = block(A), B = block(B), x0 = first[1, ], h = as_doubles(h[1]),
       nTimes = nTimes, times = times)
}

# Doubles as the core converts them: the real part of complex numbers, whose
# discarded imaginary parts cOUEuler has already warned of.
as_doubles <- function(x) if (is.complex(x)) Re(x) else as.double(x)
