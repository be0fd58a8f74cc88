# The engine on the lanes: paths forced side by side at each width (width 1,
# one at a time, the scalar engine) against the engine's recursion in plain
# R on each path's own stream.  The cases take every dimension the engine
# treats apart (fixed up to 8, a run-time one beyond), both noises, kept rows
# (row 1 among them or not), irregular grids, groups left part empty at the
# end, path numbers with gaps (streams reached by a jump), several threads
# and many seeds; the last progress report is the work of every path, spare
# lanes not counted.
test_that("paths side by side are the recursion on each path's stream, at every width", {
  local_rng_kind()
  RNGkind("L'Ecuyer-CMRG", "Inversion")
  set.seed(2024)
  seeds <- c(0, -1, 2^31 - 1, floor(runif(17, -.Machine$integer.max, .Machine$integer.max)))
  dims <- rep(c(1:9, 17), each = 2)
  paths <- list(1:3, 1:4, 1:5, c(2, 3, 8, 9, 10, 20, 21), 1:9, 1:10, c(7, 5, 6), 1:13, 4, c(1, 2^20))
  for (r in seq_along(dims)) {
    n <- dims[r]
    nTimes <- 6L
    sets <- 1 + r %% 3
    rows <- list(NULL, c(1L, 4L), c(2L, 5L, 6L), 6L)[[1 + r %% 4]]
    m <- list(mu = rnorm(n), A = array(rnorm(n * n * sets, sd = 0.5), c(n, n, sets)),
              B = array(rnorm(n * n * sets), c(n, n, sets)), x0 = rnorm(n), noise_scale = 0.3, drift_scale = 0.09,
              nTimes = nTimes, rows = rows, noise = c("per-component", "shared")[1 + r %% 2],
              steps = if (sets > 1) sample.int(sets, nTimes - 1, replace = TRUE))
    which <- as.integer(paths[[1 + r %% length(paths)]])
    threads <- 1L + r %% 3L
    streams <- core_stream_seeds(seed = seeds[r], which = which)
    want <- simplify2array(lapply(seq_along(which), function(p) on_stream(streams[, p], function() engine_oracle(m))),
                           higher = TRUE)
    attributes(want) <- list(dim = c(length(rows %||% seq_len(nTimes)), n, length(which)))
    for (width in .Call(cOULanes)$widths) {
      seen <- 0
      got <- core_paths_at_width(m, seed = seeds[r], which = which, threads = threads, width = width,
                                 progress = function(done) seen <<- done)
      label <- sprintf("n = %d, %s, %d paths, width %d", n, m$noise, length(which), width)
      expect_identical(got, want, label = label)
      expect_identical(seen, length(which) * core_needs(m)$work, label = label)
    }
  }
})
