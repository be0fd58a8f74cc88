# The cost of the exact method's transitions: the first exact call in a
# fresh R process (0.3.0 loaded Matrix there, about 1 s), one path on an
# irregular grid of 10^4 distinct intervals at n = 3 (one transition each),
# and one transition at n = 2, 10 and 50.  Medians of `reps` runs.
# Then the table "transitions" (bench/record.R, inst/bench/transitions.csv):
# ns an interval of core_transitions() over 5 x 10^5 distinct intervals at
# n = 1 and 10^5 at n = 2 and 3 (the models of bench/kalman-fkf.R), each
# repetition in a fresh process; with --before=LIBRARY, a library holding
# another build of pathwick (the main branch's, say), its runs alternate
# with the installed one's, paired, and the table has both.
# Usage, from the package's source:
#   Rscript bench/transition.R [reps] [--before=LIBRARY] [--record=FALSE]
library(pathwick)
source(file.path("bench", "record.R"))
flags <- grep("^--", commandArgs(TRUE), value = TRUE)
args <- setdiff(commandArgs(TRUE), flags)
reps <- if (length(args)) as.integer(args[1]) else 5L
before <- sub("^--before=", "", grep("^--before=", flags, value = TRUE))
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

# ns an interval at n components in a fresh process on library `lib`
# ("" the installed one): the median of three calls.
per_interval <- function(lib, n) {
  code <- paste(
    "set.seed(1);",
    "A <- list(matrix(-1.3), matrix(c(-1, 0.4, -0.3, -0.6), 2),",
    "  matrix(c(-2, 0.5, 0, 0.3, -0.8, 0.2, 0.1, -0.4, -1.1), 3))[[", n, "]];",
    "B <- list(matrix(0.7), matrix(c(0.5, 0.2, 0, 0.3), 2),",
    "  matrix(c(0.6, 0.1, -0.2, 0, 0.4, 0.1, 0, 0, 0.3), 3))[[", n, "]];",
    "K <-", if (n == 1) "5e5" else "1e5", "; intervals <- runif(K, 0.01, 0.2);",
    "s <- median(replicate(3, system.time(pathwick:::core_transitions(A, tcrossprod(B), intervals))[['elapsed']]));",
    "cat(1e9 * s / K)")
  env <- if (nzchar(lib)) paste0("R_LIBS=", lib) else character()
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE, env = env)
  as.numeric(out[length(out)])
}
sides <- c(after = "", if (length(before)) c(before = before[1]))
table <- NULL
for (n in 1:3) {
  times <- matrix(NA_real_, reps, length(sides), dimnames = list(NULL, names(sides)))
  for (r in seq_len(reps)) for (side in names(sides)) times[r, side] <- per_interval(sides[[side]], n)
  row <- data.frame(n = n, intervals = if (n == 1) 5e5 else 1e5, ns_per_interval = round(median(times[, "after"])))
  if ("before" %in% names(sides)) {
    row$before_ns_per_interval <- round(median(times[, "before"]))
    row$speedup <- round(median(times[, "before"] / times[, "after"]), 1)
  }
  cat(sprintf("n = %d: %s ns an interval\n", n, paste(names(row)[-(1:2)], unlist(row[-(1:2)]), collapse = ", ")))
  table <- rbind(table, row)
}
record_table("transitions", table, bench_command("bench/transition.R"))
