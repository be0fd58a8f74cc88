# Paths on the user's future::plan(): the batches of a cluster call, each a
# future, as many running at once as the plan has workers, and collected
# into their place as they finish, so that progress moves with them.  The
# result is the serial one, whatever the plan.  future is a suggestion: it
# is asked for only here.

future_paths <- function(model, needs, seed, which, normals, threads, progress = NULL, call, watch = NULL) {
  workers <- future::nbrOfWorkers()
  batches <- cluster_batches(model, needs, which, if (is.finite(workers)) workers else 1)
  out <- batch_store(model, length(which), watch)
  token <- new_token()
  running <- list()
  started <- 0
  done <- 0
  while (started < length(batches) || length(running)) {
    while (length(running) < workers && started < length(batches)) {
      started <- started + 1
      job <- batch_job(model, seed, which[batches[[started]]], normals, threads, token, watch)
      running[[as.character(started)]] <- future::future(
        future_batch(job, worker_hello, worker_problem),
        globals = c(list(job = job), shipped(c("future_batch", "worker_hello", "worker_problem"))),
        packages = character(), seed = FALSE
      )
    }
    finished <- names(running)[vapply(running, future::resolved, NA)]
    if (!length(finished)) {
      Sys.sleep(0.005)
      next
    }
    for (b in finished) {
      result <- future::value(running[[b]])
      running[[b]] <- NULL
      if (!is.null(result$refusal)) {
        # The other batches are collected first, so that the plan's workers
        # are free for the next call.
        for (f in running) tryCatch(future::value(f, stdout = FALSE, signal = FALSE), error = function(e) NULL)
        refuse_in_r("cl", result$refusal, call)
      }
      if (is.null(watch)) out[, , batches[[as.integer(b)]]] <- result$paths
      else out <- store_found(out, result$found, batches[[as.integer(b)]])
      done <- done + length(batches[[as.integer(b)]])
    }
    if (!is.null(progress)) progress(needs$work * done)
  }
  out
}

# Asks the plan's workers what sync_cluster() asks a cluster's, before
# anything is drawn: one future for each worker of the plan, all made
# before any is collected.  A plan does not say which worker takes a
# future, but no worker takes a second while it holds one uncollected, so
# on a plan that runs nothing else they reach every worker.  A worker they
# miss (one busy with the caller's own futures) refuses its batch instead,
# and ou_paths() puts the caller's generator back.
check_future_workers <- function(threads, call) {
  workers <- future::nbrOfWorkers()
  version <- loaded_version()
  probes <- lapply(seq_len(if (is.finite(workers)) workers else 1), function(i) {
    future::future(worker_hello(NULL), globals = shipped("worker_hello"), packages = character(), seed = FALSE)
  })
  for (reply in lapply(probes, future::value)) {
    problem <- worker_problem(reply, version, threads$given, "a worker of the future plan")
    if (!is.null(problem)) refuse_in_r("cl", problem, call)
  }
}

# A batch on a future's worker: its paths, or why this worker cannot
# compute them (worker_problem(), given with worker_hello(): a worker
# without pathwick has neither).  In the base environment, for a worker
# without pathwick to unserialize.
future_batch <- function(job, hello, problem_of) {
  problem <- problem_of(hello(job$token), job$version, !is.null(job$threads), "a worker of the future plan")
  if (!is.null(problem)) return(list(refusal = problem))
  get("batch_paths", envir = asNamespace("pathwick"))(job)
}
environment(future_batch) <- baseenv()

# The functions `names`, for a future to carry, as closures of their code
# alone, made when asked for: the installed ones are byte-compiled, and a
# byte-compiled closure costs a future on a multisession plan a wait of
# some 50 ms more.
shipped <- function(names) {
  lapply(mget(names, envir = topenv()), function(f) as.function(c(formals(f), body(f)), envir = baseenv()))
}
