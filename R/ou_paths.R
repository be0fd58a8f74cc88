ou_paths <- function(mu, A, B, x0 = mu, h, nTimes, nPaths, cl = NULL, which = seq_len(nPaths),
                     times = NULL, threads = NULL, noise = c("per-component", "shared"),
                     method = c("euler", "exact")) {
  call <- sys.call()
  list(mu, A, B, x0, h, nTimes, nPaths)  # a missing argument is reported from this call
  noise <- choose_one(noise, noise_choices, "noise", call)
  method <- choose_one(method, method_choices, "method", call)
  # Every argument is checked before the one uniform is drawn.
  model <- call_core(legacy_model(mu, A, B, x0, h, nTimes, times), call)
  check_count(nPaths, "nPaths", call)
  which <- check_which(which, nPaths, call)
  if (!is.null(cl) && !inherits(cl, "cluster"))
    refuse_in_r("cl", "'cl' must be NULL or a cluster made by the parallel package", call)
  if (!is.null(threads)) check_count(threads, "threads", call)
  m <- scheme_model(model, noise, method, call)
  engine <- engine_list(m$mu, m$A, m$B, m$x0, m$h, m$nTimes, m$times, m$noise)
  if (!is.null(cl)) token <- sync_cluster(cl, call)
  seed <- stream_seed()

  progress <- progress_bar(core_needs(engine)$work * length(which))
  paths <- if (is.null(cl)) {
    call_core(core_paths(engine, seed, which, threads %||% default_threads(), progress), call)
  } else {
    cluster_paths(cl, engine, seed, which, threads, token, progress)
  }
  if (!is.null(names(mu))) dimnames(paths) <- list(NULL, names(mu), NULL)
  with_time_axis(paths, model$h, model$times)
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
