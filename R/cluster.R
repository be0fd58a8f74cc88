# Paths on a cluster of the parallel package.  The paths are cut into
# contiguous batches (cluster_batches()); each round gives every worker one
# batch, which it computes with its own threads, and progress moves with the
# rounds.  The result is the serial one: each path comes from its own
# stream, whoever computes it.  With a `watch` (ou_first_passage()) the
# batches are of passages, not paths, and the result their list(step,
# fraction, side) (batch_store()).

# `cl` as ou_paths() and ou_first_passage() take it: NULL, "future" or a
# cluster; TRUE for "future".
check_cl <- function(cl, call) {
  on_future <- identical(cl, "future")
  if (on_future && !requireNamespace("future", quietly = TRUE))
    refuse_in_r("cl", "cl = \"future\" runs on future::plan(), which needs the future package installed", call)
  if (!is.null(cl) && !on_future && !inherits(cl, "cluster"))
    refuse_in_r("cl", "'cl' must be NULL, \"future\" or a cluster made by the parallel package", call)
  on_future
}

batch_bytes <- 16e6
batch_work <- 2e7
# The least work of a batch on a socket cluster, where a round costs about
# 2 ms (the job and the model serialised, the reply read back): some 13 ms
# of one thread's work in lanes of 8, at about 3 ns a unit.  A future's
# round trip, some tens of milliseconds, keeps batch_work.
cluster_work <- 4e6

cluster_paths <- function(cl, model, needs, seed, which, normals, threads, token, progress = NULL, watch = NULL) {
  batches <- cluster_batches(model, needs, which, length(cl), least = cluster_work)
  job <- function(b) batch_job(model, seed, which[b], normals, threads, token, watch)
  out <- batch_store(model, length(which), watch)
  done <- 0
  for (round in split(seq_along(batches), ceiling(seq_along(batches) / length(cl)))) {
    results <- parallel::clusterApplyLB(cl, lapply(batches[round], job), cluster_batch)
    for (i in seq_along(round)) {
      stopifnot(identical(results[[i]]$token, token))  # the cluster was in step before the call
      if (is.null(watch)) out[, , batches[[round[i]]]] <- results[[i]]$paths
      else out <- store_found(out, results[[i]]$found, batches[[round[i]]])
      done <- done + length(batches[[round[i]]])
    }
    if (!is.null(progress)) progress(needs$work * done)
  }
  out
}

# The positions in `which` of each batch.  A batch holds whole groups of
# `width` paths, all but the last: the lanes' widest width here (a batch of
# part of a group leaves lanes empty, and costs nearly a whole group; a
# worker's width may be narrower, and a group of the widest is whole groups
# of every narrower one).  Each round gives every worker one batch and waits for the slowest, so the
# batches come in as few rounds as the work allows: one a worker, fewer if
# the whole work is small (a batch carries at least about `least` units
# of work, so that a round trip is small beside it: batch_work for a future,
# cluster_work for a socket cluster), more rounds only where a batch would hold more than
# about batch_bytes of result (but never less than a group), and the groups
# shared as evenly as whole groups go among the batches of those rounds.
# needs: core_needs(model).
cluster_batches <- function(model, needs, which, workers, width = core_lane_width(), least = batch_work) {
  groups <- ceiling(length(which) / width)
  group_bytes <- 8 * width * length(model$rows %||% seq_len(model$nTimes)) * max(length(model$mu), 1)
  per_round <- max(1, min(workers, groups, floor(needs$work * length(which) / least)))
  most <- max(1, floor(batch_bytes / group_bytes))  # the groups a batch may hold
  rounds <- ceiling(groups / (per_round * most))
  size <- width * ceiling(groups / (per_round * rounds))
  split(seq_along(which), ceiling(seq_along(which) / size))
}

# What a worker needs for a batch: the caller's threads if it gave them, else
# the worker's own default; the watch of passages, NULL for paths.  With a
# start a path, the model carries only the columns of x0 from the batch's
# lowest path to its highest (batch_model()).
batch_job <- function(model, seed, which, normals, threads, token, watch = NULL) {
  list(token = token, model = batch_model(model, which), seed = seed, which = which, normals = normals,
       threads = if (threads$given) threads$count, version = loaded_version(), watch = watch)
}

# The engine model of the paths `which`: x0's columns of paths min(which) to
# max(which), the first of them named by x0_first, where x0 is a column a
# path (every batch would otherwise carry every path's start); else the model.
batch_model <- function(model, which) {
  if (!is.matrix(model$x0) || max(which) > ncol(model$x0)) return(model)
  first <- min(which)
  model$x0 <- model$x0[, first:max(which), drop = FALSE]
  model$x0_first <- first
  model
}

