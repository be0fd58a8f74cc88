# Times one path (ou_euler(), and the compiled core alone) against the floor
# of its draws, at n = 1, 2, 5, 20, 100 with about 2 million draws a path,
# and reports the R heap each call allocates beyond its result; then the
# schemes against rnorm() of their draws; then ou_paths() on threads and on
# two workers.
# Run from the package root after installing pathwick:
#   bash bench/run.sh [options]      (installs first; or Rscript bench/bench.R)
# Options for one path: --single=FALSE skips it, --reps=K pairs per cell
# (default 21), --draws=D draws a path (default 2e6), --dims=1,2,5 the
# dimensions (default 1,2,5,20,100), --context=FALSE skips the literal and
# plain-R references.  For the schemes: --schemes=FALSE skips them,
# --sreps=K pairs (default 21), --sdims=2,10 the dimensions (default
# 2,10,50), draws a path as --draws.  For many paths: --parallel=FALSE skips
# them, --preps=K runs a cell (default 11), and --normals=FALSE,
# --threads=FALSE, --grid=FALSE skip their parts (below).  For fitting: --fitting=FALSE
# skips it, --freps=K pairs (default 11).  For summary() and plot():
# --results=FALSE skips them, --rreps=K runs a cell (default 7).  For a future
# plan against a cluster: --future=FALSE skips it, --ureps=K runs (default 11).
# Each table is also written to inst/bench/<name>.csv, with a row saying when,
# where and by what command in inst/bench/runs.csv (bench/record.R), which
# the performance vignette reads; --record=FALSE writes nothing.
suppressPackageStartupMessages({
  library(pathwick)
  library(bench)
})
opt <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), commandArgs(trailingOnly = TRUE), value = TRUE)
  if (length(hit)) type.convert(sub("^--[^=]*=", "", hit[1]), as.is = TRUE) else default
}
options(width = 160)  # each table on one line a row
source(file.path("bench", "record.R"))
command <- bench_command("bench/bench.R")
# Prints a table and records it for the performance vignette.
report <- function(name, table) {
  print(table, row.names = FALSE)
  record_table(name, table, command)
}
reps <- opt("reps", 21)
draws <- opt("draws", 2e6)
context <- opt("context", TRUE)
dims <- as.numeric(strsplit(as.character(opt("dims", "1,2,5,20,100")), ",")[[1]])


model <- function(n, nTimes) {
  set.seed(n)
  A <- -diag(n) + matrix(rnorm(n * n, sd = 0.1), n)
  list(mu = rnorm(n), A = A, B = diag(n) + matrix(rnorm(n * n, sd = 0.1), n),
       x0 = rnorm(n), h = 0.05, nTimes = nTimes, noise = "per-component")
}
schemes <- list(`Euler, per-component` = list(noise = "per-component", method = "euler"),
                `Euler, shared` = list(noise = "shared", method = "euler"),
                `exact` = list(noise = "shared", method = "exact"))
seconds <- function(f) {
  gc(FALSE)
  t0 <- bench::hires_time()
  f()
  as.numeric(bench::hires_time() - t0)
}
# Median over reps of the time ratio f / floor, the two timed back to back in
# alternating order so that drift in machine speed cancels pair by pair.
paired_ratio <- function(f, floor, reps) {
  ratios <- vapply(seq_len(reps), function(r) {
    if (r %% 2) { a <- seconds(f); b <- seconds(floor) } else { b <- seconds(floor); a <- seconds(f) }
    a / b
  }, numeric(1))
  median(ratios)
}
heap_beyond_result <- function(f) {
  bytes <- bench::mark(f(), iterations = 1, check = FALSE, filter_gc = FALSE)$mem_alloc
  as.numeric(bytes) - as.numeric(object.size(f()))
}

cat(sprintf("pathwick %s, %s, %s\n", packageVersion("pathwick"), R.version.string,
            Sys.info()[["machine"]]))
