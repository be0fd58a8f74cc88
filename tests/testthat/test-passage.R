# First-passage times (R/passage.R, src/passage.h): the watched paths are
# the engine's, the crossing rule between the grid's times the Brownian
# bridge's, and the times match the closed form of the time an OU process
# first reaches its mean.

# The crossing rule in plain R, as src/passage.h states it.
crossing_chance_r <- function(b, w0, w1, s2) exp(-2 * ((b - w0) * (b - w1)) / s2)

bridge_fraction_r <- function(a, x, s2, u) {
  if (!(s2 > 0)) return(a / x)
  e <- -2 * (a * (a - x)) / s2
  top <- if (e < 0) e else 0
  lo <- 0
  hi <- 1
  for (k in 1:40) {
    mid <- 0.5 * (lo + hi)
    sd <- sqrt(s2 * mid * (1 - mid))
    z1 <- (x * mid - a) / sd
    z2 <- (mid * (2 * a - x) - a) / sd
    law <- exp(stats::pnorm(z1, log.p = TRUE) - top) + exp((e + stats::pnorm(z2, log.p = TRUE)) - top)
    if (law < u) lo <- mid else hi <- mid
  }
  0.5 * (lo + hi)
}

# The crossing rule over the rows of one path (a matrix, nTimes x n),
# drawing its uniforms from `crossings`, the .Random.seed of the path's
# stream's first substream, by R's own runif() (the caller's .Random.seed put
# back after each): a uniform only in a step that ends inside where either
# barrier's exponent is not below -30, and one for the time of the step it
# crossed in.  list(step, fraction, side), the engine's terms.
crossing_rule_r <- function(rows, watch, steps, crossings) {
  n <- ncol(rows)
  weights <- watch[[1]]
  lower <- watch[[2]]
  upper <- watch[[3]]
  crossing_uniform <- function() {
    normals <- get(".Random.seed", envir = globalenv())
    assign(".Random.seed", crossings, envir = globalenv())
    u <- runif(1)
    crossings <<- get(".Random.seed", envir = globalenv())
    assign(".Random.seed", normals, envir = globalenv())
    u
  }
  watched <- function(x) {
    w <- 0
    for (k in seq_len(n)) w <- weights[k] * x[k] + w
    w
  }
  w <- watched(rows[1, ])
  if (watch[[4]]) {
    if (w < upper) lower <- -Inf
    else if (w > lower) upper <- Inf
  }
  side <- if (w <= lower) 1L else if (w >= upper) 2L else 0L
  if (side > 0) return(list(step = 0L, fraction = 0, side = side))
  for (i in seq_len(nrow(rows) - 1)) {
    s2 <- watch[[5]][if (is.null(steps)) 1 else steps[i]]
    w0 <- w
    w <- watched(rows[i + 1, ])
    side <- if (w <= lower) 1L else if (w >= upper) 2L else 0L
    far <- isTRUE(-2 * ((lower - w0) * (lower - w)) / s2 < -30) && isTRUE(-2 * ((upper - w0) * (upper - w)) / s2 < -30)
    if (side == 0 && !far) {
      u <- crossing_uniform()
      below <- crossing_chance_r(lower, w0, w, s2)
      side <- if (u < below) 1L else if (u < below + crossing_chance_r(upper, w0, w, s2)) 2L else 0L
    }
    if (side > 0) {
      distance <- if (side == 1) w0 - lower else upper - w0
      toward <- if (side == 1) w0 - w else w - w0
      return(list(step = i, fraction = bridge_fraction_r(distance, toward, s2, crossing_uniform()), side = side))
    }
  }
  list(step = NA_integer_, fraction = NA_real_, side = NA_integer_)
}

