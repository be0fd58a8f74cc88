# The compiled entry points through R/core.R, on engine models built here:
# irregular grids against the plain-R step, what a path needs, progress by
# work, and R code run during a path, which must not change it.

# A model of n components on nTimes rows with K sets of matrices, each step
# on a set drawn at random.
irregular_model <- function(n, nTimes, K, noise, rows = NULL, seed = n) {
  set.seed(seed)
  list(mu = rnorm(n), A = array(rnorm(n * n * K) / n - c(diag(n)), c(n, n, K)),
       B = array(rnorm(n * n * K), c(n, n, K)), x0 = rnorm(n), noise_scale = 0.8, drift_scale = 0.3,
       nTimes = as.integer(nTimes), rows = rows, noise = noise, steps = sample.int(K, nTimes - 1, replace = TRUE))
}

# x without the oracle's counts.
plain <- function(x) {
  attributes(x) <- list(dim = dim(x))
  x
}

test_that("a path on an irregular grid is the plain-R step on each step's matrices, one path or many", {
  local_rng_kind()
  cases <- expand.grid(n = c(1:9, 17), noise = c("shared", "per-component"), stringsAsFactors = FALSE)
  kinds <- c("Inversion", "Box-Muller", "Kinderman-Ramage")
  for (r in seq_len(nrow(cases))) {
    kind <- kinds[r %% 3 + 1]
    suppressWarnings(RNGkind("Mersenne-Twister", kind))
    rows <- if (r %% 2) NULL else c(2L, 5L, 8L)
    m <- irregular_model(cases$n[r], 9, 3, cases$noise[r], rows, seed = r)
    label <- sprintf("n = %d, %s noise, %s", cases$n[r], cases$noise[r], kind)
    want <- seeded(r, function() engine_oracle(m))
    expect_identical(seeded(r, function() core_path(m)), list(value = plain(want$value), seed = want$seed),
                     label = label)
    needs <- core_needs(m)
    expect_identical(needs, list(rows = max(rows %||% 9L), draws = attr(want$value, "draws"),
                                 work = attr(want$value, "draws") + attr(want$value, "pairs")), label = label)
    # Many paths: path p is the step on stream p, on one thread or two.
    streams <- lapply(seq_len(3), function(p) core_stream_seeds(r, p)[, 1])
    oracle_paths <- simplify2array(lapply(streams, function(s) plain(on_stream(s, function() engine_oracle(m)))))
    for (threads in 1:2)
      expect_identical(core_paths(m, r, 1:3, threads), oracle_paths, label = sprintf("%s, %d threads", label, threads))
    suppressWarnings(RNGkind("Mersenne-Twister", "Inversion"))
  }
})

test_that("R code run from a progress report changes no path, whatever it does to the generator", {
  local_rng_kind()
  calls <- 0
  # Draws, reseeds and changes the kind, as R code in a report might.
  meddling <- function(done) {
    calls <<- calls + 1
    runif(3)
    set.seed(99, kind = "Wichmann-Hill")
  }
  drawing <- function(done) {
    calls <<- calls + 1
    runif(3)
  }
  # About 4 polls' worth of work in a path (two components, per-component
  # noise: 8 units a step), and four paths.
  m <- engine_list(c(0, 1), -diag(2), diag(2), c(1, 2), 0.01, 5e5L, c(1L, 5e5L), "per-component")
  cases <- list(
    list(kind = "Inversion", progress = meddling),
    list(kind = "Kinderman-Ramage", progress = meddling),
    # A pending half of a Box-Muller pair is out of .Random.seed's reach:
    # runif() leaves it alone.
    list(kind = "Box-Muller", progress = drawing)
  )
  for (case in cases) {
    RNGkind("Mersenne-Twister", case$kind)
    calls <- 0
    expect_identical(seeded(3, function() core_path(m, case$progress)), seeded(3, function() core_path(m)),
                     label = paste("one path,", case$kind))
    expect_gt(calls, 0)
    calls <- 0
    expect_identical(seeded(3, function() core_paths(m, 5L, 1:4, 2L, case$progress)),
                     seeded(3, function() core_paths(m, 5L, 1:4, 2L)), label = paste("many paths,", case$kind))
    expect_gt(calls, 0)
  }
})

test_that("progress is reported in work, within a row of a large n", {
  # Shared noise at n = 2000: a row is 2000 draws and 4 million pairs.
  n <- 2000
  m <- engine_list(numeric(n), -diag(n), diag(n), numeric(n), 0.01, 3L, 3L, "shared")
  seen <- numeric()
  core_path(m, function(done) seen <<- c(seen, done))
  total <- core_needs(m)$work
  expect_identical(total, 2 * (n + n^2))
  expect_lt(seen[1], total / 2)
  expect_gte(length(seen), 4)
  expect_false(is.unsorted(seen))
  expect_lte(max(seen), total)
})
