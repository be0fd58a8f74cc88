# Paths on a cluster of the parallel package.  Each worker gets contiguous
# blocks of paths, of at most about block_bytes of result each (so that few
# round trips carry many paths), as it becomes free, and computes them with
# its own threads.  The result is the serial one: each path comes from its
# own stream, whoever computes it.

block_bytes <- 16e6

cluster_paths <- function(cl, model, seed, which, threads, token, progress = NULL) {
  rows <- length(model$rows %||% seq_len(model$nTimes))
  n <- length(model$mu)
  size <- max(1, min(ceiling(length(which) / length(cl)), floor(block_bytes / (8 * rows * max(n, 1)))))
  blocks <- split(seq_along(which), ceiling(seq_along(which) / size))
  # The workers draw with this session's normal kinds, not their own.
  normals <- RNGkind()[2:3]
  job <- function(b) list(token = token, model = model, seed = seed, which = which[b], normals = normals,
                          threads = threads)
  out <- array(0, c(rows, n, length(which)))
  # In rounds of two blocks a worker, so that memory holds the result and one round.
  for (round in split(seq_along(blocks), ceiling(seq_along(blocks) / (2 * length(cl))))) {
    results <- parallel::clusterApplyLB(cl, lapply(blocks[round], job), cluster_block)
    for (i in seq_along(round)) {
      stopifnot(identical(results[[i]]$token, token))  # the cluster was in step before the call
      out[, , blocks[[round[i]]]] <- results[[i]]$paths
    }
    if (!is.null(progress)) progress(core_needs(model)$work * max(blocks[[round[length(round)]]]))
  }
  out
}

# Asks every worker for this call's token and its version of pathwick,
# before anything is drawn.  A worker that answers with something else still
# has an answer of an interrupted call to send: the cluster is out of step,
# and its replies would be the old call's paths.
sync_cluster <- function(cl, call) {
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
  version <- if (requireNamespace("pathwick", quietly = TRUE)) as.character(utils::packageVersion("pathwick"))
  list(token = token, version = version)
}
environment(cluster_hello) <- baseenv()

cluster_block <- function(job) get("block_paths", envir = asNamespace("pathwick"))(job)
environment(cluster_block) <- baseenv()

# A block of paths on a worker, on `threads` threads if the caller gave them,
# otherwise on the worker's option pathwick.threads, or one.
block_paths <- function(job) {
  threads <- job$threads %||% min(getOption("pathwick.threads", 1L), available_cores())
  list(token = job$token, paths = core_paths(job$model, job$seed, job$which, threads, normals = job$normals))
}
