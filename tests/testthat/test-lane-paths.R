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

# One path's row of shared noise runs its components in blocks of wide
# vectors (8 with AVX-512F, 4 with AVX2), the rest in the engine's bands;
# paths in lanes step the rows in the order of their noise's extent and
# leave out the zeros past it: dimensions about the blocks' sizes (a block
# of 4 vectors, fewer, and the bands' remainder), m noises apart from n, B
# dense, a factor's rows (lower triangular, rows shuffled, a row of zeros
# and -0s among them) and diagonal, each component width this machine runs
# against the recursion, one path at a time (width 1) and in lanes, on 1
# and 3 threads.
test_that("one path's components side by side are the recursion, at every component width", {
  local_rng_kind()
  RNGkind("L'Ecuyer-CMRG", "Inversion")
  set.seed(77)
  cases <- data.frame(n = c(5, 7, 9, 12, 17, 33, 40, 50, 9, 21, 9, 13, 50, 6, 10),
                      noises = c(NA, NA, NA, NA, NA, NA, NA, NA, 4, 30, NA, NA, NA, 9, 7),
                      sets = c(1, 2, 1, 1, 2, 1, 1, 2, 2, 1, 2, 1, 1, 1, 2),
                      B = c(rep("dense", 10), "factor", "diagonal", "factor", "factor", "factor"))
  shape <- function(B, how) {
    if (how == "diagonal") return(B * (row(B) == col(B)))
    B[col(B) > row(B)] <- 0
    B <- B[sample.int(nrow(B)), , drop = FALSE]
    B[2, ] <- -0
    B[nrow(B), ncol(B)] <- -0
    B
  }
  component_widths <- c(2L, 4L, 8L)[c(2L, 4L, 8L) <= max(2L, core_lane_width())]
  for (r in seq_len(nrow(cases))) {
    n <- cases$n[r]
    noises <- if (is.na(cases$noises[r])) n else cases$noises[r]
    sets <- cases$sets[r]
    nTimes <- 5L
    B <- array(rnorm(n * noises * sets), c(n, noises, sets))
    if (cases$B[r] != "dense") for (i in seq_len(sets)) B[, , i] <- shape(B[, , i], cases$B[r])
    m <- list(mu = rnorm(n), A = array(rnorm(n * n * sets, sd = 0.3), c(n, n, sets)), B = B, x0 = rnorm(n),
              noise_scale = 0.3,
              drift_scale = 0.09, nTimes = nTimes, rows = NULL, noise = "shared",
              noises = if (noises != n) noises, steps = if (sets > 1) sample.int(sets, nTimes - 1, replace = TRUE))
    which <- 1:5
    streams <- core_stream_seeds(seed = 9, which = which)
    want <- simplify2array(lapply(seq_along(which), function(p) on_stream(streams[, p], function() engine_oracle(m))),
                           higher = TRUE)
    attributes(want) <- list(dim = c(nTimes, n, length(which)))
    for (cw in component_widths) {
      m$component_width <- cw
      for (width in unique(c(1L, core_lane_width()))) {
        for (threads in c(1L, 3L)) {
          got <- core_paths_at_width(m, seed = 9, which = which, threads = threads, width = width)
          expect_identical(got, want, label = sprintf("n = %d, m = %d, B %s, component width %d, width %d, %d threads",
                                                      n, noises, cases$B[r], cw, width, threads))
        }
      }
    }
  }
})

