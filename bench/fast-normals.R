# Times the package's "fast" normals (src/fast_normals.h, src/fast_lanes.h)
# against R's Inversion in lanes: nanoseconds per path step of whole paths
# at n = 1, 3 and 5, shared-noise Euler, on one thread, in lanes of width 4
# and 8 (those this machine runs), the last row kept (the stepping alone; the
# result's fresh pages would otherwise cost a good share), each pair of
# "fast" and Inversion at one n and width run one after the other, every
# pair interleaved with the others, the medians of the ratios of several
# runs.  (The normals alone, through the tests' entry point
# core_fast_lane_normals(), cost mostly R's allocation and collection of the
# result at any size that fits in a cache.)
# Run from the package root after installing pathwick:
#   Rscript bench/fast-normals.R [paths] [steps] [runs] [--record=FALSE]
#   (defaults 256, 1e4, 9)
suppressPackageStartupMessages(library(pathwick))
args <- suppressWarnings(as.numeric(grep("^--", commandArgs(trailingOnly = TRUE), value = TRUE, invert = TRUE)))
paths <- if (length(args) > 0) args[1] else 256
steps <- if (length(args) > 1) args[2] else 1e4
runs <- if (length(args) > 2) args[3] else 9

widths <- intersect(c(4L, 8L), .Call(pathwick:::cOULanes)$widths)
if (!length(widths)) stop("this machine runs no lanes of width 4 or 8")
model_of <- function(n) {
  A <- -diag(n) + 0.1
  B <- diag(0.3, n)
  B[cbind(seq_len(n - 1), seq_len(n - 1) + 1)] <- 0.1
  dt <- 0.01
  list(mu = seq_len(n) - 1, A = A, B = B, x0 = numeric(n), noise_scale = sqrt(dt), drift_scale = dt,
       nTimes = as.integer(steps + 1), rows = as.integer(steps + 1), noise = "shared", steps = NULL)
}
path_job <- function(n, width, normals) {
  model <- model_of(n)
  function() pathwick:::core_paths_at_width(model, 1L, seq_len(paths), 1L, width, normals = normals)
}
cases <- expand.grid(n = c(1, 3, 5), width = widths)
elapsed <- function(job) {
  gc()
  system.time(job())[["elapsed"]]
}
path_steps <- paths * steps
ratios <- fast_ns <- inversion_ns <- matrix(NA_real_, runs, nrow(cases))
for (r in seq_len(runs)) for (k in seq_len(nrow(cases))) {
  fast <- path_job(cases$n[k], cases$width[k], c("fast", "Inversion"))
  inversion <- path_job(cases$n[k], cases$width[k], c("Inversion", "Rejection"))
  # Alternate which of the pair goes first.
  if (r %% 2) {
    tf <- elapsed(fast)
    ti <- elapsed(inversion)
  } else {
    ti <- elapsed(inversion)
    tf <- elapsed(fast)
  }
  fast_ns[r, k] <- tf / path_steps * 1e9
  inversion_ns[r, k] <- ti / path_steps * 1e9
  ratios[r, k] <- tf / ti
}
steps_table <- data.frame(n = cases$n, width = cases$width,
                          inversion_ns = round(apply(inversion_ns, 2, median), 1),
                          fast_ns = round(apply(fast_ns, 2, median), 1),
                          ratio = round(apply(ratios, 2, median), 3),
                          ratio_lower = round(apply(ratios, 2, quantile, 0.25), 3),
                          ratio_upper = round(apply(ratios, 2, quantile, 0.75), 3))
cat(sprintf("ns per path step, shared-noise Euler, one thread, %g paths of %g steps, the last row kept, %d runs:\n",
            paths, steps, runs))
print(steps_table, row.names = FALSE)

source(file.path("bench", "record.R"))
record_table("fast-normals", steps_table, bench_command("bench/fast-normals.R"))