if (opt("single", TRUE)) {
  Sys.setenv(PKG_CPPFLAGS = paste0("-I", normalizePath("src")))  # reference.cpp's floor takes src/pages.cpp
  Rcpp::sourceCpp(file.path("bench", "reference.cpp"), cacheDir = tempfile("pathwick-bench"))
  source(file.path("tests", "testthat", "helper-oracle.R"))  # ou_oracle, the plain-R loop
  rows <- lapply(dims, function(n) {
    nTimes <- round(draws / n^2) + 1
    m <- model(n, nTimes)
    path <- function() do.call(ou_euler, m)
    # The compiled core alone, the same path: what ou_euler()'s R code adds
    # (checking the model, building the result, looking for an Euler path
    # that left the range of doubles) is the difference.
    core <- function() with(m, .Call(pathwick:::cOUEuler, mu, A, B, x0, h, nTimes))
    floor <- function() floor_draws(n, nTimes)
    floor_time <- median(vapply(seq_len(3), function(r) seconds(floor), numeric(1)))
    row <- data.frame(
      n = n, nTimes = nTimes, draws = (nTimes - 1) * n^2,
      floor_ns_per_draw = round(1e9 * floor_time / ((nTimes - 1) * n^2), 1),
      path_vs_floor = round(paired_ratio(path, floor, reps), 3),
      core_vs_floor = round(paired_ratio(core, floor, reps), 3),
      path_heap_kB = round(heap_beyond_result(path) / 1024, 1)
    )
    if (context) {
      literal <- function() with(m, literal_path(mu, A, B, x0, h, nTimes))
      # The plain-R loop runs a 1/50 of the draws; its ratio is per draw.
      short <- max(2, round((nTimes - 1) / 50) + 1)
      short_m <- modifyList(m, list(nTimes = short))
      r_loop <- function() do.call(ou_oracle, short_m)
      row$literal_vs_floor <- round(paired_ratio(literal, floor, max(3, reps %/% 3)), 2)
      row$literal_heap_MB <- round(heap_beyond_result(literal) / 2^20, 1)
      row$plain_R_vs_floor <- round(seconds(r_loop) / ((short - 1) * n^2) /
                                      (floor_time / ((nTimes - 1) * n^2)))
    }
    row
  })
  table <- do.call(rbind, rows)
  cat(sprintf("\nOne path against the floor of its draws; median of %d paired runs\n", reps))
  report("single", table)
}

# The schemes: a path of about `draws` draws against rnorm() of the same
# count, the draws alone, paired run by run; per step, and the cost of a call
# of one row, which draws nothing (for the exact method, the transition).
if (opt("schemes", TRUE)) {
  sreps <- opt("sreps", 21)
  sdims <- as.numeric(strsplit(as.character(opt("sdims", "2,10,50")), ",")[[1]])
  srows <- list()
  for (n in sdims) {
    for (name in names(schemes)) {
      perStep <- if (schemes[[name]]$noise == "per-component") n^2 else n
      m <- modifyList(model(n, round(draws / perStep) + 1), schemes[[name]])
      path <- function() do.call(ou_euler, m)
      alone <- function() rnorm((m$nTimes - 1) * perStep)
      steps <- m$nTimes - 1
      one_row <- function() do.call(ou_euler, modifyList(m, list(nTimes = 1)))
      per_step_ns <- function(f) round(1e9 * median(vapply(seq_len(3), function(r) seconds(f), numeric(1))) / steps)
      srows[[length(srows) + 1]] <- data.frame(
        n = n, scheme = name, draws_per_step = perStep, step_ns = per_step_ns(path),
        draws_alone_ns = per_step_ns(alone),
        vs_draws_alone = round(paired_ratio(path, alone, sreps), 3),
        call_us = round(1e6 * as.numeric(bench::mark(one_row(), min_iterations = 20, check = FALSE)$median), 1))
    }
  }
  cat(sprintf("\nThe schemes against rnorm() of their draws; median of %d paired runs\n", sreps))
  report("schemes", do.call(rbind, srows))
}