# The exact method at dimensions about the blocks' sizes: its paths the same
# at every lanes' width and component width, on 1 and 3 threads, and the
# one path of ou_path() the first of them.
test_that("exact paths are the same at every width and component width", {
  local_rng_kind()
  RNGkind("L'Ecuyer-CMRG", "Inversion")
  component_widths <- c(2L, 4L, 8L)[c(2L, 4L, 8L) <= max(2L, core_lane_width())]
  for (n in c(7, 9, 50)) {
    set.seed(n)
    A <- -diag(n) + matrix(rnorm(n * n, sd = 0.1), n)
    B <- diag(n) + matrix(rnorm(n * n, sd = 0.1), n)
    mu <- rnorm(n)
    set.seed(3)
    seed <- stream_seed()
    set.seed(3)
    first <- ou_path(mu, A, B, dt = 0.1, nTimes = 6, method = "exact", noise = "shared")
    m <- engine_model(check_model(mu, A, B, mu, dt = 0.1, nTimes = 6, noise = "shared", method = "exact",
                                  call = quote(f()), paths = 9))
    want <- NULL
    for (cw in component_widths) {
      m$component_width <- cw
      for (width in .Call(cOULanes)$widths) {
        for (threads in c(1L, 3L)) {
          got <- core_paths_at_width(m, seed = seed, which = 1:9, threads = threads, width = width)
          label <- sprintf("n = %d, component width %d, width %d, %d threads", n, cw, width, threads)
          if (is.null(want)) want <- got else expect_identical(got, want, label = label)
        }
      }
    }
    expect_identical(as.vector(unclass(first)), as.vector(want[, , 1]), label = sprintf("ou_path(), n = %d", n))
  }
})

# The tests' component width is refused tersely when it is not one the
# engine has, or is wider than this machine runs.
test_that("the engine refuses a component width it cannot run", {
  m <- list(mu = c(0, 0), A = -diag(2), B = diag(2), x0 = c(1, 1), noise_scale = 0.1, drift_scale = 0.01,
            nTimes = 3L, rows = NULL, noise = "shared")
  widths <- list(3L, 16L, 4, c(2L, 4L), NA_integer_)
  if (core_lane_width() < 8) widths <- c(widths, list(8L))
  for (w in widths)
    expect_refusal(core_paths(utils::modifyList(m, list(component_width = w)), seed = 1L, which = 1L, threads = 1L),
                   "component_width", info = deparse(w))
})

# Two groups of eight side by side in one call, where the rows are short
# (a fixed dimension) and the pairs of groups leave no thread idle: second
# groups full and with spare lanes, a pair and a group after it, path
# numbers with gaps, a start a path and a drawn one, kept rows, both
# noises, a dimension beyond the fixed ones (one group a call), on 1 to 3
# threads; each path against the recursion on its own stream, and the
# progress the work of every path.
test_that("two groups side by side are the recursion on each path's stream", {
  local_rng_kind()
  RNGkind("L'Ecuyer-CMRG", "Inversion")
  cases <- expand.grid(n = c(1, 2, 5, 8, 9), which = 1:6, stringsAsFactors = FALSE)
  counts <- list(1:16, 1:9, 1:13, c(1:12, 30:34), 1:33, c(3:20, 41:62))
  for (r in seq_len(nrow(cases))) {
    n <- cases$n[r]
    which <- as.integer(counts[[cases$which[r]]])
    start <- c("x0", "columns", "drawn")[1 + r %% 3]
    set.seed(r)
    nTimes <- 40L
    m <- list(mu = rnorm(n), A = -diag(n) + matrix(rnorm(n * n, sd = 0.2), n), B = matrix(rnorm(n * n), n),
              x0 = if (start == "columns") matrix(rnorm(n * max(which)), n) else rnorm(n),
              noise_scale = 0.3, drift_scale = 0.09, nTimes = nTimes,
              rows = if (r %% 2) c(1L, 17L, 40L), noise = c("per-component", "shared")[1 + r %% 2],
              steps = NULL, noises = n, start_factor = if (start == "drawn") matrix(rnorm(n * n), n))
    streams <- core_stream_seeds(seed = r, which = which)
    want <- simplify2array(lapply(seq_along(which), function(p) {
      on_stream(streams[, p], function() engine_oracle(m, path = which[p]))
    }), higher = TRUE)
    attributes(want) <- list(dim = c(length(m$rows %||% seq_len(nTimes)), n, length(which)))
    for (threads in 1:3) {
      seen <- 0
      got <- core_paths_at_width(m, seed = r, which = which, threads = threads, width = core_lane_width(),
                                 progress = function(done) seen <<- done)
      label <- sprintf("n = %d, %s, %s, %d paths, %d threads", n, m$noise, start, length(which), threads)
      expect_identical(got, want, label = label)
      expect_identical(seen, length(which) * core_needs(m)$work, label = label)
    }
  }
})
