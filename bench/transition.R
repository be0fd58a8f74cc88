# The cost of the exact method's transitions: the first exact call in a
# fresh R process (0.3.0 loaded Matrix there, about 1 s), one path on an
# irregular grid of 10^4 distinct intervals at n = 3 (one transition each),
# and one transition at n = 2, 10 and 50.  Medians of `reps` runs.
# Usage: Rscript bench/transition.R [reps]   (the installed pathwick)
library(pathwick)
args <- commandArgs(TRUE)
reps <- if (length(args)) as.integer(args[1]) else 5L
median_time <- function(f) median(vapply(seq_len(reps), function(r) system.time(f())[["elapsed"]], 0))
first <- median(vapply(seq_len(reps), function(r) {
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(paste(
    "library(pathwick);",
    "cat(system.time(ou_euler(0, -1, 1, dt = 0.1, nTimes = 10, method = 'exact'))[['elapsed']])"))),
    stdout = TRUE)
  as.numeric(out[length(out)])
}, 0))
cat(sprintf("first exact call in a fresh process: %.3f s\n", first))
set.seed(1)
A <- matrix(rnorm(9), 3) / 2 - diag(3)
B <- matrix(rnorm(9), 3)
grid <- cumsum(c(0, runif(1e4, 0.01, 0.2)))
for (noise in c("shared", "per-component"))
  cat(sprintf("n = 3, %s noise, 10^4 distinct intervals: %.3f s a path\n", noise,
              median_time(function() ou_euler(double(3), A, B, grid = grid, noise = noise, method = "exact"))))
for (n in c(2, 10, 50)) {
  A <- matrix(rnorm(n * n), n) / sqrt(n) - diag(n)
  count <- max(1, round(2e4 / n^2))
  intervals <- 1 + seq_len(count) * 1e-9
  seconds <- median_time(function() pathwick:::core_exact_steps(A, diag(n), intervals)) / count
  cat(sprintf("one transition and its factor, n = %d: %.1f us\n", n, 1e6 * seconds))
}
