# Paths on the user's future::plan(): the blocks of a cluster call, each a
# future, as many running at once as the plan has workers, and collected
# into their place as they finish, so that progress moves with them.  The
# result is the serial one, whatever the plan.  future is a suggestion: it
# is asked for only here.

future_paths <- function(model, needs, seed, which, normals, threads, progress = NULL, call) {
  workers <- future::nbrOfWorkers()
  blocks <- cluster_blocks(model, needs, which, if (is.finite(workers)) workers else 1)
  out <- paths_array(model, length(which))
  token <- new_token()
  running <- list()
  started <- 0
  done <- 0
  while (started < length(blocks) || length(running)) {
    while (length(running) < workers && started < length(blocks)) {
      started <- started + 1
      job <- block_job(model, seed, which[blocks[[started]]], normals, threads, token)
      running[[as.character(started)]] <- future::future(future_block(job), globals = list(future_block = future_block,
                                                          job = job), packages = character(), seed = FALSE)
    }
    finished <- names(running)[vapply(running, future::resolved, NA)]
    if (!length(finished)) {
      Sys.sleep(0.005)
      next
    }
    for (b in finished) {
      result <- future::value(running[[b]])
      running[[b]] <- NULL
      if (!is.null(result$refusal)) refuse_in_r("cl", result$refusal, call)
      out[, , blocks[[as.integer(b)]]] <- result$paths
      done <- done + length(blocks[[as.integer(b)]])
    }
    if (!is.null(progress)) progress(needs$work * done)
  }
  out
}

# A block on a future's worker, which says so if it lacks pathwick or has
# another version, or if its option pathwick.threads is unsound.  In the
# base environment, for a worker without pathwick to unserialize.
future_block <- function(job) {
  if (!requireNamespace("pathwick", quietly = TRUE))
    return(list(refusal = "a worker of the future plan does not have pathwick installed: install it there"))
  version <- as.character(utils::packageVersion("pathwick"))
  if (!identical(version, job$version))
    return(list(refusal = sprintf("a worker of the future plan has pathwick %s, this session %s: install the same on both",
                                  version, job$version)))
  ns <- asNamespace("pathwick")
  problem <- if (is.null(job$threads)) get("threads_option_problem", envir = ns)()
  if (!is.null(problem)) return(list(refusal = sprintf("a worker of the future plan: %s; set it there, or give 'threads'",
                                                       problem)))
  get("block_paths", envir = ns)(job)
}
environment(future_block) <- baseenv()