# Many paths.  Every time is the median of `preps` runs, the runs of the
# cells compared with each other interleaved, so that drift in machine speed
# touches them alike.  Every row is kept, as by default.
#  - normals (--normals=FALSE skips them): one thread's cost a draw, 16 paths
#    of 10^6 draws, against one ou_euler() path of 10^6 draws under
#    Mersenne-Twister with the same normal kind, n = 1, 2, 5, 20: Inversion
#    one path at a time (width 1) and side by side in the lanes as ou_paths()
#    draws them, and Box-Muller (one at a time always);
#  - threads (--threads=FALSE): 32 paths of 10^6 draws on 1, 2, 4, 8 threads
#    (as many as this process may use), n = 1, 2, 5, 20; the speed-up is
#    against 1 thread, and the time R's garbage collector takes in the call
#    on the most threads is shown beside it.  Then what the machine gives:
#    the same 32 paths, terminal rows only, as T forked processes of 32 / T
#    paths on one thread each, against one process of all 32;
#  - a grid of paths (--grid=FALSE): 1000 paths of 1000 steps at n = 2 and
#    10, each scheme, on 1, 2, 4, 8 threads;
#  - 10^5 paths of 10 steps at n = 1 against one path of the same draws;
#  - a 2-worker socket cluster, started beforehand, against this process on
#    one thread: 100 paths of 1000 steps, 16 paths of 10^6 draws at n = 5, and
#    16 paths of 4 10^6 draws at n = 10 keeping the last row (whole groups of
#    lanes a batch, one batch a worker).
if (opt("parallel", TRUE)) {
  preps <- opt("preps", 11)
  interleaved <- function(fs) {
    times <- matrix(NA_real_, length(fs), preps, dimnames = list(names(fs), NULL))
    for (r in seq_len(preps)) for (k in sample(names(fs))) times[k, r] <- seconds(fs[[k]])
    apply(times, 1, median)
  }
  threads <- c(1, 2, 4, 8)
  threads <- threads[threads <= pathwick:::available_cores()]
  with_kinds <- function(kind, normal.kind, f) {
    function() {
      old <- RNGkind()
      on.exit(RNGkind(old[1], old[2], old[3]))
      set.seed(1, kind = kind, normal.kind = normal.kind)
      f()
    }
  }

  if (opt("normals", TRUE)) {
    nrows <- list()
    for (n in c(1, 2, 5, 20)) {
      m <- model(n, round(1e6 / n^2) + 1)
      draws <- (m$nTimes - 1) * n^2
      engine <- with(m, pathwick:::engine_list(mu, A, B, x0, h, as.integer(nTimes), NULL, "per-component"))
      fs <- list(
        euler_inversion = with_kinds("Mersenne-Twister", "Inversion", function() do.call(ou_euler, m)),
        euler_box_muller = with_kinds("Mersenne-Twister", "Box-Muller", function() do.call(ou_euler, m)),
        inversion_width_1 = with_kinds("L'Ecuyer-CMRG", "Inversion",
                                       function() pathwick:::core_paths_at_width(engine, 1L, 1:16, 1L, 1L)),
        inversion = with_kinds("L'Ecuyer-CMRG", "Inversion",
                               function() do.call(ou_paths, c(m, list(nPaths = 16, threads = 1)))),
        box_muller = with_kinds("L'Ecuyer-CMRG", "Box-Muller",
                                function() do.call(ou_paths, c(m, list(nPaths = 16, threads = 1)))))
      med <- interleaved(fs)
      ns <- 1e9 * med / (draws * c(1, 1, 16, 16, 16))
      nrows[[length(nrows) + 1]] <- data.frame(
        n = n, ou_euler_inversion_ns = round(ns[["euler_inversion"]], 1),
        width_1_ns = round(ns[["inversion_width_1"]], 1),
        width_1_ratio = round(ns[["inversion_width_1"]] / ns[["euler_inversion"]], 2),
        lanes_ns = round(ns[["inversion"]], 1), lanes_ratio = round(ns[["inversion"]] / ns[["euler_inversion"]], 2),
        ou_euler_box_muller_ns = round(ns[["euler_box_muller"]], 1), box_muller_ns = round(ns[["box_muller"]], 1),
        box_muller_ratio = round(ns[["box_muller"]] / ns[["euler_box_muller"]], 2))
    }
    cat(sprintf(paste("\nOne thread, 16 paths of 10^6 draws, ns a draw, against one ou_euler() path of 10^6 draws",
                      "under Mersenne-Twister (ratio); lanes of width %d; median of %d runs\n"),
                max(.Call(pathwick:::cOULanes)$widths), preps))
    report("normals", do.call(rbind, nrows))
  }

  if (opt("threads", TRUE)) {
    trows <- list()
    for (n in c(1, 2, 5, 20)) {
      m <- model(n, round(1e6 / n^2) + 1)
      fs <- lapply(threads, function(t) function() do.call(ou_paths, c(m, list(nPaths = 32, threads = t))))
      names(fs) <- threads
      med <- interleaved(fs)
      forked <- lapply(threads, function(t) function() {
        parallel::mclapply(seq_len(t), function(i) do.call(ou_paths, c(m, list(nPaths = 32 / t, threads = 1, times = m$nTimes))),
                           mc.cores = t)
      })
      names(forked) <- threads
      machine <- interleaved(forked)
      # R's own garbage collection, which R may run when it allocates the
      # result: in the time of every call, and beyond the threads' reach.
      gc_s <- median(vapply(1:3, function(r) {
        gc(FALSE)
        before <- gc.time()[3]
        fs[[length(fs)]]()
        gc.time()[3] - before
      }, 0))
      trows[[length(trows) + 1]] <- data.frame(
        n = n, one_thread_s = round(med[["1"]], 3), most_threads_s = round(med[[length(med)]], 3),
        gc_in_call_s = round(gc_s, 3),
        t(setNames(round(med[["1"]] / med[as.character(threads)], 2), paste0("speed_up_", threads))),
        t(setNames(round(machine[["1"]] / machine[as.character(threads)], 2), paste0("forked_", threads))))
    }
    cat(sprintf("\n32 paths of 10^6 draws on T threads, and as T forked processes; median of %d runs\n", preps))
    report("threads", do.call(rbind, trows))
  }

  if (opt("grid", TRUE)) {
    grows <- list()
    for (n in c(2, 10)) {
      for (name in names(schemes)) {
        m <- modifyList(model(n, 1001), schemes[[name]])
        fs <- lapply(threads, function(t) function() do.call(ou_paths, c(m, list(nPaths = 1000, threads = t))))
        names(fs) <- threads
        med <- interleaved(fs)
        grows[[length(grows) + 1]] <- data.frame(
          n = n, scheme = name, one_thread_s = round(med[["1"]], 4),
          t(setNames(round(med[["1"]] / med[as.character(threads)], 2), paste0("speed_up_", threads))))
      }
    }
    cat(sprintf("\n1000 paths of 1000 steps on T threads; median of %d runs\n", preps))
    report("grid", do.call(rbind, grows))
  }

  tiny <- interleaved(list(
    tiny = function() ou_paths(0, matrix(-1), matrix(1), h = 0.05, nTimes = 10, nPaths = 1e5, threads = 1),
    one = function() ou_paths(0, matrix(-1), matrix(1), h = 0.05, nTimes = 9e5 + 1, nPaths = 1, threads = 1)))
  cat("\n10^5 paths of 10 steps at n = 1 against one path of the same draws, one thread\n")
  report("short-paths", data.frame(short_paths_s = round(tiny[["tiny"]], 3), one_path_s = round(tiny[["one"]], 3),
                                   ratio = round(tiny[["tiny"]] / tiny[["one"]], 2)))

  cl <- parallel::makePSOCKcluster(2)
  invisible(parallel::clusterEvalQ(cl, library(pathwick)))
  crows <- list()
  for (case in list(list(label = "100 paths of 1000 steps, n = 1", m = model(1, 1000), paths = 100),
                    list(label = "16 paths of 10^6 draws, n = 5", m = model(5, 40001), paths = 16),
                    list(label = "16 paths of 4 10^6 draws, n = 10, last row", m = c(model(10, 40001), rows = 40001),
                         paths = 16))) {
    serial <- function() do.call(ou_paths, c(case$m, list(nPaths = case$paths, threads = 1)))
    workers <- function() do.call(ou_paths, c(case$m, list(nPaths = case$paths, threads = 1, cl = cl)))
    workers()
    med <- interleaved(list(serial = serial, workers = workers))
    crows[[length(crows) + 1]] <- data.frame(paths = case$label, serial_s = round(med[["serial"]], 3),
                                             workers_s = round(med[["workers"]], 3),
                                             difference_s = round(med[["workers"]] - med[["serial"]], 3))
  }
  parallel::stopCluster(cl)
  cat(sprintf("\nA 2-worker socket cluster, one thread a worker, against one thread here; median of %d runs\n", preps))
  report("cluster", do.call(rbind, crows))
}

