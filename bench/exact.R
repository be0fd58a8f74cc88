# The exact method's cost a draw over its draws alone, at n = 5, 20 and 50,
# on one thread: each exact run against a run of the same number of normals
# that does almost nothing else, an Euler path at n = 1 with shared noise
# (one multiply-add pair a draw), the two timed back to back in alternating
# order, every job of a run interleaved with the others, the median of the
# runs' ratios.  Two settings:
#   one path:  ou_euler(method = "exact") of about `draws` normals under
#              Mersenne-Twister (R's generator, one path at a time, whose row
#              of shared noise runs its components side by side in wide
#              vectors), against ou_euler() at n = 1 of as many normals;
#   lanes:     ou_paths(method = "exact", threads = 1) of 16 such paths under
#              L'Ecuyer-CMRG (Inversion in lanes, the widest width), against
#              ou_paths() at n = 1 of as many normals a path.
# Both keep only the last row: the cost measured is the steps', not that of
# writing a result larger than the caches.
# The exact call includes its transition, once a call; `setup_ms` is a call
# of two rows, which is almost all transition, and the one path's ratio less
# that call is the steps' own.
# Run from the package root after installing pathwick, pinned to one core:
#   taskset -c 3 Rscript bench/exact.R [--draws=D] [--runs=K] [--dims=5,20,50]
# (defaults 1e6 draws a path, 15 runs).  The table goes to
# inst/bench/exact.csv (bench/record.R); --record=FALSE writes nothing.
suppressPackageStartupMessages(library(pathwick))
opt <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), commandArgs(trailingOnly = TRUE), value = TRUE)
  if (length(hit)) type.convert(sub("^--[^=]*=", "", hit[1]), as.is = TRUE) else default
}
draws <- opt("draws", 1e6)
runs <- opt("runs", 15)
dims <- as.numeric(strsplit(as.character(opt("dims", "5,20,50")), ",")[[1]])
lane_paths <- 16

model <- function(n) {
  set.seed(n)
  list(mu = rnorm(n), A = -diag(n) + matrix(rnorm(n * n, sd = 0.1), n),
       B = diag(n) + matrix(rnorm(n * n, sd = 0.1), n), x0 = rnorm(n))
}
seconds <- function(f) {
  invisible(gc(FALSE))
  t0 <- proc.time()[["elapsed"]]
  f()
  proc.time()[["elapsed"]] - t0
}
one_path <- function(m, nTimes) {
  force(m)
  force(nTimes)
  function() {
    set.seed(1, kind = "Mersenne-Twister", normal.kind = "Inversion")
    with(m, ou_euler(mu, A, B, x0, dt = 0.05, nTimes = nTimes, rows = nTimes, noise = "shared",
                      method = if (length(mu) > 1) "exact" else "euler"))
  }
}
in_lanes <- function(m, nTimes) {
  force(m)
  force(nTimes)
  function() {
    set.seed(1, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion")
    with(m, ou_paths(mu, A, B, x0, dt = 0.05, nTimes = nTimes, nPaths = lane_paths, threads = 1, rows = nTimes,
                     noise = "shared",
                     method = if (length(mu) > 1) "exact" else "euler"))
  }
}
alone_model <- list(mu = 0, A = matrix(-1), B = matrix(1), x0 = 0)

jobs <- list()
for (n in dims) {
  steps <- round(draws / n)
  m <- model(n)
  jobs[[sprintf("one path, n = %d", n)]] <- one_path(m, steps + 1)
  jobs[[sprintf("one path, n = %d, draws alone", n)]] <- one_path(alone_model, steps * n + 1)
  jobs[[sprintf("lanes, n = %d", n)]] <- in_lanes(m, steps + 1)
  jobs[[sprintf("lanes, n = %d, draws alone", n)]] <- in_lanes(alone_model, steps * n + 1)
  jobs[[sprintf("setup, n = %d", n)]] <- one_path(m, 2)
}
times <- matrix(NA_real_, runs, length(jobs), dimnames = list(NULL, names(jobs)))
for (r in seq_len(runs)) {
  order <- if (r %% 2) seq_along(jobs) else rev(seq_along(jobs))
  for (j in order) times[r, j] <- seconds(jobs[[j]])
}
# The median of the runs' ratios; less the run's call of two rows (the
# transition), the steps' own.
ratio <- function(label, n, steps_only = FALSE) {
  setup <- if (steps_only) times[, sprintf("setup, n = %d", n)] else 0
  median((times[, label] - setup) / times[, paste0(label, ", draws alone")])
}
table <- do.call(rbind, lapply(dims, function(n) {
  data.frame(n = n, draws_a_path = round(draws / n) * n,
             one_path_ns_a_draw = round(1e9 * median(times[, sprintf("one path, n = %d", n)]) / (round(draws / n) * n), 1),
             one_path_vs_draws_alone = round(ratio(sprintf("one path, n = %d", n), n), 2),
             one_path_steps_vs_draws_alone = round(ratio(sprintf("one path, n = %d", n), n, TRUE), 2),
             lanes_ns_a_draw = round(1e9 * median(times[, sprintf("lanes, n = %d", n)]) /
                                       (lane_paths * round(draws / n) * n), 1),
             lanes_vs_draws_alone = round(ratio(sprintf("lanes, n = %d", n), n), 2),
             setup_ms = round(1e3 * median(times[, sprintf("setup, n = %d", n)]), 1))
}))
cat(sprintf("pathwick %s, %s; lane width %d; median of %d interleaved runs\n", packageVersion("pathwick"),
            R.version.string, .Call(pathwick:::cOULaneWidth), runs))
options(width = 160)
print(table, row.names = FALSE)
source(file.path("bench", "record.R"))
record_table("exact", table, bench_command("bench/exact.R"))
