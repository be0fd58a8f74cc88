# Times the lanes (src/lane_kernel.h) against the scalar stream and rnorm():
# nanoseconds per normal of R's default kind (Inversion), the median and
# quartiles of several runs, the runs of all jobs interleaved so that drift
# in machine speed touches them alike.
#
# Into R vectors: each source draws its normals in calls of 8192, as rnorm()
# does, through the tests' entry point: the lanes eight streams at a time,
# width 1 being the scalar source (InversionNormals), each width with the
# quantile lane by lane, tails too ("checked", where the self-check
# passed) and with Rf_qnorm5 for every lane (the fall-back).  In registers:
# the same sources built from the package's sources with bench/lane-loop*.cpp
# into a library of their own, each normal added to a sum as the engine
# will consume it, nothing stored.  The reference is one ou_euler() path of
# about 2e6 draws under Mersenne-Twister, which draws through R's
# norm_rand(): half its cost per draw at n = 1, 2 and 5 is the budget of one
# thread of ou_paths(), and the last lines say what share of it the widest
# lanes take in registers.  Whole paths: one thread's cost a draw of 16
# ou_paths() paths of 2e5 draws at n = 1 and 5, Inversion at each width
# forced (core_paths_at_width()), against the ou_euler() path at the same n
# in the same run (the median of the runs' ratios), and a group of each
# width against one path at width 1: the costs lanes_for() in
# src/ou_paths.cpp weighs the widths by.
# Run from the package root after installing pathwick:
#   Rscript bench/lanes.R [normals a run] [runs]      (defaults 1e7 and 15)
# The medians and quartiles also go to inst/bench/lanes.csv (bench/record.R)
# for the performance vignette; --record=FALSE writes nothing.
suppressPackageStartupMessages(library(pathwick))
args <- grep("^--", commandArgs(trailingOnly = TRUE), value = TRUE, invert = TRUE)
draws <- if (length(args) > 0) as.numeric(args[1]) else 1e7
runs <- if (length(args) > 1) as.integer(args[2]) else 15
chunk <- 8192L
calls <- ceiling(draws / chunk)

lanes <- .Call(pathwick:::cOULanes)

# bench/lane-loop*.cpp with the lanes' sources, built in a temporary
# directory by R CMD SHLIB.
lane_loop <- local({
  dir <- tempfile("pathwick-lane-loop")
  dir.create(dir)
  file.copy(c(Sys.glob(file.path("src", "*.h")), Sys.glob(file.path("src", "lanes*.cpp")), file.path("src", "streams.cpp"),
              Sys.glob(file.path("bench", "lane-loop*.cpp"))), dir)
  owd <- setwd(dir)
  log <- suppressWarnings(system2(file.path(R.home("bin"), "R"),
                                  c("CMD", "SHLIB", "-o", "laneloop.so", list.files(dir, "[.]cpp$")),
                                  stdout = TRUE, stderr = TRUE))
  setwd(owd)
  so <- file.path(dir, "laneloop.so")
  if (!file.exists(so)) stop("building the lane loop failed:\n", paste(log, collapse = "\n"))
  getNativeSymbolInfo("lane_loop", dyn.load(so))
})
streams <- local({
  RNGkind("L'Ecuyer-CMRG", "Inversion")
  set.seed(1)
  s <- list(.Random.seed)
  for (k in 2:8) s[[k]] <- parallel::nextRNGStream(s[[k - 1]])
  vapply(s, function(x) x[2:7], integer(6))
})
lane_normals <- function(width, quantile) {
  force(width)
  function() for (i in seq_len(calls)) .Call(pathwick:::cOULaneNormals, streams, chunk %/% 8L, width, quantile)
}
r_normals <- function(kind) {
  function() {
    set.seed(1, kind = kind, normal.kind = "Inversion")
    for (i in seq_len(calls)) rnorm(chunk)
  }
}
euler_model <- function(n, draws) {
  set.seed(n)
  list(mu = rnorm(n), A = -diag(n) + matrix(rnorm(n * n, sd = 0.1), n),
       B = diag(n) + matrix(rnorm(n * n, sd = 0.1), n), x0 = rnorm(n), h = 0.05,
       nTimes = round(draws / n^2) + 1, noise = "per-component")
}
euler_path <- function(n) {
  m <- euler_model(n, 2e6)
  function() {
    set.seed(1, kind = "Mersenne-Twister", normal.kind = "Inversion")
    do.call(ou_euler, m)
  }
}