# The likelihood against simulating the same observations by the exact
# method (both one call, one core, the transition included), and the time
# of ou_fit() on 10^4 and 10^6 observations at n = 3.
if (opt("fitting", TRUE)) {
  freps <- opt("freps", 11)
  fit_model <- function(n) {
    set.seed(100 + n)
    list(mu = rnorm(n), A = -diag(n) + matrix(rnorm(n * n, sd = 0.1), n),
         B = diag(n) + lower.tri(diag(n)) * 0.3)
  }
  N <- 1e6
  lrows <- lapply(c(1, 2, 3, 10), function(n) {
    m <- fit_model(n)
    simulate_N <- function() ou_euler(m$mu, m$A, m$B, h = 0.1, nTimes = N, noise = "shared", method = "exact")
    x <- simulate_N()
    loglik <- function() ou_loglik(x, m$mu, m$A, m$B, noise = "shared")
    data.frame(n = n, observations = N,
               loglik_ns_per_obs = round(1e9 * median(vapply(1:3, function(r) seconds(loglik), 0)) / N, 1),
               simulate_ns_per_step = round(1e9 * median(vapply(1:3, function(r) seconds(simulate_N), 0)) / N, 1),
               loglik_vs_simulate = round(paired_ratio(loglik, simulate_N, freps), 3))
  })
  cat(sprintf("\nou_loglik() of 10^6 observations against simulating them (exact method, shared noise); ratio: median of %d pairs\n", freps))
  report("loglik", do.call(rbind, lrows))

  m <- fit_model(3)
  set.seed(3)
  regular <- ou_euler(m$mu, m$A, m$B, h = 0.1, nTimes = 10001, noise = "shared", method = "exact")
  kept <- sort(c(1, sample(2:50000, 10000)))
  unequal <- ou_euler(m$mu, m$A, m$B, h = 0.1, nTimes = 50000, times = kept, noise = "shared", method = "exact")
  long <- ou_euler(m$mu, m$A, m$B, h = 0.1, nTimes = 1e6, noise = "shared", method = "exact")
  cases <- list(list("equal intervals, shared noise (closed form)", regular, "shared"),
                list("equal intervals, per-component noise (numerical)", regular, "per-component"),
                list("unequal intervals, shared noise (numerical)", unequal, "shared"),
                list("equal intervals, shared noise (closed form)", long, "shared"),
                list("equal intervals, per-component noise (numerical)", long, "per-component"))
  frows <- lapply(cases, function(case) {
    fit <- ou_fit(case[[2]], noise = case[[3]])
    data.frame(case = case[[1]], observations = nrow(case[[2]]), distinct_intervals = fit$intervals,
               seconds = round(median(vapply(1:5, function(r) seconds(function() ou_fit(case[[2]], noise = case[[3]])), 0)), 3))
  })
  cat("\nou_fit() of 10^4 (and 10^6) observations at n = 3, estimates and standard errors, one core; median of 5 runs\n")
  report("fit", do.call(rbind, frows))
}

