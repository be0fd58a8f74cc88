# The cost of the likelihood with measurement error (the Kalman filter).
# One subject of 5 x 10^5 observations at n = 1 and of 10^5 at n = 2 and 3,
# on irregular times (every interval its own transition), 5% of the entries
# missing: the transitions, the filter, the filter with the smoother, and
# for comparison the exact likelihood's sum over the same rows complete, each
# by its compiled entry point (R/core.R).  ou_loglik() itself on 2 x 10^4
# irregular rows, with error and without.  2000 subjects of 50 rows at
# n = 2 on 1 and 4 threads.  Medians of `reps` runs.
# Usage: Rscript bench/kalman.R [reps]   (the installed pathwick)
library(pathwick)
args <- commandArgs(TRUE)
reps <- if (length(args)) as.integer(args[1]) else 3L
median_time <- function(f) median(vapply(seq_len(reps), function(r) system.time(f())[["elapsed"]], 0))
models <- list(
  list(mu = 0.5, A = matrix(-1.3), B = matrix(0.7)),
  list(mu = c(1, -1), A = matrix(c(-1, 0.4, -0.3, -0.6), 2), B = matrix(c(0.5, 0.2, 0, 0.3), 2)),
  list(mu = c(0, 1, 2), A = matrix(c(-2, 0.5, 0, 0.3, -0.8, 0.2, 0.1, -0.4, -1.1), 3),
       B = matrix(c(0.6, 0.1, -0.2, 0, 0.4, 0.1, 0, 0, 0.3), 3)))
# Rows of an exact path with error: the timing does not depend on how well
# the model fits them.
observe <- function(m, rows) {
  n <- length(m$mu)
  x <- unclass(ou_euler(m$mu, m$A, m$B, dt = 0.1, nTimes = rows, noise = "shared", method = "exact"))
  matrix(as.vector(x), rows, n) + rnorm(rows * n, sd = 0.1)
}
with_missing <- function(y) replace(y, sample(length(y), 0.05 * length(y)), NA)
set.seed(1)
for (n in 1:3) {
  m <- models[[n]]
  rows <- if (n == 1) 5e5 else 1e5
  y <- observe(m, rows)
  missing <- with_missing(y)
  intervals <- runif(rows - 1, 0.01, 0.2)
  steps <- c(0L, seq_len(rows - 1))
  Q <- tcrossprod(m$B)
  transitions <- median_time(function() pathwick:::core_transitions(m$A, Q, intervals))
  step <- pathwick:::core_transitions(m$A, Q, intervals)
  filter <- function(smooth) pathwick:::core_kalman(missing, steps, m$mu, step$D, step$C, diag(0.01, n), m$mu, diag(n),
                                                    smooth, 1L)
  cat(sprintf(paste("n = %d, %g irregular rows, 5%% missing: transitions %.3f s, filter %.3f s, with the smoother",
                    "%.3f s; the exact sum, complete, %.3f s\n"), n, rows, transitions,
              median_time(function() filter(FALSE)), median_time(function() filter(TRUE)),
              median_time(function() pathwick:::core_loglik(y, steps, m$mu, step$D, step$C, 1L))))
}
m <- models[[2]]
rows <- 2e4
y <- observe(m, rows)
grid <- cumsum(runif(rows, 0.01, 0.2))
missing <- with_missing(y)
cat(sprintf("ou_loglik(), n = 2, %g irregular rows: with error, 5%% missing, %.3f s; exact, complete, %.3f s\n", rows,
            median_time(function() ou_loglik(missing, m$mu, m$A, m$B, noise = "shared", grid = grid, error = 0.01,
                                             threads = 1)),
            median_time(function() ou_loglik(y, m$mu, m$A, m$B, noise = "shared", grid = grid, threads = 1))))
x <- lapply(1:2000, function(s) with_missing(observe(m, 50)))
for (threads in c(1, 4))
  cat(sprintf("2000 subjects of 50 rows, n = 2, with error, %d thread%s: %.3f s\n", threads,
              if (threads == 1) "" else "s",
              median_time(function() ou_loglik(x, m$mu, m$A, m$B, noise = "shared", dt = 0.1, error = 0.01,
                                               threads = threads))))
