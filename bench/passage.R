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
# 3. Speed at the paths' own pace: ou_first_passage() against ou_paths()
#    keeping only the last row (the same paths simulated to the horizon,
#    nothing stored but the end), for a level seldom reached (what watching
#    costs) and one usually reached early (what stopping saves), at n = 1
#    and n = 3, on one thread and eight; paired and interleaved, the medians
#    of the ratios, with the passages one path at a time (lanes of width 1,
#    as before lanes watched them) beside. Written to
#    inst/bench/passage-speed.csv (bench/record.R).
# Run from the package root after installing pathwick, pinned to 8 cores:
#   taskset -c 0-7 Rscript bench/passage.R [paths] [--speed] [--record=FALSE]
# (--speed: only the third part).
library(pathwick)
source(file.path("bench", "record.R"))
args <- commandArgs(trailingOnly = TRUE)
speed_only <- "--speed" %in% args
args <- grep("^--", args, value = TRUE, invert = TRUE)
N <- if (length(args)) as.numeric(args[1]) else 1e5
if (!speed_only) {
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
}

cat("\n4. Speed against the same paths to the horizon keeping the last row (medians of paired ratios)\n")
# The model, watch and seed of a call as ou_first_passage() makes them, for
# the passages at a forced width.
passage_at_width <- function(mu, A, B, level, dt, horizon, paths, threads, width) {
  record <- pathwick:::check_model(mu, A, B, mu, NULL, dt, NULL, horizon, NULL, NULL, NULL, NULL, NULL, "shared",
                                   "exact", NULL)
  barrier <- pathwick:::check_barrier(record, level, NULL, NULL, "up", FALSE, 1, TRUE, NULL, NULL)
  model <- pathwick:::engine_model(record)
  watch <- list(barrier$weights, barrier$lower, barrier$upper, barrier$either,
                pathwick:::watched_variance(record, barrier$weights, NULL))
  function() {
    set.seed(4)
    pathwick:::core_passage_at_width(model, watch, pathwick:::stream_seed(), seq_len(paths), threads, width)
  }
}
cases <- list(list(n = 1, mu = 0, A = -1, B = 1),
              list(n = 3, mu = c(0, 0, 0), A = matrix(c(-1, 0.2, 0, 0.1, -1.5, 0.3, 0, 0.1, -0.8), 3),
                   B = diag(3)))
# Component 1's stationary sd is near 0.7 in both: level 5 is seldom reached
# by the horizon 10, 0.5 usually within the first unit of time.
levels <- c(seldom = 5, early = 0.5)
dt <- 0.01
horizon <- 10
reps <- 7
speed_rows <- list()
for (case in cases) for (threads in c(1L, 8L)) for (kind in names(levels)) {
  paths <- if (threads == 1L) 2e4 else 8e4
  level <- levels[[kind]]
  passage_call <- function() {
    set.seed(4)
    ou_first_passage(case$mu, case$A, case$B, level = level, direction = "up", dt = dt, horizon = horizon,
                     nPaths = paths, noise = "shared", method = "exact", threads = threads)
  }
  paths_call <- function() {
    set.seed(4)
    ou_paths(case$mu, case$A, case$B, dt = dt, horizon = horizon, nPaths = paths, noise = "shared",
             method = "exact", threads = threads, rows = horizon / dt + 1)
  }
  one_at_a_time <- passage_at_width(case$mu, case$A, case$B, level, dt, horizon, paths, threads, 1L)
  calls <- list(passage = passage_call, paths = paths_call, width1 = one_at_a_time)
  for (f in calls) f()  # warm up
  times <- matrix(NA_real_, reps, 3, dimnames = list(NULL, names(calls)))
  for (r in seq_len(reps)) {
    order <- if (r %% 2) 1:3 else 3:1  # interleaved, alternating which goes first
    for (k in order) times[r, k] <- system.time(calls[[k]]())[["elapsed"]]
  }
  reached <- mean(!is.na(passage_call()$time))
  speed_rows[[length(speed_rows) + 1]] <- data.frame(
    n = case$n, threads = threads, level = kind, paths = paths, reached = round(reached, 3),
    last_row_s = round(median(times[, "paths"]), 3), passage_s = round(median(times[, "passage"]), 3),
    ratio = round(median(times[, "passage"] / times[, "paths"]), 3),
    one_at_a_time_ratio = round(median(times[, "width1"] / times[, "paths"]), 3))
  print(speed_rows[[length(speed_rows)]], digits = 3, row.names = FALSE)
}
speed <- do.call(rbind, speed_rows)
print(speed, digits = 3, row.names = FALSE)
cat("load:", system("uptime", intern = TRUE), "\n")
record_table("passage-speed", speed, bench_command("bench/passage.R"))