# summary() and plot() of 10^4 paths x 2001 times x 2 against simulating the
# same paths with ou_paths() on its default threads, and the first summary()
# of a fresh result; plot() draws to a PNG file.  Medians of `rreps` runs, the three interleaved.
if (opt("results", TRUE)) {
  rreps <- opt("rreps", 7)
  simulate <- function() ou_paths(c(a = 1, b = -1), -diag(2), diag(2), h = 0.05, nTimes = 2001, nPaths = 1e4)
  x <- simulate()
  png_file <- tempfile(fileext = ".png")
  fs <- list(simulate = simulate, summary = function() summary(x),
             plot = function() {
               grDevices::png(png_file, width = 1200, height = 800)
               on.exit(grDevices::dev.off())
               plot(x)
             })
  times <- matrix(NA_real_, 3, rreps, dimnames = list(names(fs), NULL))
  for (r in seq_len(rreps)) for (k in sample(names(fs))) times[k, r] <- seconds(fs[[k]])
  med <- apply(times, 1, median)
  # The first summary() of each fresh result, which once copied the array.
  first <- median(vapply(seq_len(rreps), function(r) {
    fresh <- simulate()
    seconds(function() summary(fresh))
  }, 0))
  cat(sprintf("\nsummary() and plot() of 10^4 paths x 2001 times x 2, against simulating them on %d threads; median of %d runs\n",
              pathwick:::default_threads(), rreps))
  report("results", data.frame(threads = pathwick:::default_threads(), simulate_s = round(med[["simulate"]], 3),
                                summary_s = round(med[["summary"]], 3), first_summary_s = round(first, 3),
                                plot_s = round(med[["plot"]], 3),
                                summary_vs_simulate = round(med[["summary"]] / med[["simulate"]], 2),
                                plot_vs_simulate = round(med[["plot"]] / med[["simulate"]], 2)))
}

