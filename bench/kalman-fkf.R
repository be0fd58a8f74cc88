# The Kalman filter against FKF's fkf(), the compiled filter on CRAN, on one
# thread: the likelihood with measurement error of 5 x 10^5 irregular
# observations at n = 1 and of 10^5 at n = 2 and 3, every interval its own
# (times from cumsum(runif())), 5% of the entries missing at random.  Timed,
# paired in each repetition:
#   whole:       ou_loglik() itself (checks, the grouping of the intervals,
#                the filter making each row's transition as it reaches it);
#   transitions: core_transitions() alone (D and C of every interval);
#   filter:      core_kalman() alone, given the transitions;
#   made:        core_kalman() making the transitions as it goes (drift =),
#                what the whole call runs: less than transitions + filter
#                where making them overlaps the filter's waits;
#   fkf:         fkf() given the same model, its time-varying arrays built
#                beforehand from the same transitions: Tt = M = I + D,
#                HHt = C, dt = mu - M mu, ct = 0, Zt = I, GGt = R, a0 and P0
#                the stationary law, yt with NA where missing;
#   overhead:    whole - made, what the call does in R and around the
#                filter (checks, the grouping of the intervals), per
#                observation too.
# fkf()'s log-likelihood counts the constant -log(2 pi) / 2 for every entry,
# missing ones too: with that taken back for the NA entries, the two must
# agree to 1e-8 relative.  Medians of `reps`
# repetitions.  FKF is a peer to compare with, not a dependency: without it
# the script says so and measures nothing.  The table goes to
# inst/bench/kalman-fkf.csv (bench/record.R) for the performance vignette;
# --record=FALSE writes nothing.
# Usage, from the package's source: Rscript bench/kalman-fkf.R [reps] [--record=FALSE]
if (!requireNamespace("FKF", quietly = TRUE)) {
  message("bench/kalman-fkf.R: FKF is not installed, so there is nothing to compare with")
  quit(save = "no")
}
library(pathwick)
source(file.path("bench", "record.R"))
args <- grep("^--", commandArgs(TRUE), value = TRUE, invert = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 5L
elapsed <- function(f) system.time(f())[["elapsed"]]
models <- list(
  list(mu = 0.5, A = matrix(-1.3), B = matrix(0.7)),
  list(mu = c(1, -1), A = matrix(c(-1, 0.4, -0.3, -0.6), 2), B = matrix(c(0.5, 0.2, 0, 0.3), 2)),
  list(mu = c(0, 1, 2), A = matrix(c(-2, 0.5, 0, 0.3, -0.8, 0.2, 0.1, -0.4, -1.1), 3),
       B = matrix(c(0.6, 0.1, -0.2, 0, 0.4, 0.1, 0, 0, 0.3), 3)))
error <- 0.01
set.seed(1)
table <- NULL
for (n in 1:3) {
  m <- models[[n]]
  rows <- if (n == 1) 5e5 else 1e5
  # An exact path on the irregular times, with error and 5% of entries NA.
  grid <- cumsum(runif(rows, 0.01, 0.2))
  x <- unclass(ou_euler(m$mu, m$A, m$B, grid = grid, noise = "shared", method = "exact"))
  y <- matrix(as.vector(x), rows, n) + rnorm(rows * n, sd = sqrt(error))
  y[sample(length(y), 0.05 * length(y))] <- NA
  intervals <- diff(grid)
  Q <- tcrossprod(m$B)
  R <- diag(error, n)
  S <- pathwick:::core_stationary(m$A, Q)$C
  steps <- c(0L, seq_len(rows - 1))
  step <- pathwick:::core_transitions(m$A, Q, intervals)
  # FKF's transition k carries the state from observation k to k + 1; the
  # last one (after the last observation) plays no part in the likelihood.
  M <- step$D
  for (j in seq_len(n)) M[j, j, ] <- M[j, j, ] + 1
  M <- array(c(M, M[, , rows - 1]), c(n, n, rows))
  HHt <- array(c(step$C, step$C[, , rows - 1]), c(n, n, rows))
  dt <- m$mu - matrix(apply(M, 3, function(Mk) Mk %*% m$mu), n)
  yt <- t(y)
  ct <- matrix(0, n, 1)
  Zt <- array(diag(n), c(n, n, 1))
  GGt <- array(R, c(n, n, 1))
  cases <- list(
    whole = function() ou_loglik(y, m$mu, m$A, m$B, noise = "shared", grid = grid, error = error, threads = 1),
    transitions = function() pathwick:::core_transitions(m$A, Q, intervals),
    filter = function() pathwick:::core_kalman(y, steps, m$mu, step$D, step$C, R, m$mu, S, FALSE, 1L)$loglik,
    made = function() pathwick:::core_kalman(y, steps, m$mu, double(), double(), R, m$mu, S, FALSE, 1L,
                                             drift = list(m$A, Q, intervals))$loglik,
    fkf = function() FKF::fkf(a0 = m$mu, P0 = S, dt = dt, ct = ct, Tt = M, Zt = Zt, HHt = HHt, GGt = GGt,
                              yt = yt)$logLik)
  values <- c(whole = cases$whole(), filter = cases$filter(), made = cases$made(),
              fkf = cases$fkf() + sum(is.na(y)) * log(2 * pi) / 2)
  relative <- abs(values[["filter"]] - values[["fkf"]]) / abs(values[["fkf"]])
  cat(sprintf("n = %d, %g rows: log-likelihood, ou_loglik() %.12g, core_kalman() %.12g, fkf() %.12g (its constant for the NA entries taken back; relative %.2g)\n",
              n, rows, values[["whole"]], values[["filter"]], values[["fkf"]], relative))
  if (relative > 1e-8 || abs(values[["whole"]] - values[["filter"]]) > 1e-8 * abs(values[["filter"]]))
    stop(sprintf("n = %d: the log-likelihoods differ by %.2g relative", n, relative))
  if (!identical(values[["made"]], values[["filter"]]))
    stop(sprintf("n = %d: the filter making its transitions is not the filter given them, bit for bit", n))
  times <- t(replicate(reps, vapply(cases, elapsed, 0)))
  med <- apply(times, 2, median)
  # The overhead of each repetition, its median: the paired difference.
  overhead <- median(times[, "whole"] - times[, "made"])
  cat(sprintf(paste("  median of %d: ou_loglik() %.3f s (transitions %.3f s and filter %.3f s apart, %.3f s made as",
                    "it goes; the rest %.3f s, %.0f ns an observation); fkf() %.3f s; filter / fkf %.2f,",
                    "whole / fkf %.2f\n"), reps,
              med[["whole"]], med[["transitions"]], med[["filter"]], med[["made"]], overhead, 1e9 * overhead / rows,
              med[["fkf"]], med[["filter"]] / med[["fkf"]], med[["whole"]] / med[["fkf"]]))
  table <- rbind(table, data.frame(
    n = n, observations = rows, whole_s = round(med[["whole"]], 3), transitions_s = round(med[["transitions"]], 3),
    filter_s = round(med[["filter"]], 3), made_s = round(med[["made"]], 3), overhead_s = round(overhead, 3),
    overhead_ns = round(1e9 * overhead / rows), fkf_s = round(med[["fkf"]], 3),
    filter_vs_fkf = round(med[["filter"]] / med[["fkf"]], 2), whole_vs_fkf = round(med[["whole"]] / med[["fkf"]], 2)))
}
print(table, row.names = FALSE)
record_table("kalman-fkf", table, bench_command("bench/kalman-fkf.R"))
