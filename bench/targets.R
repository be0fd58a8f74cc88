# Every speed figure the package aims at, measured in one run and recorded as
# one table (inst/bench/targets.csv: figure, measured, target, met), which the
# performance vignette shows.  Each figure is a ratio of two timings taken
# back to back; every repetition runs one pair of each figure, the figures in
# a new random order each time, so that drift in the machine's speed touches
# them alike, and a figure is the median of its pairs' ratios:
#  a) one thread of ou_paths(), 16 paths of 10^6 draws in lanes (Inversion,
#     L'Ecuyer-CMRG streams), per draw, against one ou_euler() path of 10^6
#     draws under Mersenne-Twister, n = 1 and 5, every row kept (<= 0.2 with
#     lanes of width 8, AVX-512F; not judged on narrower lanes);
#  b) normals = "fast" against Inversion in lanes, per path step: 200 paths
#     of 2 10^4 steps, n = 3, shared-noise Euler, one thread, every row kept
#     and the last row only (<= 0.25); every row from R's heap at its floor,
#     so that both sides run R's collection of the 96 MB result
#     (bench/kept-rows.R measures that apart from the rows' stores);
#  c) every row kept against the last row: 32 paths of 10^6 steps, n = 1,
#     on 8 threads (<= 1.15);
#  d) the first summary() of a fresh 10^4 paths x 2001 times x 2 result
#     against the second, and the same for plot() to a PNG file (<= 1.5);
#  e) the exact scheme at n = 50, one ou_euler() path of 2 10^6 draws with
#     its transition, against rnorm() of its draws (<= 1.2);
#  f) 16 paths of 4 10^6 draws at n = 10, the last row, serially on one
#     thread against a 2-worker socket cluster of one thread a worker,
#     started beforehand (>= 1.8);
#  g) the same 64 paths on T threads against T forked one-thread processes,
#     each on the same T cores (bench/processes.R): the threads' speed-up
#     over the processes', T = 2, 4, 8 (>= 0.95).
# Run from the package root after installing pathwick (Linux, for the
# forked processes and the cores):
#   Rscript bench/targets.R [--quick] [--reps=K] [--only=PATTERN] [--record=FALSE]
# The default, 11 repetitions, takes about three minutes.  --quick is a
# trial: 3 repetitions, a quarter of the work in (b), (c), (f) and (g), the
# pairs' ratios shown, nothing recorded; --only=PATTERN measures only the figures whose
# names match.
suppressPackageStartupMessages(library(pathwick))
args <- commandArgs(trailingOnly = TRUE)
opt <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) type.convert(sub("^--[^=]*=", "", hit[1]), as.is = TRUE) else default
}
quick <- "--quick" %in% args
reps <- opt("reps", if (quick) 3 else 11)
scale <- if (quick) 0.25 else 1  # of the work of (b), (c), (f) and (g)
source(file.path("bench", "record.R"))
source(file.path("bench", "processes.R"))  # quiet_cores(), elapsed(), abind_paths()

seconds <- function(f) elapsed(f)
# From R's heap at its floor (floored_heap()): each side of a pair then runs
# R's collection for a large result, not one side or the other by the
# calls before it.
floored_seconds <- function(f) {
  floored_heap()
  elapsed(f)
}
# The ratio f / g of one pair, the order alternating with the repetition.
pair <- function(f, g, time = seconds) {
  flip <- (pair_count <<- pair_count + 1) %% 2 == 0
  if (flip) { b <- time(g); a <- time(f) } else { a <- time(f); b <- time(g) }
  a / b
}
pair_count <- 0
with_kinds <- function(kind, f) function() {
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]))
  set.seed(1, kind = kind, normal.kind = "Inversion")
  f()
}
model <- function(n, nTimes) {
  set.seed(n)
  list(mu = rnorm(n), A = -diag(n) + matrix(rnorm(n * n, sd = 0.1), n),
       B = diag(n) + matrix(rnorm(n * n, sd = 0.1), n), x0 = rnorm(n), h = 0.05, nTimes = nTimes,
       noise = "per-component")
}
figures <- list()
figure <- function(name, target, at_most, run, judged = TRUE) {
  figures[[name]] <<- list(target = target, at_most = at_most, run = run, judged = judged)
}

# (a)
for (n in c(1, 5)) local({
  m <- model(n, round(1e6 / n^2) + 1)
  lanes <- with_kinds("L'Ecuyer-CMRG", function() do.call(ou_paths, c(m, list(nPaths = 16, threads = 1))))
  one <- with_kinds("Mersenne-Twister", function() do.call(ou_euler, m))
  figure(sprintf("one thread of ou_paths() against an ou_euler() path, a draw, n = %d", n), 0.2, TRUE,
         function() pair(lanes, one) / 16, judged = pathwick:::core_lane_width() >= 8)
})