# 16 paths of the same model at `width`, one thread, every row kept.
lane_paths <- function(n, width) {
  force(width)
  m <- euler_model(n, 2e5)
  engine <- with(m, pathwick:::engine_list(mu, A, B, x0, h, as.integer(nTimes), NULL, noise))
  function() pathwick:::core_paths_at_width(engine, 1L, 1:16, 1L, width, NULL, c("Inversion", "Rejection"))
}

registers <- function(width) {
  force(width)
  function() .Call(lane_loop, width, calls * chunk / width)
}

jobs <- list()
per_run <- numeric()
for (w in lanes$widths) {
  label <- if (w == 1) "scalar stream (width 1)" else sprintf("lanes, width %d", w)
  jobs[[label]] <- lane_normals(w, "checked")
  if (w > 1) jobs[[paste0(label, ", Rf_qnorm5 only")]] <- lane_normals(w, "scalar")
  jobs[[paste0(label, ", in registers")]] <- registers(w)
}
# Two groups of 8 side by side, as ou_paths() steps them where rows are short.
if (8 %in% lanes$widths) jobs[["lanes, two groups of width 8, in registers"]] <- registers(16)
jobs[["rnorm(), Mersenne-Twister"]] <- r_normals("Mersenne-Twister")
jobs[["rnorm(), L'Ecuyer-CMRG"]] <- r_normals("L'Ecuyer-CMRG")
per_run[names(jobs)] <- calls * chunk
euler <- c(1, 2, 5)
for (n in euler) {
  label <- sprintf("ou_euler() path, n = %d, MT", n)
  jobs[[label]] <- euler_path(n)
  per_run[label] <- round(2e6 / n^2) * n^2
}
path_label <- function(n, w) sprintf("ou_paths() in lanes, width %d, n = %d", w, n)
for (n in c(1, 5)) {
  for (w in lanes$widths) {
    jobs[[path_label(n, w)]] <- lane_paths(n, w)
    per_run[path_label(n, w)] <- 16 * round(2e5 / n^2) * n^2
  }
}

seconds <- matrix(NA_real_, runs, length(jobs), dimnames = list(NULL, names(jobs)))
for (r in seq_len(runs)) {
  for (j in seq_along(jobs)) {
    invisible(gc(FALSE))
    seconds[r, j] <- system.time(jobs[[j]]())[["elapsed"]]
  }
}
ns <- sweep(1e9 * seconds, 2, per_run, "/")
cat(sprintf("%s, %s, %d runs; widths %s, self-check passed: %s\n", R.version.string,
            Sys.info()[["machine"]], runs, paste(lanes$widths, collapse = ", "),
            paste(lanes$exact[-1], collapse = ", ")))
for (j in names(jobs)) {
  q <- quantile(ns[, j], c(0.5, 0.25, 0.75))
  cat(sprintf("%-42s %5.1f ns per normal (quartiles %.1f-%.1f)\n", j, q[1], q[2], q[3]))
}
# The paths in lanes against the MT path of the same run, and a group of
# width w (w paths) against one path at width 1.
of_mt_path <- setNames(rep(NA_real_, length(jobs)), names(jobs))
cat("\nOne thread's cost a draw of ou_paths() in lanes, against an ou_euler() path (MT) and as a group's cost:\n")
for (n in c(1, 5)) {
  for (w in lanes$widths) {
    j <- path_label(n, w)
    of_mt_path[j] <- median(ns[, j] / ns[, sprintf("ou_euler() path, n = %d, MT", n)])
    group <- median(w * ns[, j] / ns[, path_label(n, 1)])
    cat(sprintf("n = %d, width %d: %.2f of an MT path a draw; a group of %d costs %.2f paths\n", n, w, of_mt_path[j],
                w, group))
  }
}
source(file.path("bench", "record.R"))
quartiles <- apply(ns, 2, quantile, c(0.5, 0.25, 0.75))
record_table("lanes", data.frame(source = colnames(ns), ns_per_normal = round(quartiles[1, ], 1),
                                 lower_quartile = round(quartiles[2, ], 1), upper_quartile = round(quartiles[3, ], 1),
                                 of_mt_path = round(of_mt_path[colnames(ns)], 2)),
             bench_command("bench/lanes.R"))
widest <- sprintf("lanes, width %d, in registers", max(lanes$widths))
if (widest %in% names(jobs)) {
  for (n in euler) {
    budget <- median(ns[, sprintf("ou_euler() path, n = %d, MT", n)]) / 2
    cat(sprintf("n = %d: half of ou_euler()'s cost a draw is %.1f ns; %s takes %.0f%% of it\n",
                n, budget, widest, 100 * median(ns[, widest]) / budget))
  }
}
