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
without_counts <- function(x) {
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
    expect_identical(seeded(r, function() core_path(m)), list(value = without_counts(want$value), seed = want$seed),
                     label = label)
    needs <- core_needs(m)
    expect_identical(needs, list(rows = max(rows %||% 9L), draws = attr(want$value, "draws"),
                                 work = attr(want$value, "draws") + attr(want$value, "pairs")), label = label)
    # Many paths: path p is the step on stream p, on one thread or two.
    streams <- lapply(seq_len(3), function(p) core_stream_seeds(seed = r, which = p)[, 1])
    oracle_paths <- simplify2array(lapply(streams, function(s) without_counts(on_stream(s, function() engine_oracle(m)))))
    for (threads in 1:2)
      expect_identical(core_paths(m, seed = r, which = 1:3, threads = threads), oracle_paths,
                       label = sprintf("%s, %d threads", label, threads))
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
  m <- engine_list(mu = c(0, 1), A = -diag(2), B = diag(2), x0 = c(1, 2), noise_scale = 0.01, nTimes = 5e5L, rows = c(1L, 5e5L),
                   noise = "per-component")
  cases <- list(
    list(kind = "Inversion", progress = meddling),
    list(kind = "Kinderman-Ramage", progress = meddling),
    # A pending half of a Box-Muller pair is out of .Random.seed's reach:
    # runif() leaves it alone.
    list(kind = "Box-Muller", progress = drawing)
  )
  for (case in sized(quick = cases[1], full = cases)) {
    RNGkind("Mersenne-Twister", case$kind)
    calls <- 0
    expect_identical(seeded(3, function() core_path(m, case$progress)), seeded(3, function() core_path(m)),
                     label = paste("one path,", case$kind))
    expect_gt(calls, 0)
    calls <- 0
    paths <- function(...) seeded(3, function() core_paths(m, seed = 5L, which = 1:4, threads = 2L, ...))
    expect_identical(paths(progress = case$progress), paths(), label = paste("many paths,", case$kind))
    expect_gt(calls, 0)
  }
})

test_that("progress is reported in work, within a row of a large n", {
  # Shared noise at n = 2000: a row is 2000 draws and 4 million pairs.
  n <- 2000
  m <- engine_list(mu = numeric(n), A = -diag(n), B = diag(n), x0 = numeric(n), noise_scale = 0.01, nTimes = 3L, rows = 3L,
                   noise = "shared")
  seen <- numeric()
  core_path(m, function(done) seen <<- c(seen, done))
  total <- core_needs(m)$work
  expect_identical(total, 2 * (n + n^2))
  expect_lt(seen[1], total / 2)
  expect_gte(length(seen), 4)
  expect_false(is.unsorted(seen))
  expect_lte(max(seen), total)
})

test_that("every wrapper of the compiled code relays its refusal once, from the caller's call", {
  call <- quote(users_call(x))
  x <- matrix(rnorm(6), 3)
  I <- diag(2)
  singular <- list(C = list(argument = "B", message = "'B': the step's covariance is singular"))
  cases <- list(
    list(quote(core_needs(1, call)), "model"),
    list(quote(core_path(1, NULL, call)), "model"),
    list(quote(core_paths(1, 1L, 1L, 1L, call = call)), "model"),
    list(quote(core_paths_at_width(1, 1L, 1L, 1L, 1L, call = call)), "model"),
    list(quote(core_stream_seeds(NA_integer_, 1, call)), "seed"),
    list(quote(core_stream_normals(1L, 1, -1L, "Inversion", call)), "count"),
    list(quote(core_transitions(1, I, 1, call)), "A"),
    list(quote(core_loglik(1:6, c(0L, 1L, 1L), c(0, 0), I, I, 1L, call)), "x"),
    list(quote(core_loglik(x, c(0L, 1L, 1L), c(0, 0), I, -I, 1L, call, restate = singular)), "B",
         "'B': the step's covariance is singular"),
    list(quote(core_loglik(x, c(0L, 1L, 1L), c(0, 0), I, I, 0L, call, restate = singular)), "threads"),
    list(quote(core_step_moments(x, c(0L, 1L, 1L), 0L, c(0, 0), call)), "intervals"),
    list(quote(core_loglik_moments(double(16), c(0, 0), c(0, 0), I, I, call)), "moments"),
    list(quote(core_summary(matrix(0, 3, 2), 1L, 1L, 0.5, FALSE, 1L, call)), "x")
  )
  for (case in cases) {
    seen <- 0
    e <- tryCatch(withCallingHandlers(eval(case[[1]]),
                                      pathwick_error = function(e) seen <<- seen + 1),
                  error = identity)
    label <- deparse(case[[1]])
    expect_s3_class(e, "pathwick_error")
    expect_identical(e$argument, case[[2]], label = label)
    expect_identical(conditionCall(e), call, label = label)
    expect_identical(seen, 1, label = label)
    if (length(case) > 2) expect_identical(conditionMessage(e), case[[3]], label = label)
  }
})

