# Times the likelihood of one path observed at irregular times, where
# observed_paths() groups the intervals (interval_steps(), src/intervals.h: sorted once,
# swept once): seconds for reading the data (observed_paths(), the grouping
# included) and for the whole of ou_loglik(), the median of a few runs, at
# each number of observations.  Run from the package root after installing
# pathwick:
#   Rscript bench/intervals.R [observations...] [--runs=N]   (defaults 1.2e5 1e6, 3 runs)
suppressPackageStartupMessages(library(pathwick))
args <- commandArgs(trailingOnly = TRUE)
runs <- as.integer(sub("^--runs=", "", grep("^--runs=", args, value = TRUE)[1]))
if (is.na(runs)) runs <- 3L
counts <- as.numeric(grep("^--", args, value = TRUE, invert = TRUE))
if (length(counts) == 0) counts <- c(1.2e5, 1e6)

median_seconds <- function(f) median(vapply(seq_len(runs), function(r) {
  invisible(gc(FALSE))
  system.time(f())[["elapsed"]]
}, 0))

rows <- lapply(counts, function(count) {
  set.seed(1)
  grid <- cumsum(c(0.05, stats::runif(count - 1, 0.01, 0.4)))  # every interval its own
  x <- cumsum(stats::rnorm(count)) * 0.1
  read <- function() pathwick:::observed_paths(x, NULL, list(grid = grid), 1, NULL)
  data.frame(observations = count, distinct = length(read()$intervals), read_s = median_seconds(read),
             loglik_s = median_seconds(function() ou_loglik(x, 0, -1, 1, grid = grid, threads = 1)))
})
print(do.call(rbind, rows), row.names = FALSE, digits = 3)