# (b)
local({
  mu <- c(1, -1, 0.5)
  A <- -diag(3) + 0.1
  B <- matrix(c(0.3, 0.1, 0, 0, 0.2, 0.1, 0.05, 0, 0.4), 3)
  steps <- 2e4 * scale
  job <- function(normals, rows = NULL) function() {
    set.seed(1)
    ou_paths(mu, A, B, dt = 0.01, nTimes = steps + 1, nPaths = 200, noise = "shared", method = "euler",
             threads = 1, normals = normals, rows = rows)
  }
  figure("normals = \"fast\" against Inversion in lanes, a path step, every row", 0.25, TRUE,
         function() pair(job("fast"), job(NULL), floored_seconds))
  figure("normals = \"fast\" against Inversion in lanes, a path step, last row", 0.25, TRUE,
         function() pair(job("fast", steps + 1), job(NULL, steps + 1)))
})

# (c)
local({
  threads <- min(8, pathwick:::available_cores())
  m <- list(mu = 0.5, A = matrix(-1.05), B = matrix(0.95), x0 = 0.2, h = 0.05, nTimes = 1e6 * scale + 1,
            noise = "per-component", nPaths = 32, threads = threads)
  every <- function() do.call(ou_paths, m)
  last <- function() do.call(ou_paths, c(m, list(rows = m$nTimes)))
  figure(sprintf("every row kept against the last row, n = 1, %d threads", threads), 1.15, TRUE,
         function() pair(every, last))
})

# (d)
local({
  simulate <- function() ou_paths(c(a = 1, b = -1), -diag(2), diag(2), h = 0.05, nTimes = 2001, nPaths = 1e4)
  png_file <- tempfile(fileext = ".png")
  drawn <- function(x) function() {
    grDevices::png(png_file, width = 1200, height = 800)
    on.exit(grDevices::dev.off())
    plot(x)
  }
  first_second <- function(action) function() {
    x <- simulate()
    first <- seconds(function() action(x))
    first / seconds(function() action(x))
  }
  figure("first summary() of a fresh 10^4 x 2001 x 2 result against the second", 1.5, TRUE,
         first_second(summary))
  figure("first plot() of a fresh 10^4 x 2001 x 2 result against the second", 1.5, TRUE,
         first_second(function(x) drawn(x)()))
})

# (e)
local({
  m <- modifyList(model(50, 2e6 / 50 + 1), list(noise = "shared", method = "exact"))
  figure("exact scheme, n = 50, against its draws alone", 1.2, TRUE,
         function() pair(function() do.call(ou_euler, m), function() rnorm((m$nTimes - 1) * 50)))
})

# (f)
cl <- parallel::makePSOCKcluster(2)
invisible(parallel::clusterEvalQ(cl, library(pathwick)))
local({
  m <- c(model(10, 4e4 * scale + 1), list(rows = 4e4 * scale + 1, nPaths = 16, threads = 1))
  serial <- function() do.call(ou_paths, m)
  workers <- function() do.call(ou_paths, c(m, list(cl = cl)))
  set.seed(3)
  a <- serial()
  set.seed(3)
  stopifnot(identical(a, workers()))
  figure("16 paths at n = 10, last row: serial against a 2-worker socket cluster", 1.8, FALSE,
         function() 1 / pair(workers, serial))
})

# (g)
for (t in c(2, 4, 8)[c(2, 4, 8) <= length(parallel::mcaffinity())]) local({
  t <- t
  paths <- 64
  set.seed(1)
  m <- c(model(1, 2e6 * scale + 1), list(rows = 2e6 * scale + 1, nPaths = paths))
  run <- function(threads, which = seq_len(paths)) {
    set.seed(7)
    x <- do.call(ou_paths, c(m, list(threads = threads, which = which)))
    array(as.vector(x), dim(x))
  }
  blocks <- split(seq_len(paths), rep(seq_len(t), each = paths / t))
  processes <- function() do.call(abind_paths, parallel::mclapply(blocks, function(b) run(1, b), mc.cores = t,
                                                                  mc.preschedule = FALSE))
  stopifnot(identical(run(t), processes()))
  figure(sprintf("%d threads against %d forked one-thread processes, speed-up, on %d cores", t, t, t),
         0.95, FALSE, function() {
           allowed <- parallel::mcaffinity()
           parallel::mcaffinity(quiet_cores(t))
           on.exit(parallel::mcaffinity(allowed))
           1 / pair(function() run(t), processes)
         })
})

only <- opt("only", "")  # a pattern: the figures whose names match it, for a trial
if (nzchar(only)) figures <- figures[grepl(only, names(figures))]
for (f in figures) f$run()  # one pair each before the timed ones
ratios <- matrix(NA_real_, length(figures), reps, dimnames = list(names(figures), NULL))
for (r in seq_len(reps)) for (k in sample(names(figures))) ratios[k, r] <- figures[[k]]$run()
parallel::stopCluster(cl)

measured <- apply(ratios, 1, median)
table <- data.frame(
  figure = names(figures), measured = round(measured, 3),
  target = vapply(figures, function(f) sprintf("%s %g", if (f$at_most) "<=" else ">=", f$target), ""),
  met = vapply(names(figures), function(k) {
    f <- figures[[k]]
    if (!f$judged) NA else if (f$at_most) measured[[k]] <= f$target else measured[[k]] >= f$target
  }, NA), row.names = NULL)
options(width = 160)
cat(sprintf("The package's speed targets; medians of %d pairs, interleaved%s\n", reps, if (quick) " (--quick)" else ""))
print(table, row.names = FALSE)
if (quick) print(round(ratios, 3))
if (!quick) record_table("targets", table, bench_command("bench/targets.R"))
