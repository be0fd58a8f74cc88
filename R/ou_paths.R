ou_paths <- function(mu, A, B, x0 = mu, h, nTimes, nPaths, cl = NULL, which = seq_len(nPaths),
                     times = NULL, threads = NULL, noise = c("per-component", "shared"),
                     method = c("euler", "exact")) {
  call <- sys.call()
  list(mu, A, B, x0, h, nTimes, nPaths)  # a missing argument is reported from this call
  noise <- choose_one(noise, noise_choices, "noise", call)
  method <- choose_one(method, method_choices, "method", call)
  # Every argument is checked before the one uniform is drawn.
  model <- call_core(.Call(cOUModel, mu, A, B, x0, h, nTimes, times), call)
  check_count(nPaths, "nPaths", call)
  which <- check_which(which, nPaths, call)
  if (!is.null(cl) && !inherits(cl, "cluster"))
    refuse_in_r("cl", "'cl' must be NULL or a cluster made by the parallel package", call)
  if (!is.null(threads)) check_count(threads, "threads", call)
  scheme <- scheme_model(model, noise, method, call)
  if (!is.null(cl)) token <- sync_cluster(cl, call)
  kind <- stream_kind()
  seed <- stream_seed()

  progress <- progress_bar(paths_draws(scheme, length(which)))
  paths <- if (is.null(cl)) {
    run_paths(scheme, seed, which, kind, threads %||% default_threads(), progress)
  } else {
    cluster_paths(cl, scheme, seed, which, kind, threads, token, progress)
  }
  if (!is.null(names(mu))) dimnames(paths) <- list(NULL, names(mu), NULL)
  ou_result(paths, call_record(mu, A, B, x0, model$h, noise, method, model$times))
}

# The paths `which` of the streams of `seed`, in this process, for a model
# made by scheme_model().  Streams whose normals R's own generator makes are
# drawn through it, one path at a time, with .Random.seed set to each
# stream; the caller's is restored.
run_paths <- function(model, seed, which, kind, threads, progress = NULL) {
  if (kind >= 2) {
    state <- rng_state()
    on.exit(rng_restore(state))
  }
  .Call(cOUPaths, model$mu, model$A, model$B, model$x0, model$h, model$nTimes, model$times, model$layout,
        seed, which, kind, threads, progress)
}

# The normals drawn for `count` paths of `model`: none after the last kept
# row; n^2 a step for the per-component layout, n for the shared one.
paths_draws <- function(model, count) {
  n <- length(model$mu)
  (max(model$times %||% model$nTimes) - 1) * (if (model$layout == 0L) n^2 else n) * count
}

check_count <- function(x, name, call) {
  ok <- is.numeric(x) && length(x) == 1 && !is.na(x) && x >= 1 && x <= .Machine$integer.max && x == trunc(x)
  if (!ok) refuse_in_r(name, sprintf("'%s' must be a whole number from 1 to 2147483647", name), call)
}

check_which <- function(which, nPaths, call) {
  if (!is.numeric(which) || length(which) == 0 || anyNA(which) ||
      any(which < 1 | which > nPaths | which != trunc(which)))
    refuse_in_r("which", "'which' must be path numbers from 1 to nPaths", call)
  as.integer(which)
}

`%||%` <- function(x, y) if (is.null(x)) y else x