test_that("ou_loglik() refuses a step covariance singular to working precision naming B, from the user's call", {
  x <- matrix(rnorm(10), 5)
  e <- expect_refusal(ou_loglik(x, c(0, 0), -diag(2), diag(c(1, 1e-160)), noise = "per-component", dt = 1e-10),
                      "B", "'B': the noise's covariance over an interval is singular to working precision")
  expect_identical(conditionCall(e)[[1]], quote(ou_loglik))
})

test_that("one path's shared rows under Inversion are norm_rand()'s draws on each of R's uniform kinds", {
  local_rng_kind()
  # The rows of n or m draws (B n x m) drawn in bulk, the quantiles in the
  # lanes; rows of fewer than four draws one at a time; a drawn start's n
  # draws one at a time; and other normal kinds by norm_rand().
  uniforms <- c("Wichmann-Hill", "Marsaglia-Multicarry", "Super-Duper", "Mersenne-Twister", "Knuth-TAOCP",
                "Knuth-TAOCP-2002", "L'Ecuyer-CMRG")
  shapes <- list(c(n = 3, m = 3), c(n = 4, m = 4), c(n = 13, m = 13), c(n = 50, m = 50), c(n = 6, m = 2),
                 c(n = 5, m = 11))
  for (u in seq_along(uniforms)) for (s in seq_along(shapes)) {
    n <- shapes[[s]][["n"]]
    noises <- shapes[[s]][["m"]]
    normal <- if ((u + s) %% 4 == 0) "Kinderman-Ramage" else "Inversion"
    suppressWarnings(RNGkind(uniforms[u], normal))
    set.seed(u * 10 + s)
    m <- engine_list(mu = rnorm(n), A = matrix(rnorm(n * n) / n, n) - diag(n), B = matrix(rnorm(n * noises), n),
                     x0 = rnorm(n), noise_scale = 0.7, nTimes = 40L, rows = if (s %% 2) 40L, noise = "shared")
    if (u %% 3 == 0) m$start_factor <- diag(0.5, n)
    label <- sprintf("%s, %s, n = %d, m = %d", uniforms[u], normal, n, noises)
    want <- seeded(u, function() engine_oracle(m))
    expect_identical(seeded(u, function() core_path(m)), list(value = without_counts(want$value), seed = want$seed),
                     label = label)
  }
})

test_that("R code run from a progress report between shared rows drawn in bulk changes no path", {
  local_rng_kind()
  RNGkind("Mersenne-Twister", "Inversion")
  calls <- 0
  meddling <- function(done) {
    calls <<- calls + 1
    runif(3)
    set.seed(99, kind = "Wichmann-Hill", normal.kind = "Box-Muller")
  }
  # Twelve components of shared noise, polled within each row; a few polls.
  n <- 12
  m <- engine_list(mu = numeric(n), A = -diag(n), B = diag(n) + 0.1, x0 = numeric(n), noise_scale = 0.1,
                   nTimes = 2e4L, rows = c(1L, 2e4L), noise = "shared")
  short <- replace(m, c("nTimes", "rows"), list(300L, NULL))
  want <- seeded(4, function() engine_oracle(short))
  expect_identical(seeded(4, function() core_path(short)), list(value = without_counts(want$value), seed = want$seed))
  expect_identical(seeded(4, function() core_path(m, meddling)), seeded(4, function() core_path(m)))
  expect_gt(calls, 0)
})

test_that("cOUPath refuses kinds that are not a uniform kind and a normal kind", {
  m <- engine_list(mu = 0, A = matrix(-1), B = matrix(1), x0 = 0, noise_scale = 0.1, nTimes = 3L, rows = NULL,
                   noise = "shared")
  for (kinds in list(NULL, 1L, "Inversion", c("Mersenne-Twister", "Inversion", "Rejection")))
    expect_refusal(.Call(cOUPath, m, NULL, kinds), "normals", "'normals' must be a uniform kind and a normal kind",
                   info = deparse(kinds))
  # A name the table does not hold is drawn by norm_rand(), as R's own kinds are.
  expect_identical(seeded(2, function() .Call(cOUPath, m, NULL, c("Mersenne-Twister", NA))),
                   seeded(2, function() core_path(m)))
})
