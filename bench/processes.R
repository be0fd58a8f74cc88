# Threads against independent processes: the same paths on T threads of one
# process and as T forked processes (parallel::mclapply) of one thread each,
# for T = 2, 4, 8, the process bound to T cores each time (the least busy T
# of those it may use, by /proc/stat), the one-thread run on the same cores
# the speed-ups' base.  64 paths of 10^6 draws at n = 1 and 5, the last row
# kept (a forked process sends its result back through a pipe): each thread
# and each process gets whole groups of the lanes, 64 / T paths.  The
# three runs of each rep in a random order, medians of the reps; the ratio
# is the threads' speed-up over the processes' (1 when threads keep up).
# Run from the package root after installing pathwick (Linux):
#   Rscript bench/processes.R [--reps=9] [--record=FALSE]
# bench/targets.R sources it for processes_table().
suppressPackageStartupMessages(library(pathwick))

# The `count` cores of those this process may use that were least busy
# over the last half second.
quiet_cores <- function(count) {
  allowed <- parallel::mcaffinity()
  busy <- function() {
    lines <- grep("^cpu[0-9]+ ", readLines("/proc/stat"), value = TRUE)
    fields <- do.call(rbind, lapply(strsplit(lines, " +"), function(f) as.numeric(f[-1])))
    cbind(core = as.integer(sub("^cpu", "", sub(" .*", "", lines))) + 1L,
          idle = fields[, 4] + fields[, 5], total = rowSums(fields[, 1:8]))
  }
  before <- busy()
  Sys.sleep(0.5)
  after <- busy()
  load <- 1 - (after[, "idle"] - before[, "idle"]) / pmax(after[, "total"] - before[, "total"], 1)
  cores <- after[, "core"][after[, "core"] %in% allowed]
  load <- load[after[, "core"] %in% allowed]
  sort(cores[order(load)][seq_len(min(count, length(cores)))])
}

processes_table <- function(threads = c(2, 4, 8), reps = 9, dims = c(1, 5), paths = 64, draws = 1e6) {
  allowed <- parallel::mcaffinity()
  on.exit(parallel::mcaffinity(allowed))
  threads <- threads[threads <= length(allowed)]
  rows <- list()
  for (n in dims) {
    nTimes <- round(draws / n^2) + 1
    set.seed(n)
    m <- list(mu = rnorm(n), A = -diag(n) + matrix(rnorm(n * n, sd = 0.1), n),
              B = diag(n) + matrix(rnorm(n * n, sd = 0.1), n), h = 0.05, nTimes = nTimes,
              noise = "per-component", rows = nTimes, nPaths = paths)
    run <- function(t, which = seq_len(paths)) {
      set.seed(7)
      x <- do.call(ou_paths, c(m, list(threads = t, which = which)))
      array(as.vector(x), dim(x))
    }
    blocks <- function(t) split(seq_len(paths), rep(seq_len(t), each = paths / t))
    forked <- function(t) {
      parts <- parallel::mclapply(blocks(t), function(b) run(1, b), mc.cores = t,
                                  mc.preschedule = FALSE)
      do.call(abind_paths, parts)
    }
    stopifnot(identical(run(2), forked(2)))
    for (t in threads) {
      cores <- quiet_cores(t)
      parallel::mcaffinity(cores)
      fs <- list(one = function() run(1), threads = function() run(t), processes = function() forked(t))
      times <- matrix(NA_real_, length(fs), reps, dimnames = list(names(fs), NULL))
      for (r in seq_len(reps)) for (k in sample(names(fs))) times[k, r] <- elapsed(fs[[k]])
      parallel::mcaffinity(allowed)
      med <- apply(times, 1, median)
      rows[[length(rows) + 1]] <- data.frame(
        n = n, threads = t, one_thread_s = round(med[["one"]], 3),
        threads_speed_up = round(med[["one"]] / med[["threads"]], 2),
        processes_speed_up = round(med[["one"]] / med[["processes"]], 2),
        threads_vs_processes = round(median(times["processes", ] / times["threads", ]), 3))
    }
  }
  do.call(rbind, rows)
}

# Each full collection lowers R's trigger for the vector heap a step toward
# its floor, and a large allocation raises it: after a single gc(), a call
# that allocates a large result may or may not run R's own full collection,
# by what the calls before it allocated, and in a pair of such calls it can
# fall on the same side in every repetition of a run and on the other side
# in the next run.  At the floor, every such call runs it.
floored_heap <- function() {
  trigger <- Inf
  repeat {
    now <- gc(FALSE)["Vcells", "gc trigger"]
    if (now >= trigger) return(invisible())
    trigger <- now
  }
}

elapsed <- function(f) {
  gc(FALSE)
  t0 <- proc.time()[[3]]
  f()
  proc.time()[[3]] - t0
}

# The batches' arrays (rows x n x paths) side by side, in order.
abind_paths <- function(...) {
  parts <- list(...)
  d <- dim(parts[[1]])
  array(unlist(parts, use.names = FALSE), c(d[1], d[2], sum(vapply(parts, function(p) dim(p)[3], 0))))
}

if (sys.nframe() == 0L) {
  args <- commandArgs(trailingOnly = TRUE)
  hit <- grep("^--reps=", args, value = TRUE)
  reps <- if (length(hit)) as.integer(sub("^--[^=]*=", "", hit[1])) else 9
  source(file.path("bench", "record.R"))
  table <- processes_table(reps = reps)
  cat(sprintf("64 paths of 10^6 draws, last row, on T threads and as T forked one-thread processes, on T cores; median of %d runs\n", reps))
  print(table, row.names = FALSE)
  record_table("processes", table, bench_command("bench/processes.R"))
}