paths_array <- function(model, count) array(0, c(length(model$rows %||% seq_len(model$nTimes)), length(model$mu), count))

# Where the batches' results go: the paths' array, or for passages the
# engine's list(step, fraction, side) of every path, filled by store_found()
# at the batch's positions.
batch_store <- function(model, count, watch) {
  if (is.null(watch)) return(paths_array(model, count))
  list(step = rep(NA_integer_, count), fraction = rep(NA_real_, count), side = rep(NA_integer_, count))
}

store_found <- function(out, found, at) {
  for (f in names(out)) out[[f]][at] <- found[[f]]
  out
}

# Asks every worker for this call's token, its version of pathwick and,
# when the caller did not give the threads, whether its own option
# pathwick.threads is sound, before anything is drawn.  A worker that
# answers with something else still has an answer of an interrupted call to
# send: the cluster is out of step, and its replies would be the old call's
# paths.
sync_cluster <- function(cl, threads, call) {
  if (length(cl) == 0) refuse_in_r("cl", "'cl' has no workers", call)
  token <- new_token()
  replies <- parallel::clusterCall(cl, worker_hello, token)
  version <- loaded_version()
  for (w in seq_along(replies)) {
    reply <- replies[[w]]
    if (!is.list(reply) || !identical(reply$token, token))
      refuse_in_r("cl", paste("'cl' still holds results of an interrupted call, which would be",
                              "taken for this one's: stop it with parallel::stopCluster() and make a new cluster"), call)
    problem <- worker_problem(reply, version, threads$given, sprintf("worker %d of 'cl'", w))
    if (!is.null(problem)) refuse_in_r("cl", problem, call)
  }
  token
}

# The version of the pathwick that runs, this session's and a worker's
# alike: the loaded namespace's, read in microseconds (packageVersion()
# reads the installed DESCRIPTION, a third of a millisecond each time, in
# every call and batch).
loaded_version <- function() unname(getNamespaceVersion("pathwick"))

# A token no other call of this session has, made without the generator.
new_token <- local({
  count <- 0
  function() {
    count <<- count + 1
    sprintf("%d:%d:%s", Sys.getpid(), count, format(Sys.time(), "%s%OS6"))
  }
})

# The functions sent to the workers live in the base environment, so that a
# worker can unserialize them without pathwick, and report that it lacks it.

# What a worker says of itself: the token it was sent, and, if it has
# pathwick, its version and what is wrong with its option pathwick.threads
# (NULL if nothing; a pathwick without threads_option_problem() has another
# version, which is refused first).
worker_hello <- function(token) {
  if (!requireNamespace("pathwick", quietly = TRUE)) return(list(token = token))
  problem <- get0("threads_option_problem", envir = asNamespace("pathwick"), mode = "function",
                  ifnotfound = function() NULL)
  list(token = token, version = unname(getNamespaceVersion("pathwick")), threads_problem = problem())
}
environment(worker_hello) <- baseenv()

# Why the worker that sent `reply` (worker_hello()) cannot compute this
# call's paths, in a sentence that begins with `who`; NULL if it can.
# `version`: this session's pathwick; `threads_given`: whether the caller
# gave the threads, which make the worker's option irrelevant.
worker_problem <- function(reply, version, threads_given, who) {
  if (is.null(reply$version)) return(sprintf("%s does not have pathwick installed: install it there", who))
  if (!identical(reply$version, version))
    return(sprintf("%s has pathwick %s, this session %s: install the same on both", who, reply$version, version))
  if (!threads_given && !is.null(reply$threads_problem))
    return(sprintf("%s: %s; set it there, or give 'threads'", who, reply$threads_problem))
  NULL
}
environment(worker_problem) <- baseenv()

cluster_batch <- function(job) get("batch_paths", envir = asNamespace("pathwick"))(job)
environment(cluster_batch) <- baseenv()

# A batch of paths, or of passages, on a worker, on the caller's threads if
# it gave them, otherwise on the worker's own default.
batch_paths <- function(job) {
  threads <- min(job$threads %||% default_threads(), length(job$which))
  if (!is.null(job$watch))
    return(list(token = job$token, found = core_passage(job$model, job$watch, job$seed, job$which, threads,
                                                       normals = job$normals)))
  list(token = job$token, paths = core_paths(job$model, job$seed, job$which, threads, normals = job$normals))
}