# One path of engine model m watched by `watch` (core_passage()'s): its rows
# from R's generator as engine_oracle() does, every row of the horizon (the
# normals' stream is the path's alone, so the rows after a crossing change
# nothing), then the crossing rule over them, its uniforms from the
# substream of the stream .Random.seed holds.
passage_oracle <- function(m, watch) {
  crossings <- parallel::nextRNGSubStream(get(".Random.seed", envir = globalenv()))
  n <- length(m$mu)
  sets <- if (length(dim(m$A)) == 3) dim(m$A)[3] else 1
  A <- array(m$A, c(n, n, sets))
  B <- array(m$B, c(n, n, sets))
  rows <- matrix(0, m$nTimes, n)
  x <- m$x0
  rows[1, ] <- x
  for (i in seq_len(m$nTimes - 1)) {
    s <- if (is.null(m$steps)) 1 else m$steps[i]
    if (m$noise == "shared") z <- rnorm(n)
    nxt <- double(n)
    for (j in seq_len(n)) {
      if (m$noise == "per-component") z <- rnorm(n)
      noise <- 0
      drift <- 0
      for (k in seq_len(n)) {
        noise <- B[j, k, s] * z[k] + noise
        drift <- (x[k] - m$mu[k]) * A[j, k, s] + drift
      }
      nxt[j] <- (m$drift_scale * drift + x[j]) + m$noise_scale * noise
    }
    x <- nxt
    rows[i + 1, ] <- x
  }
  crossing_rule_r(rows, watch, m$steps, crossings)
}

# The cases the oracle runs: each scheme, a level from either side, up and
# down, a band, weights, an irregular grid, a start beyond the level.
passage_cases <- list(
  list(name = "1-d per-component Euler, up", mu = 0.2, A = -1.5, B = 0.8, x0 = 0, level = 0.5,
       direction = "up", dt = 0.05, horizon = 3),
  list(name = "2-d shared Euler, down", mu = c(0, 1), A = matrix(c(-1, 0.3, 0.2, -2), 2),
       B = matrix(c(0.5, 0.1, 0, 0.7), 2), x0 = c(0.3, 1), level = 0.9, component = 2, direction = "down",
       noise = "shared", dt = 0.1, horizon = 4),
  list(name = "2-d exact, weights, band", mu = c(0, 0), A = matrix(c(-1, 0.5, 0, -1), 2), B = diag(2),
       x0 = c(0.1, -0.1), weights = c(1, -1), lower = -0.8, upper = 1, method = "exact", noise = "shared",
       dt = 0.2, horizon = 5),
  list(name = "3-d per-component exact, either from above", mu = c(0, 0, 0),
       A = matrix(c(-1, 0, 0.1, 0, -0.5, 0, 0, 0.2, -2), 3), B = diag(c(0.4, 0.6, 1)), x0 = c(1, 0.5, 0),
       level = 0.2, component = 1, method = "exact", dt = 0.25, horizon = 3),
  list(name = "exact on an irregular grid, either from below", mu = 1, A = -0.7, B = 1.2, x0 = 0, level = 1,
       method = "exact", grid = c(0, 0.1, 0.15, 0.4, 0.5, 1, 1.7, 2, 2.2, 3)),
  list(name = "a start beyond the level", mu = 0, A = -1, B = 1, x0 = 2, level = 1, direction = "up", dt = 0.1,
       horizon = 1),
  list(name = "a start on the level, either", mu = 0, A = -1, B = 1, x0 = 0.5, level = 0.5, dt = 0.1,
       horizon = 1)
)

passage_call <- function(case, ...) {
  args <- case[setdiff(names(case), "name")]
  args$noise <- args$noise %||% "per-component"
  args$method <- args$method %||% "euler"
  do.call(ou_first_passage, c(args, list(...)))
}

# The oracle's times for paths `which` of streams `streams`, in the result's
# terms.
oracle_passages <- function(case, streams, which) {
  record <- check_model(case$mu, case$A, case$B, case$x0, dt = case$dt, horizon = case$horizon, grid = case$grid,
                        noise = case$noise %||% "per-component", method = case$method %||% "euler", call = NULL)
  barrier <- check_barrier(record, case$level, case$lower, case$upper, case$direction %||% c("either", "up", "down"),
                           is.null(case$direction), case$component %||% 1, is.null(case$component), case$weights,
                           NULL)
  m <- engine_model(record)
  watch <- list(barrier$weights, barrier$lower, barrier$upper, barrier$either,
                watched_variance(record, barrier$weights, NULL))
  found <- lapply(which, function(p) on_stream(streams[[p]], function() passage_oracle(m, watch)))
  found <- list(step = vapply(found, `[[`, 0L, "step"), fraction = vapply(found, `[[`, 0, "fraction"),
                side = vapply(found, `[[`, 0L, "side"))
  passages(found, which, record, barrier)
}

