ou_paths <- function(mu, A, B, x0 = mu, h, nTimes, nPaths, cl = NULL, which = seq_len(nPaths)) {
  call <- sys.call()
  args <- list(mu = mu, A = A, B = B, x0 = x0, h = h, nTimes = nTimes)  # a missing one is reported from this call
  check_count(nPaths, call)
  if (!is.null(cl) && !inherits(cl, "cluster"))
    refuse_in_r("cl", "'cl' must be NULL or a cluster made by the parallel package", call)
  if (!is.numeric(which) || length(which) == 0 || anyNA(which) ||
      any(which < 1 | which > nPaths | which != trunc(which)))
    refuse_in_r("which", "'which' must be path numbers from 1 to nPaths", call)

  # A refusal, here or from a path, leaves the caller's generator as it was.
  before <- rng_state()
  done <- FALSE
  on.exit(if (!done) rng_restore(before))
  seeds <- ou_stream_seeds(nPaths)[which]

  # Paths are made one per worker at a time (one at a time without a
  # cluster), so that memory holds the result and one path per worker.
  run <- if (is.null(cl)) {
    function(s) lapply(s, stream_path, args = args)
  } else {
    function(s) parallel::clusterApply(cl[seq_along(s)], s, stream_path, args = args)
  }
  out <- NULL
  for (chunk in split(seq_along(seeds), ceiling(seq_along(seeds) / max(1, length(cl))))) {
    paths <- run(seeds[chunk])
    for (k in seq_along(chunk)) {
      path <- paths[[k]]
      if (inherits(path, "error")) {
        path$call <- call
        stop(path)
      }
      if (is.null(out)) out <- array(0, c(dim(path), length(seeds)), dimnames = c(dimnames(path), list(NULL)))
      out[, , chunk[k]] <- path
    }
  }
  done <- TRUE
  out
}

ou_stream_seeds <- function(nPaths) {
  check_count(nPaths, sys.call())
  # The caller's generator advances by exactly this one uniform draw.
  u <- stats::runif(1)
  after <- rng_state()
  on.exit(rng_restore(after))
  RNGkind("L'Ecuyer-CMRG")  # keeps the caller's normal.kind, which the streams carry
  set.seed(floor(u * .Machine$integer.max))
  seeds <- vector("list", nPaths)
  seed <- rng_state()
  for (p in seq_len(nPaths)) seeds[[p]] <- seed <- parallel::nextRNGStream(seed)
  seeds
}

# One path from its own stream, or the error that refused it; runs here or in
# a worker, and leaves the generator there as it found it.
stream_path <- function(seed, args) {
  state <- rng_state()
  on.exit(rng_restore(state))
  assign(".Random.seed", seed, envir = globalenv())
  # A Box-Muller generator keeps half a pair outside .Random.seed; start
  # afresh, as set.seed() does, so that a path depends on its seed alone.
  if (RNGkind()[2] == "Box-Muller") RNGkind(normal.kind = "Box-Muller")
  tryCatch(do.call(ou_euler, args), error = identity)
}

rng_state <- function() get0(".Random.seed", envir = globalenv(), inherits = FALSE)

rng_restore <- function(state) {
  if (!is.null(state)) {
    assign(".Random.seed", state, envir = globalenv())
  } else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    rm(".Random.seed", envir = globalenv())
  }
}

check_count <- function(nPaths, call) {
  ok <- is.numeric(nPaths) && length(nPaths) == 1 && !is.na(nPaths) && nPaths >= 1 &&
    nPaths <= .Machine$integer.max && nPaths == trunc(nPaths)
  if (!ok) refuse_in_r("nPaths", "'nPaths' must be a whole number from 1 to 2147483647", call)
}
