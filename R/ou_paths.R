ou_paths <- function(mu, A, B, x0 = mu, h, nTimes, nPaths, cl = NULL, which = seq_len(nPaths),
                     times = NULL, threads = NULL, noise = NULL, method = NULL, dt = NULL, horizon = NULL,
                     t0 = NULL, grid = NULL, rows = NULL, at = NULL, normals = NULL) {
  call <- sys.call()
  list(mu, A, B, x0, nPaths)  # a missing argument is reported from this call
  # Every argument is checked before the one uniform is drawn.
  check_count(nPaths, "nPaths", call)
  record <- check_model(mu, A, B, x0, if (!missing(h)) h, dt, if (!missing(nTimes)) nTimes, horizon, t0, grid,
                        rows, times, at, noise, method, call, paths = nPaths)
  which <- check_which(which, nPaths, call)
  normals <- normals_wanted(normals, call)
  on_future <- check_cl(cl, call)
  threads <- threads_wanted(threads, call)
  model <- engine_model(record, call)
  needs <- core_needs(model, call)
  warn_default_noise(record, call)
  if (!is.null(cl) && !on_future) token <- sync_cluster(cl, threads, call)
  if (on_future) check_future_workers(threads, call)
  before <- rng_state()
  seed <- stream_seed()

  progress <- progress_bar(needs$work * length(which))
  # The paths go straight into simulated(), held nowhere else, so that
  # naming them does not copy them.
  simulated(clearing_progress(progress, if (is.null(cl)) {
    core_paths(model, seed, which, min(threads$count, length(which)), progress, normals, call)
  } else if (on_future) {
    # A worker that check_future_workers() could not reach may still refuse
    # its batch: the refused call then moves nothing all the same.
    withCallingHandlers(future_paths(model, needs, seed, which, normals, threads, progress, call),
                        pathwick_error = function(e) rng_restore(before))
  } else {
    cluster_paths(cl, model, needs, seed, which, normals, threads, token, progress)
  }), record, call)
}

# One path, path 1 of ou_paths() under the same generator state: its stream
# from the caller's one uniform, so that ou_path() after set.seed(s) is the
# first path of any number made after set.seed(s).  Made on this thread.
ou_path <- function(mu, A, B, x0 = mu, h, nTimes, times = NULL, noise = NULL, method = NULL, dt = NULL,
                    horizon = NULL, t0 = NULL, grid = NULL, rows = NULL, at = NULL, normals = NULL) {
  call <- sys.call()
  list(mu, A, B, x0)  # a missing argument is reported from this call
  record <- check_model(mu, A, B, x0, if (!missing(h)) h, dt, if (!missing(nTimes)) nTimes, horizon, t0, grid,
                        rows, times, at, noise, method, call, simulator = "ou_path")
  normals <- normals_wanted(normals, call)
  model <- engine_model(record, call)
  needs <- core_needs(model, call)
  warn_default_noise(record, call)
  seed <- stream_seed()
  progress <- progress_bar(needs$work)
  values <- clearing_progress(progress, core_paths(model, seed, 1L, 1L, progress, normals, call))
  dim(values) <- dim(values)[1:2]
  simulated(values, record, call)
}

# A result from the engine's values: checked for an Euler path that left the
# range of doubles, with its model and time axis (R/paths-class.R).
simulated <- function(values, record, call) {
  warn_if_unstable(values, record, call)
  ou_result(values, record)
}

check_which <- function(which, nPaths, call) {
  if (!is.numeric(which) || length(which) == 0 || anyNA(which) ||
      any(which < 1 | which > nPaths | which != trunc(which)))
    refuse_in_r("which", "'which' must be path numbers from 1 to nPaths", call)
  as.integer(which)
}
