# Times the package's "fast" normals (src/fast_normals.h) against R's
# Inversion in lanes: nanoseconds per path step of ou_paths() at n = 3,
# shared-noise Euler, on one thread (both in lanes as wide as this machine
# runs them), every row kept (the result's fresh pages cost a good share)
# and the last row only (the stepping alone), the median and quartiles of
# several runs interleaved; and the normals alone through the tests' entry
# point (the scalar Inversion stream against "fast", one stream, into an R
# vector of 1e7: its pages too are part of the cost).
# Run from the package root after installing pathwick:
#   Rscript bench/fast-normals.R [paths] [steps] [runs]   (defaults 200, 2e4, 9)
suppressPackageStartupMessages(library(pathwick))
args <- as.numeric(commandArgs(trailingOnly = TRUE))
paths <- if (length(args) > 0) args[1] else 200
steps <- if (length(args) > 1) args[2] else 2e4
runs <- if (length(args) > 2) args[3] else 9

n <- 3
mu <- c(1, -1, 0.5)
A <- -diag(n) + 0.1
B <- matrix(c(0.3, 0.1, 0, 0, 0.2, 0.1, 0.05, 0, 0.4), n)
RNGkind("Mersenne-Twister", "Inversion")
path_job <- function(normals, rows = NULL) function() {
  set.seed(1)
  ou_paths(mu, A, B, dt = 0.01, nTimes = steps + 1, nPaths = paths, noise = "shared", method = "euler",
           threads = 1, normals = normals, rows = rows)
  NULL
}
draws <- 1e7
normal_job <- function(kind) function() pathwick:::core_stream_normals(1L, 1, draws, kind)
jobs <- list(`Inversion, lanes` = path_job(NULL), fast = path_job("fast"),
             `Inversion, lanes, last row` = path_job(NULL, steps + 1), `fast, last row` = path_job("fast", steps + 1))
normal_jobs <- list(`Inversion, scalar` = normal_job("Inversion"), fast = normal_job("fast"))

interleaved <- function(jobs, runs) {
  times <- matrix(NA_real_, runs, length(jobs), dimnames = list(NULL, names(jobs)))
  for (r in seq_len(runs)) for (j in names(jobs)) {
    gc()
    times[r, j] <- system.time(jobs[[j]]())[["elapsed"]]
  }
  times
}
summarised <- function(times, per) {
  t(apply(times / per * 1e9, 2, stats::quantile, c(0.25, 0.5, 0.75)))
}

path_steps <- paths * steps
steps_ns <- summarised(interleaved(jobs, runs), path_steps)
normals_ns <- summarised(interleaved(normal_jobs, runs), draws)
cat(sprintf("ns per path step, n = %d, shared-noise Euler, one thread, %g paths of %g steps:\n", n, paths, steps))
print(round(steps_ns, 2))
cat(sprintf("fast / Inversion in lanes: %.3f, last row only %.3f (medians)\n",
            steps_ns["fast", 2] / steps_ns["Inversion, lanes", 2],
            steps_ns["fast, last row", 2] / steps_ns["Inversion, lanes, last row", 2]))
cat(sprintf("\nns per normal, %g from one stream into an R vector:\n", draws))
print(round(normals_ns, 2))
cat(sprintf("fast / Inversion: %.3f (medians)\n", normals_ns["fast", 2] / normals_ns["Inversion, scalar", 2]))