# 100 paths of 1000 steps at n = 1, one thread a worker: serially, on a
# 2-worker future plan (multisession) and on a 2-worker socket cluster, both
# started beforehand.  Medians of `ureps` runs, interleaved.
if (opt("future", TRUE) && requireNamespace("future", quietly = TRUE)) {
  ureps <- opt("ureps", 11)
  paths <- function(...) ou_paths(0, -1, 1, dt = 0.01, nTimes = 1001, nPaths = 100, threads = 1,
                                  noise = "per-component", method = "euler", ...)
  old <- future::plan(future::multisession, workers = 2)
  cl <- parallel::makePSOCKcluster(2)
  fs <- list(serial = function() paths(), future = function() paths(cl = "future"), cluster = function() paths(cl = cl))
  same <- lapply(fs, function(f) { set.seed(1); f() })
  stopifnot(identical(same$future, same$serial), identical(same$cluster, same$serial))
  times <- matrix(NA_real_, 3, ureps, dimnames = list(names(fs), NULL))
  for (r in seq_len(ureps)) for (k in sample(names(fs))) times[k, r] <- seconds(fs[[k]])
  parallel::stopCluster(cl)
  future::plan(old)
  med <- apply(times, 1, median)
  cat(sprintf("\n100 paths of 1000 steps, n = 1: serially, on a 2-worker multisession plan and a 2-worker socket cluster; median of %d runs\n",
              ureps))
  report("future", data.frame(serial_s = round(med[["serial"]], 3), future_s = round(med[["future"]], 3),
                               cluster_s = round(med[["cluster"]], 3),
                               future_above_serial_s = round(med[["future"]] - med[["serial"]], 3)))
}
