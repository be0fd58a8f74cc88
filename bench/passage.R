# First-passage times: how a coarse grid agrees with a fine one, and what
# watching the paths in the engine saves against keeping the whole array.
#
# 1. Accuracy. An OU process of rate 1 and noise 1 from its mean, 0, to the
#    level 1 (up), where no closed form is at hand: P(T <= t) at several t
#    from ou_first_passage() on grids of dt = 0.5, 0.2 and 0.1 against a
#    reference on dt = 0.001, in binomial standard errors of the coarse
#    estimate; beside them the same paths checked at the grid's times only
#    (ou_paths(), the array scanned in R), which misses the crossings
#    between them. And the time to reach the mean against its closed form
#    at dt = 0.1, with the bridge's variance the quadratic variation (what
#    ou_first_passage() uses) and the exact step's variance C (what it does
#    not: too small by exp(-theta dt)), and the Euler schemes' at several dt.
# 2. Speed. ou_first_passage() against ou_paths() keeping every row and
#    scanning it in R, at the same grid and threads.
# Run from the package root after installing pathwick:
#   Rscript bench/passage.R [paths]
library(pathwick)
args <- commandArgs(trailingOnly = TRUE)
N <- if (length(args)) as.numeric(args[1]) else 1e5
at <- c(0.25, 0.5, 1, 2, 4)
reached_by <- function(times) vapply(at, function(t) mean(!is.na(times) & times <= t), 0)
passage <- function(dt, N, seed = 1, ...) {
  set.seed(seed)
  ou_first_passage(0, -1, 1, x0 = 0, level = 1, direction = "up", dt = dt, horizon = 4, nPaths = N,
                   noise = "shared", method = "exact", ...)
}
grid_only <- function(dt, N, seed = 1) {
  set.seed(seed)
  x <- ou_paths(0, -1, 1, x0 = 0, dt = dt, horizon = 4, nPaths = N, noise = "shared", method = "exact")
  times <- time(x)
  first <- apply(x[, 1, , drop = TRUE] >= 1, 2, function(hit) if (any(hit)) times[which(hit)[1]] else NA)
  reached_by(first)
}

cat("1. P(T <= t), level 1 from the mean, against dt = 0.001 (", N, " paths, z in the coarse binomial se)\n", sep = "")
reference <- reached_by(passage(0.001, N, seed = 99)$time)
rows <- lapply(c(0.5, 0.2, 0.1), function(dt) {
  p <- reached_by(passage(dt, N)$time)
  scan <- grid_only(dt, min(N, 2e4))
  data.frame(dt = dt, t = at, reference = reference, bridge = p,
             z = (p - reference) / sqrt(reference * (1 - reference) / N * 2), grid_only = scan)
})
print(do.call(rbind, rows), digits = 3, row.names = FALSE)

cat("\n2. The time to reach the mean from 1 at dt = 0.1 against its closed form, z in binomial se\n")
law <- function(t) 2 * pnorm(-1 / sqrt((exp(2 * t) - 1) / 2))
set.seed(2)
fp <- ou_first_passage(0, -1, 1, x0 = 1, level = 0, dt = 0.1, horizon = 4, nPaths = N, noise = "shared",
                       method = "exact")
p <- reached_by(fp$time)
print(data.frame(t = at, closed_form = law(at), reached = p, z = (p - law(at)) / sqrt(law(at) * (1 - law(at)) / N)),
      digits = 3, row.names = FALSE)
# The exact step's variance in place of the quadratic variation, by the
# same compiled code.
with_c <- local({
  record <- pathwick:::check_model(0, -1, 1, 1, dt = 0.1, horizon = 4, noise = "shared", method = "exact", call = NULL)
  barrier <- pathwick:::check_barrier(record, 0, NULL, NULL, "either", TRUE, 1, TRUE, NULL, NULL)
  C <- pathwick:::exact_steps(record$A, record$B, 0.1, "shared", NULL)$C
  model <- pathwick:::engine_model(record)
  set.seed(2)
  seed <- pathwick:::stream_seed()
  found <- pathwick:::core_passage(model, list(1, 0, 0, TRUE, C[1]), seed, seq_len(N), 4L)
  pathwick:::passages(found, seq_len(N), record, barrier)$time
})
p <- reached_by(with_c)
cat("with the exact step's variance C instead:\n")
print(data.frame(t = at, reached = p, z = (p - law(at)) / sqrt(law(at) * (1 - law(at)) / N)), digits = 3,
      row.names = FALSE)

cat("\nthe Euler schemes (the bridge's variance Q dt), whose own step's error shows at a coarse grid:\n")
euler <- do.call(rbind, lapply(c(0.1, 0.05, 0.01), function(dt) {
  set.seed(5)
  fp <- ou_first_passage(0, -1, 1, x0 = 1, level = 0, dt = dt, horizon = 4, nPaths = N, noise = "per-component",
                         method = "euler")
  p <- reached_by(fp$time)
  data.frame(dt = dt, t = at, reached = p, z = (p - law(at)) / sqrt(law(at) * (1 - law(at)) / N))
}))
print(euler, digits = 3, row.names = FALSE)

cat("\n3. Speed: 1e4 paths to level 1 from the mean, horizon 4, exact, one thread and all\n")
speed <- function(dt, threads) {
  set.seed(3)
  watched <- system.time(ou_first_passage(0, -1, 1, x0 = 0, level = 1, direction = "up", dt = dt, horizon = 4,
                                          nPaths = 1e4, noise = "shared", method = "exact",
                                          threads = threads))[["elapsed"]]
  set.seed(3)
  kept <- system.time({
    x <- ou_paths(0, -1, 1, x0 = 0, dt = dt, horizon = 4, nPaths = 1e4, noise = "shared", method = "exact",
                  threads = threads)
    first <- apply(x[, 1, , drop = TRUE] >= 1, 2, function(hit) which(hit)[1])
  })[["elapsed"]]
  data.frame(dt = dt, threads = threads, first_passage_s = watched, whole_array_s = kept,
             array_mb = 8 * (4 / dt + 1) * 1e4 / 2^20)
}
threads <- c(1L, parallel::detectCores())
print(do.call(rbind, lapply(c(0.1, 0.01, 0.001), function(dt) do.call(rbind, lapply(threads, speed, dt = dt)))),
      digits = 3, row.names = FALSE)