test_that("each path's passage is the plain-R crossing rule on its stream, bit for bit, for each normal kind", {
  local_rng_kind()
  for (kind in c("Inversion", "Box-Muller", "Kinderman-Ramage")) {
    suppressWarnings(RNGkind(normal.kind = kind))
    for (case in passage_cases) {
      info <- paste(kind, case$name)
      set.seed(7)
      streams <- ou_stream_seeds(12)
      after <- .Random.seed
      set.seed(7)
      got <- passage_call(case, nPaths = 12, threads = 2)
      expect_identical(.Random.seed, after, info = info)
      want <- oracle_passages(case, streams, 1:12)
      expect_identical(got$time, want$time, info = info)
      expect_identical(got$side, want$side, info = info)
    }
  }
  # The cases cross within steps, at the grid's times and at the start, on
  # both sides of a band, and some do not cross by the horizon.
  set.seed(7)
  band <- passage_call(passage_cases[[3]], nPaths = 200)
  expect_setequal(levels(droplevels(band$side)), c("lower", "upper"))
  expect_true(anyNA(passage_call(passage_cases[[1]], nPaths = 200)$time))
  expect_gt(mean(!is.na(passage_call(passage_cases[[5]], nPaths = 50)$time)), 0.5)
  expect_identical(unique(passage_call(passage_cases[[6]], nPaths = 3)$time), 0)
  expect_identical(unique(as.character(passage_call(passage_cases[[7]], nPaths = 3)$side)), "lower")
})

test_that("passages do not depend on the threads, and `which` picks paths of the same streams", {
  case <- passage_cases[[2]]
  one <- seeded(3, function() passage_call(case, nPaths = 300, threads = 1))
  two <- seeded(3, function() passage_call(case, nPaths = 300, threads = 2))
  expect_identical(one, two)
  some <- seeded(3, function() passage_call(case, nPaths = 300, which = c(5, 6, 200), threads = 2))$value
  expect_identical(some$time, one$value$time[c(5, 6, 200)])
  expect_identical(some$path, c(5L, 6L, 200L))
})

# P(T <= t) for the time an OU process of rate theta and noise sigma first
# reaches its mean from y0 away: erfc(|y0| / (sigma sqrt(2 tau(t)))), tau(t)
# = (exp(2 theta t) - 1) / (2 theta).
mean_passage_law <- function(t, y0, theta, sigma) {
  tau <- (exp(2 * theta * t) - 1) / (2 * theta)
  2 * stats::pnorm(-abs(y0) / (sigma * sqrt(tau)))
}

test_that("the time to reach the mean matches its closed form on a coarse grid, alone or as one of two components", {
  N <- sized(quick = 2e4, full = 1e5)
  at <- c(0.25, 0.5, 1, 2, 4)
  cases <- list(
    list(name = "1-d", theta = 1, sigma = 1, y0 = 1, mu = 0.5, x0 = 1.5, component = 1),
    list(name = "1-d from below", theta = 2, sigma = 0.5, y0 = -0.4, mu = 0, x0 = -0.4, component = 1),
    list(name = "component 2 of 2", theta = 0.7, sigma = 0.8, y0 = 0.6, mu = c(1, -1), x0 = c(3, -0.4),
         component = 2, A = diag(c(-3, -0.7)), B = diag(c(2, 0.8))))
  for (case in cases) {
    A <- case$A %||% -case$theta
    B <- case$B %||% case$sigma
    fp <- seeded(11, function() ou_first_passage(case$mu, A, B, x0 = case$x0, level = case$mu[case$component],
                                                 component = case$component, dt = 0.1, horizon = 4, nPaths = N,
                                                 noise = "shared", method = "exact"))$value
    p <- mean_passage_law(at, case$y0, case$theta, case$sigma)
    reached <- vapply(at, function(t) mean(!is.na(fp$time) & fp$time <= t), 0)
    z <- (reached - p) / sqrt(p * (1 - p) / N)
    expect_true(all(abs(z) < 4), info = paste(case$name, paste(format(z, digits = 2), collapse = " ")))
  }
  # The Euler schemes' bridge, of variance Q dt, on a grid fine enough for
  # the Euler step's own error (at dt = 0.1 it is 17 standard errors of 1e5
  # paths, bench/passage.R) to lie within those of 2e4.
  for (noise in c("per-component", "shared")) {
    fp <- seeded(12, function() ou_first_passage(0, -1, 1, x0 = 1, level = 0, dt = 0.01, horizon = 4, nPaths = 2e4,
                                                 noise = noise, method = "euler"))$value
    p <- mean_passage_law(at, 1, 1, 1)
    reached <- vapply(at, function(t) mean(!is.na(fp$time) & fp$time <= t), 0)
    z <- (reached - p) / sqrt(p * (1 - p) / 2e4)
    expect_true(all(abs(z) < 4), info = paste("Euler", noise, paste(format(z, digits = 2), collapse = " ")))
  }
  # Only at the grid's times, the same paths reach the mean later: the
  # crossings between them count.
  grid_only <- function(x0) {
    paths <- seeded(11, function() ou_paths(0, -1, 1, x0 = x0, dt = 0.1, horizon = 1, nPaths = 2000,
                                            noise = "shared", method = "exact"))$value
    mean(apply(paths[, 1, ] <= 0, 2, any))
  }
  fp <- seeded(11, function() ou_first_passage(0, -1, 1, x0 = 1, level = 0, dt = 0.1, horizon = 1, nPaths = 2000,
                                               noise = "shared", method = "exact"))$value
  expect_gt(mean(!is.na(fp$time)), grid_only(1))
})

