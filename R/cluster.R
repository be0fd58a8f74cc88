# Paths on a cluster of the parallel package.  The paths are cut into
# contiguous blocks (cluster_blocks()); each round gives every worker one
# block, which it computes with its own threads, and progress moves with the
# rounds.  The result is the serial one: each path comes from its own
# stream, whoever computes it.

block_bytes <- 16e6
block_work <- 2e7

cluster_paths <- function(cl, model, needs, seed, which, normals, threads, token, progress = NULL) {
  blocks <- cluster_blocks(model, needs, which, length(cl))
  job <- function(b) block_job(model, seed, which[b], normals, threads, token)
  out <- paths_array(model, length(which))
  done <- 0
  for (round in split(seq_along(blocks), ceiling(seq_along(blocks) / length(cl)))) {
    results <- parallel::clusterApplyLB(cl, lapply(blocks[round], job), cluster_block)
    for (i in seq_along(round)) {
      stopifnot(identical(results[[i]]$token, token))  # the cluster was in step before the call
      out[, , blocks[[round[i]]]] <- results[[i]]$paths
      done <- done + length(blocks[[round[i]]])
    }
    if (!is.null(progress)) progress(needs$work * done)
  }
  out
}

# The positions in `which` of each block: up to `per_worker` blocks for each
# of `workers`, of at least about block_work units of work, so that a
# round trip (some tens of milliseconds for a future) is small beside what
# it carries, and of at most about block_bytes of result.  needs:
# core_needs(model).
cluster_blocks <- function(model, needs, which, workers, per_worker = 4) {
  blocks <- max(1, min(per_worker * workers, floor(needs$work * length(which) / block_work)))
  bytes <- 8 * length(model$rows %||% seq_len(model$nTimes)) * max(length(model$mu), 1)
  size <- max(1, min(ceiling(length(which) / max(blocks, workers)), floor(block_bytes / bytes)))
  split(seq_along(which), ceiling(seq_along(which) / size))
}

# What a worker needs for a block: the caller's threads if it gave them, else
# the worker's own default.
block_job <- function(model, seed, which, normals, threads, token) {
  list(token = token, model = model, seed = seed, which = which, normals = normals,
       threads = if (threads$given) threads$count, version = as.character(utils::packageVersion("pathwick")))
}

paths_array <- function(model, count) array(0, c(length(model$rows %||% seq_len(model$nTimes)), length(model$mu), count))

# Asks every worker for this call's token, its version of pathwick and,
# when the caller did not give the threads, whether its own option
# pathwick.threads is sound, before anything is drawn.  A worker that
# answers with something else still has an answer of an interrupted call to
# send: the cluster is out of step, and its replies would be the old call's
# paths.
sync_cluster <- function(cl, threads, call) {
  if (length(cl) == 0) refuse_in_r("cl", "'cl' has no workers", call)
  token <- new_token()
  replies <- parallel::clusterCall(cl, cluster_hello, token)
  version <- as.character(utils::packageVersion("pathwick"))
  for (w in seq_along(replies)) {
    reply <- replies[[w]]
    if (!is.list(reply) || !identical(reply$token, token))
      refuse_in_r("cl", paste("'cl' still holds results of an interrupted call, which would be",
                              "taken for this one's: stop it with parallel::stopCluster() and make a new cluster"), call)
    if (is.null(reply$version))
      refuse_in_r("cl", sprintf("worker %d of 'cl' does not have pathwick installed: install it there", w), call)
    if (!identical(reply$version, version))
      refuse_in_r("cl", sprintf("worker %d of 'cl' has pathwick %s, this session %s: install the same on both",
                                w, reply$version, version), call)
    if (!threads$given && !is.null(reply$threads_problem))
      refuse_in_r("cl", sprintf("worker %d of 'cl': %s; set it there, or give 'threads'", w, reply$threads_problem),
                  call)
  }
  token
}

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
cluster_hello <- function(token) {
  if (!requireNamespace("pathwick", quietly = TRUE)) return(list(token = token))
  list(token = token, version = as.character(utils::packageVersion("pathwick")),
       threads_problem = get("threads_option_problem", envir = asNamespace("pathwick"))())
}
environment(cluster_hello) <- baseenv()

cluster_block <- function(job) get("block_paths", envir = asNamespace("pathwick"))(job)
environment(cluster_block) <- baseenv()

# A block of paths on a worker, on the caller's threads if it gave them,
# otherwise on the worker's own default.
block_paths <- function(job) {
  threads <- min(job$threads %||% default_threads(), length(job$which))
  list(token = job$token, paths = core_paths(job$model, job$seed, job$which, threads, normals = job$normals))
}
