# What keeping every row costs a path step beyond keeping the last, in lanes
# on one thread: the paths of bench/targets.R's figure (b) (200 paths of
# 2 10^4 steps, n = 3, shared-noise Euler), each kind of normals, and how
# much of it is R's garbage collection when the 96 MB result is allocated.
# Two child processes: in one, R's vector heap is brought to its floor
# before each call (the state of a session's first large result, whose
# allocation then runs R's full collection); in the other, R_VSIZE makes the
# heap so large that R collects nothing, and what is left is the rows'
# stores.  In each, the four calls run in a new random order each
# repetition, and a cost is the median of the repetitions' every-row time
# less their last-row time, a path step.  Writes inst/bench/kept-rows.csv
# through bench/record.R.
# Run from the package root after installing pathwick, on one core:
#   taskset -c 4 Rscript bench/kept-rows.R [--reps=15] [--record=FALSE]
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub("^--[^=]*=", "", hit[1]) else default
}
reps <- as.integer(option("reps", "15"))
paths <- 200
steps <- 2e4

measure <- function(reps) {
  source(file.path("bench", "processes.R"))  # floored_heap(), and pathwick
  mu <- c(1, -1, 0.5)
  A <- -diag(3) + 0.1
  B <- matrix(c(0.3, 0.1, 0, 0, 0.2, 0.1, 0.05, 0, 0.4), 3)
  job <- function(normals, rows = NULL) function() {
    set.seed(1)
    ou_paths(mu, A, B, dt = 0.01, nTimes = steps + 1, nPaths = paths, noise = "shared", method = "euler",
             threads = 1, normals = normals, rows = rows)
  }
  jobs <- list(fast_every = job("fast"), fast_last = job("fast", steps + 1),
               inversion_every = job(NULL), inversion_last = job(NULL, steps + 1))
  for (f in jobs) invisible(f())
  timed <- function(f) {
    floored_heap()
    t0 <- proc.time()[[3]]
    f()
    proc.time()[[3]] - t0
  }
  runs <- replicate(reps, {
    order <- sample(names(jobs))
    unlist(lapply(jobs[order], timed))[names(jobs)]
  })
  per_step <- runs / (paths * steps) * 1e9
  do.call(rbind, lapply(c("fast", "inversion"), function(kind) {
    every <- per_step[paste0(kind, "_every"), ]
    last <- per_step[paste0(kind, "_last"), ]
    data.frame(normals = kind, every_ns = median(every), last_ns = median(last), kept_ns = median(every - last))
  }))
}

child <- option("child", "")
if (nzchar(child)) {
  saveRDS(measure(reps), child)
  quit(save = "no")
}

source(file.path("bench", "record.R"))
heaps <- c("floor, R collects" = "", "R_VSIZE=4G, no collection" = "4000M")
table <- do.call(rbind, lapply(names(heaps), function(heap) {
  out <- tempfile(fileext = ".rds")
  env <- if (nzchar(heaps[[heap]])) paste0("R_VSIZE=", heaps[[heap]]) else character()
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c("bench/kept-rows.R", paste0("--child=", out), paste0("--reps=", reps)), env = env)
  if (status != 0) stop("the measuring process for the heap '", heap, "' failed")
  cbind(heap = heap, readRDS(out))
}))
table[c("every_ns", "last_ns", "kept_ns")] <- lapply(table[c("every_ns", "last_ns", "kept_ns")], round, 2)
print(table, row.names = FALSE)
record_table("kept-rows", table, bench_command("bench/kept-rows.R"))