test_that("the result's methods: summary, quantile, as.data.frame, print and plot", {
  fp <- seeded(2, function() ou_first_passage(0, -1, 1, x0 = 1, level = 0, dt = 0.1, horizon = 1, nPaths = 500,
                                              noise = "shared", method = "exact"))$value
  reached <- fp$time[!is.na(fp$time)]
  s <- summary(fp, probs = c(0.5, 0.9))
  expect_equal(s$table["reached", "estimate"], length(reached) / 500)
  expect_equal(s$table["mean time", "estimate"], mean(reached))
  expect_equal(s$table["mean time", "se"], sd(reached) / sqrt(length(reached)))
  expect_equal(s$table["50% time", "estimate"], unname(quantile(reached, 0.5)))
  expect_true(all(s$table$se > 0))
  q <- quantile(fp, c(0.1, 0.99))
  expect_equal(unname(q[1]), unname(quantile(c(reached, rep(Inf, 500 - length(reached))), 0.1, type = 1)))
  expect_true(is.na(q[2]))
  df <- as.data.frame(fp)
  expect_named(df, c("path", "time", "side"))
  expect_identical(df$time, fp$time)
  expect_output(print(fp), "reaching 0 \\(either\\)")
  expect_output(print(s), "500 paths")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(fp, exact = function(t) mean_passage_law(t, 1, 1, 1)))
  expect_invisible(plot(fp, exact = list(x = c(0, 1), y = c(0, 0.5))))
  expect_refusal(summary(fp, probs = 2), "probs")
  expect_refusal(plot(fp, level = 1), "level")
  expect_refusal(quantile(fp, type = 7), "type")
})

test_that("ou_first_passage() refuses, by name, what it cannot watch, before anything is drawn", {
  base <- list(mu = c(0, 0), A = -diag(2), B = diag(2), dt = 0.1, horizon = 1, nPaths = 10)
  refused <- list(
    list(list(), "level", "give the 'level' to reach"),
    list(list(level = NA), "level", "'level' must be one finite number"),
    list(list(level = 0, component = 3), "component", "from 1 to 2"),
    list(list(level = 0, component = 1.5), "component", "one whole number"),
    list(list(level = 0, weights = c(1, 2, 3)), "weights", "length 2"),
    list(list(level = 0, weights = c(0, 0)), "weights", "not all be zero"),
    list(list(level = 0, weights = c(1, 1), component = 2), "component", "not both"),
    list(list(level = 0, direction = "sideways"), "direction", "must be one of"),
    list(list(lower = 1, upper = 1), "lower", "must be below 'upper'"),
    list(list(lower = 2, upper = 1), "lower", "must be below 'upper'"),
    list(list(lower = -1), "upper", "needs both"),
    list(list(level = 0, lower = -1, upper = 1), "level", "not both"),
    list(list(lower = -1, upper = 1, direction = "up"), "direction", "for a 'level'"),
    list(list(level = 0, nPaths = 0), "nPaths", NULL),
    list(list(level = 0, threads = 0), "threads", NULL),
    list(list(level = 0, dt = -1), "dt", NULL))
  for (r in refused) {
    args <- utils::modifyList(base, r[[1]])
    expect_refusal(do.call(ou_first_passage, args), r[[2]], r[[3]], info = r[[2]])
  }
})

test_that("the passages' entry point refuses a watch that does not fit the model, by name", {
  record <- check_model(c(0, 0), -diag(2), diag(2), c(0, 0), dt = 0.1, horizon = 1, call = NULL)
  m <- engine_model(record)
  watch <- list(c(1, 0), -Inf, 1, FALSE, 0.1)
  run <- function(w, model = m) core_passage(model, w, 1L, 1:3, 1L, normals = c("Inversion", "Rejection"))
  expect_length(run(watch)$step, 3)
  cases <- list(
    list(1, "watch"), list(watch[1:4], "watch"), list(replace(watch, 1, list(1)), "weights"),
    list(replace(watch, 1, list(c(1L, 0L))), "weights"), list(replace(watch, 2, list("a")), "lower"),
    list(replace(watch, 3, list(c(1, 2))), "upper"), list(replace(watch, 4, list(NA)), "watch"),
    list(replace(watch, 4, list(1)), "watch"), list(replace(watch, 5, list(c(0.1, 0.2))), "variance"),
    list(replace(watch, 2:3, list(2, 1)), "watch"), list(replace(watch, 2, list(NaN)), "watch"))
  for (case in cases) expect_refusal(run(case[[1]]), case[[2]], info = deparse(case[[1]]))
  # An irregular grid's model has a variance for each set of matrices.
  grid <- engine_model(check_model(0, -1, 1, 0, grid = c(0, 0.5, 1.5, 2), method = "exact", call = NULL))
  expect_refusal(run(list(1, -Inf, 1, FALSE, 0.1), grid), "variance")
  expect_length(run(list(1, -Inf, 1, FALSE, c(0.1, 0.2)), grid)$step, 3)
})

test_that("the sum of two independent components of one rate reaches its mean as one OU process would", {
  # w = X1 + X2 with A = -theta I and B = sigma I is an OU process of rate
  # theta and noise sqrt(2) sigma, of mean mu1 + mu2, for either noise kind;
  # the watched variance must be that of the sum, not of one component.
  theta <- 0.8
  sigma <- 0.6
  mu <- c(0.5, -1)
  x0 <- c(1.2, -0.4)
  at <- c(0.25, 0.5, 1, 2, 4)
  N <- sized(quick = 1e4, full = 4e4)
  p <- mean_passage_law(at, sum(x0) - sum(mu), theta, sqrt(2) * sigma)
  for (case in list(list(noise = "shared", method = "exact"), list(noise = "per-component", method = "exact"),
                    list(noise = "shared", method = "euler", dt = 0.01))) {
    fp <- seeded(21, function() ou_first_passage(mu, -theta * diag(2), sigma * diag(2), x0 = x0, level = sum(mu),
                                                 weights = c(1, 1), dt = case$dt %||% 0.1, horizon = 4, nPaths = N,
                                                 noise = case$noise, method = case$method, threads = 2))$value
    reached <- vapply(at, function(t) mean(!is.na(fp$time) & fp$time <= t), 0)
    z <- (reached - p) / sqrt(p * (1 - p) / N)
    expect_true(all(abs(z) < 4), info = paste(case$noise, case$method, paste(format(z, digits = 2), collapse = " ")))
  }
})

test_that("autoplot() of first passages builds and its layers hold the distribution function, its band and `exact`", {
  skip_if_not_installed("ggplot2")
  fp <- seeded(2, function() ou_first_passage(0, -1, 1, x0 = 1, level = 0, dt = 0.1, horizon = 1, nPaths = 400,
                                              noise = "shared", method = "exact"))$value
  times <- sort(fp$time[!is.na(fp$time)])
  k <- length(times)
  fraction <- c(0, seq_len(k) / 400, k / 400)
  eps <- sqrt(log(2 / 0.1) / 800)
  law <- function(t) mean_passage_law(t, 1, 1, 1)
  plot <- ggplot2::autoplot(fp, exact = law, level = 0.9)
  expect_s3_class(plot, "ggplot")
  built <- ggplot2::ggplot_build(plot)
  expect_length(built$data, 4)
  expect_equal(built$data[[3]]$x, c(0, times, 1))
  expect_equal(built$data[[3]]$y, fraction)
  expect_equal(built$data[[1]]$y, pmin(1, fraction + eps))
  expect_equal(built$data[[2]]$y, pmax(0, fraction - eps))
  expect_equal(built$data[[4]]$y, law(seq(0, 1, length.out = 201)))
  curve <- ggplot2::ggplot_build(ggplot2::autoplot(fp, exact = list(x = c(0, 1), y = c(0, 0.5))))
  expect_equal(curve$data[[4]]$y, c(0, 0.5))
  expect_length(ggplot2::ggplot_build(ggplot2::autoplot(fp))$data, 3)
  expect_refusal(ggplot2::autoplot(fp, level = 1), "level")
  expect_refusal(ggplot2::autoplot(fp, alpha = 1), "alpha")
})

test_that("passages on a socket cluster and on a future plan are the serial ones, over several batches", {
  skip_on_cran()
  args <- list(mu = c(0, 1), A = matrix(c(-1, 0.3, 0.2, -2), 2), B = diag(2), x0 = c(0.5, 1), weights = c(1, -1),
               lower = -1.5, upper = 0.5, dt = 0.01, horizon = 4, nPaths = 3000, noise = "shared",
               method = "exact")
  record <- check_model(args$mu, args$A, args$B, args$x0, dt = args$dt, horizon = args$horizon, noise = args$noise,
                        method = args$method, call = NULL)
  model <- engine_model(record)
  expect_gt(length(cluster_batches(model, core_needs(model), seq_len(args$nPaths), 2)), 1)
  run <- function(...) {
    set.seed(8)
    fp <- do.call(ou_first_passage, c(args, list(...)))
    list(fp = fp, seed = random_seed())
  }
  serial <- run(threads = 1)
  socket <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(socket))
  expect_identical(run(cl = socket, threads = 1), serial)
  expect_identical(run(cl = socket), serial)
  some <- run(cl = socket, which = c(3, 1700, 2999))$fp
  expect_identical(some$time, serial$fp$time[c(3, 1700, 2999)])
  expect_refusal(ou_first_passage(0, -1, 1, level = 0.5, dt = 0.1, horizon = 1, nPaths = 5, cl = "cluster"), "cl")
  skip_if_not_installed("future")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(run(cl = "future"), serial)
})

# The engine model and watch of a case, as ou_first_passage() makes them.
passage_inputs <- function(case) {
  record <- check_model(case$mu, case$A, case$B, case$x0, dt = case$dt, horizon = case$horizon, grid = case$grid,
                        noise = case$noise %||% "per-component", method = case$method %||% "euler", call = NULL)
  barrier <- check_barrier(record, case$level, case$lower, case$upper, case$direction %||% c("either", "up", "down"),
                           is.null(case$direction), case$component %||% 1, is.null(case$component), case$weights,
                           NULL)
  list(model = engine_model(record), watch = list(barrier$weights, barrier$lower, barrier$upper, barrier$either,
                                                  watched_variance(record, barrier$weights, NULL)),
       record = record, barrier = barrier)
}

test_that("Inversion passages in lanes of every width and on 1 or 3 threads are one path at a time's, bit for bit", {
  local_rng_kind()
  RNGkind(normal.kind = "Inversion")
  widths <- c(1L, 2L, 4L, 8L)[c(1L, 2L, 4L, 8L) <= core_lane_width()]
  # Besides the oracle's cases: a drawn start (n normals before the first
  # step), m = 2 noises for n = 3, and n = 9, whose 81 normals a step span
  # the lanes' batches; coarse grids, so that many paths cross within a
  # step, and lanes take new paths in the middle of a batch of normals.
  more <- list(
    list(name = "stationary start, 2-d exact", mu = c(0, 1), A = matrix(c(-1, 0.2, 0, -0.5), 2), B = diag(2),
         x0 = "stationary", level = 0.3, direction = "up", method = "exact", noise = "shared", dt = 0.3,
         horizon = 6),
    list(name = "3-d shared Euler, 2 noises, band", mu = c(0, 0, 0),
         A = matrix(c(-1, 0.2, 0, 0.1, -1.5, 0.3, 0, 0.1, -0.8), 3), B = matrix(c(1, 0.5, 0.2, 0, 1, 0.3), 3),
         x0 = c(0, 0, 0), lower = -0.5, upper = 0.6, noise = "shared", dt = 0.2, horizon = 4),
    list(name = "9-d per-component Euler, down", mu = double(9), A = diag(-1, 9), B = diag(0.7, 9), x0 = double(9),
         level = -0.4, direction = "down", dt = 0.1, horizon = 3))
  for (case in c(passage_cases, more)) {
    inputs <- passage_inputs(case)
    which <- c(1:37, 40L, 41L, 45L)  # spare lanes, and jumps between streams
    run <- function(width, threads) {
      core_passage_at_width(inputs$model, inputs$watch, 11L, which, threads, width,
                            normals = c("Inversion", "Rejection"))
    }
    one <- run(1L, 1L)
    for (width in widths) for (threads in c(1L, 3L))
      expect_identical(run(width, threads), one, info = sprintf("%s, width %d, %d threads", case$name, width, threads))
    # The cases cross at the start, at rows and within steps.
    if (case$name %in% c(passage_cases[[1]]$name, "3-d shared Euler, 2 noises, band"))
      expect_gt(sum(one$fraction > 0 & one$fraction < 1, na.rm = TRUE), 10)
  }
  # And the widest width is the plain-R rule's on each path's stream.
  for (case in passage_cases[1:5]) {
    inputs <- passage_inputs(case)
    set.seed(11)
    streams <- ou_stream_seeds(20)
    set.seed(11)
    found <- core_passage_at_width(inputs$model, inputs$watch, stream_seed(), 1:20, 1L, max(widths),
                                   normals = c("Inversion", "Rejection"))
    want <- oracle_passages(case, streams, 1:20)
    expect_identical(passages(found, 1:20, inputs$record, inputs$barrier)$time, want$time, info = case$name)
  }
})

test_that("the passages' entry point at a given width refuses a width it cannot run, by name", {
  record <- check_model(0, -1, 1, 0, dt = 0.1, horizon = 1, call = NULL)
  m <- engine_model(record)
  watch <- list(1, -Inf, 0.5, FALSE, 0.1)
  run <- function(width) core_passage_at_width(m, watch, 1L, 1:3, 1L, width, normals = c("Inversion", "Rejection"))
  expect_length(run(1L)$step, 3)
  for (width in c(0L, 3L, 16L, NA)) expect_refusal(run(width), "width", info = width)
  if (core_lane_width() < 8) expect_refusal(run(8L), "width", "exceeds this machine's widest")
})

test_that("the passages' paths are ou_paths()'s for the same seed, row for row up to the crossing", {
  # The crossing rule in plain R over the rows ou_paths() makes, its uniforms
  # from each path's substream, gives ou_first_passage()'s passages bit for
  # bit: a passage's path draws its normals as the path alone does.
  local_rng_kind()
  for (kind in c("Inversion", "Box-Muller")) {
    RNGkind(normal.kind = kind)
    for (case in passage_cases) {
      info <- paste(kind, case$name)
      inputs <- passage_inputs(case)
      path_args <- case[intersect(names(case), c("mu", "A", "B", "x0", "dt", "horizon", "grid"))]
      path_args$noise <- case$noise %||% "per-component"
      path_args$method <- case$method %||% "euler"
      set.seed(9)
      rows <- as.array(do.call(ou_paths, c(path_args, list(nPaths = 40, threads = 2))))
      set.seed(9)
      crossings <- lapply(ou_stream_seeds(40), parallel::nextRNGSubStream)
      set.seed(9)
      got <- passage_call(case, nPaths = 40, threads = 3)
      found <- lapply(1:40, function(p) crossing_rule_r(matrix(rows[, , p], dim(rows)[1]), inputs$watch,
                                                         inputs$model$steps, crossings[[p]]))
      found <- list(step = vapply(found, `[[`, 0L, "step"), fraction = vapply(found, `[[`, 0, "fraction"),
                    side = vapply(found, `[[`, 0L, "side"))
      want <- passages(found, 1:40, inputs$record, inputs$barrier)
      expect_identical(got$time, want$time, info = info)
      expect_identical(got$side, want$side, info = info)
    }
  }
})
