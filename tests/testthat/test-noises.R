# m driving noises (B n x m, shared noise) and where the paths start (one
# state, a column of x0 a path, or a draw of the stationary law): the
# engine against its plain-R recursion (engine_oracle()) on each path's own
# stream, one path and many, threads and forced widths; the user's calls
# against the same recursion on the matrices their scheme steps by.

# An engine model of n components and m noises on nTimes rows, K sets of
# matrices; start: "x0" (one state), "columns" (an n x P matrix), "drawn"
# (a random start factor F, so x0 + F z), or "both".
noise_model <- function(n, m, K = 1, nTimes = 6L, rows = NULL, start = "x0", paths = 1, seed = n + m) {
  set.seed(seed)
  x0 <- if (start %in% c("columns", "both")) matrix(rnorm(n * paths), n, paths) else rnorm(n)
  list(mu = rnorm(n), A = array(rnorm(n * n * K, sd = 0.5), c(n, n, K)), B = array(rnorm(n * m * K), c(n, m, K)),
       x0 = x0, noise_scale = 0.3, drift_scale = 0.09, nTimes = as.integer(nTimes), rows = rows, noise = "shared",
       steps = if (K > 1) sample.int(K, nTimes - 1, replace = TRUE), noises = m,
       start_factor = if (start %in% c("drawn", "both")) matrix(rnorm(n * n), n, n))
}

without_counts <- function(x) {
  attributes(x) <- list(dim = dim(x))
  x
}

# The oracle's paths `which` of `seed`, each on its own stream, path p
# starting where path p does.
oracle_paths <- function(m, seed, which) {
  streams <- core_stream_seeds(seed = seed, which = which)
  stacked(lapply(seq_along(which), function(p) on_stream(streams[, p], function() engine_oracle(m, path = which[p]))))
}

# Paths (matrices of rows x n) as one array, rows x n x paths.
stacked <- function(paths) array(unlist(paths), c(dim(paths[[1]]), length(paths)))

# A result of seeded() with the paths as a plain array.
plain <- function(result) {
  result$value <- array(result$value, dim(result$value))
  result
}

test_that("m noises and drawn or per-path starts are the recursion on each stream: one path, many, any threads and width", {
  local_rng_kind()
  # m below and above n, m = 1 (one factor, n = 3 among them), a run-time n
  # with m both ways, and m = n with the starts; every start.
  cases <- data.frame(n = c(3, 1, 2, 5, 9, 4, 17, 3, 2, 3, 6, 10),
                      m = c(1, 3, 5, 2, 4, 9, 3, 17, 2, 3, 6, 10),
                      start = c("x0", "drawn", "columns", "both", "x0", "drawn", "both", "columns", "drawn", "both",
                                "columns", "drawn"),
                      stringsAsFactors = FALSE)
  kinds <- c("Inversion", "Box-Muller", "Kinderman-Ramage")
  widths <- .Call(cOULanes)$widths
  for (r in seq_len(nrow(cases))) {
    n <- cases$n[r]
    which <- list(1:5, c(2L, 7L, 3L), 1:9, 4L)[[1 + r %% 4]]
    paths <- max(which)
    m <- noise_model(n, cases$m[r], K = 1 + r %% 3, rows = list(NULL, c(1L, 4L), c(2L, 6L))[[1 + r %% 3]],
                     start = cases$start[r], paths = paths, seed = r)
    label <- sprintf("n = %d, m = %d, start %s", n, cases$m[r], cases$start[r])
    # One path, R's generator: the path, the draws (.Random.seed after) and
    # what the path needs.
    suppressWarnings(RNGkind("Mersenne-Twister", kinds[1 + r %% 3]))
    want <- seeded(r, function() engine_oracle(m))
    expect_identical(seeded(r, function() core_path(m)), list(value = without_counts(want$value), seed = want$seed),
                     label = label)
    expect_identical(core_needs(m), list(rows = max(m$rows %||% m$nTimes), draws = attr(want$value, "draws"),
                                         work = attr(want$value, "draws") + attr(want$value, "pairs")), label = label)
    # Many paths on streams, every normal kind, 1 and 2 threads.
    want <- oracle_paths(m, r, which)
    for (threads in 1:2)
      expect_identical(core_paths(m, seed = r, which = which, threads = threads), want,
                       label = sprintf("%s, %s, %d threads", label, kinds[1 + r %% 3], threads))
    # Inversion in lanes of every width, forced.
    RNGkind("L'Ecuyer-CMRG", "Inversion")
    want <- oracle_paths(m, r, which)
    for (width in widths) {
      seen <- 0
      got <- core_paths_at_width(m, seed = r, which = which, threads = 1L + r %% 2L, width = width,
                                 progress = function(done) seen <<- done)
      expect_identical(got, want, label = sprintf("%s, width %d", label, width))
      expect_identical(seen, length(which) * core_needs(m)$work, label = sprintf("%s, width %d", label, width))
    }
    suppressWarnings(RNGkind("Mersenne-Twister", "Inversion"))
  }
})

test_that("the engine refuses noises and starts that do not fit its model", {
  m <- noise_model(3, 2, start = "columns", paths = 2)
  cases <- list(
    list(list(noises = 3L), "B"), list(list(noises = 0L), "noises"),
    list(list(noise = "per-component"), "noises"),
    list(list(start_factor = matrix(0, 3, 2)), "start_factor"), list(list(start_factor = 1:9), "start_factor"),
    list(list(x0 = matrix(0, 2, 2)), "x0"), list(list(x0 = matrix(0, 3, 0)), "x0"),
    # dims that claim more than the vector holds, as a damaged .rds may
    list(list(x0 = with_false_dim(c(1, 2, 3), c(3, 1000))), "x0"),
    list(list(start_factor = with_false_dim(as.double(1:9), c(3, 3e6))), "start_factor")
  )
  for (case in cases)
    expect_refusal(core_paths(utils::modifyList(m, case[[1]]), seed = 1L, which = 1:2, threads = 1L), case[[2]],
                   info = names(case[[1]]))
  # A path number beyond x0's columns.
  expect_refusal(core_paths(m, seed = 1L, which = c(1L, 3L), threads = 1L), "x0", "path 3")
})

test_that("shared-noise Euler with B n x m is the recursion on the user's matrices; the exact method is B padded with zero columns", {
  local_rng_kind()
  for (dims in list(c(3, 1), c(2, 4), c(10, 3))) {
    n <- dims[1]
    set.seed(n)
    args <- list(mu = rnorm(n), A = -diag(n) + matrix(rnorm(n * n, sd = 0.1), n), B = matrix(rnorm(n * dims[2]), n),
                 x0 = rnorm(n), dt = 0.04, nTimes = 9, noise = "shared", method = "euler")
    label <- sprintf("n = %d, m = %d", n, dims[2])
    m <- list(mu = args$mu, A = args$A, B = args$B, x0 = args$x0, noise_scale = sqrt(0.04), drift_scale = 0.04,
              nTimes = 9, rows = NULL, noise = "shared", steps = NULL, noises = dims[2])
    want <- seeded(n, function() without_counts(engine_oracle(m)))
    expect_identical(plain(seeded(n, function() do.call(ou_euler, args))), want, label = label)
    got <- plain(seeded(n, function() do.call(ou_paths, c(args, list(nPaths = 4, threads = 2)))))$value
    streams <- seeded(n, function() ou_stream_seeds(4))$value
    expect_identical(got, stacked(lapply(streams, function(s) on_stream(s, function() engine_oracle(m)))), label = label)
    # The exact method sees only Q = B B^T, the same for B and B with zero
    # columns to n (or more): the same paths, n draws a step.
    exact <- utils::modifyList(args, list(method = "exact"))
    padded <- utils::modifyList(exact, list(B = cbind(args$B, matrix(0, n, max(n - dims[2], 1)))))
    expect_identical(plain(seeded(1, function() do.call(ou_paths, c(exact, list(nPaths = 3))))),
                     plain(seeded(1, function() do.call(ou_paths, c(padded, list(nPaths = 3))))), label = label)
    expect_identical(plain(seeded(1, function() do.call(ou_euler, exact))),
                     plain(seeded(1, function() do.call(ou_euler, padded))), label = label)
  }
  # Per-component noise draws n normals for each component: B must be n x n.
  expect_refusal(ou_paths(c(0, 0, 0), -diag(3), matrix(1, 3, 1), dt = 0.1, nTimes = 3, nPaths = 2,
                          noise = "per-component"), "B",
                 "noise = \"per-component\" gives each component n normals of its own")
  expect_refusal(ou_euler(c(0, 0), -diag(2), matrix(1, 2, 3), dt = 0.1, nTimes = 3, noise = "per-component",
                          method = "exact"), "B", "give noise = \"shared\" for 3 driving noises")
  expect_refusal(ou_euler(c(0, 0), -diag(2), matrix(1, 3, 1), dt = 0.1, nTimes = 3, noise = "shared"), "B",
                 "'B' must be 2 x m to match 'mu' (length 2), not 3 x 1", whole = TRUE)
})

# The stationary start of the user's model, transcribed: x0 = mu, F the
# exact transition's factor over the interval at which core_stationary()'s
# covariance stops changing, and the scheme's own steps.
stationary_model <- function(args) {
  Q <- noise_covariance(args$B, args$noise)  # R's own sums, as the package forms Q
  long <- core_stationary(args$A, Q)
  n <- length(args$mu)
  factor <- core_exact_steps(args$A, Q, long$interval)
  expect_identical(matrix(factor$C, n, n), long$C)  # the same S
  step <- core_exact_steps(args$A, Q, args$dt)
  m <- list(mu = args$mu, A = step$D, B = step$L, x0 = args$mu, noise_scale = 1, drift_scale = 1,
            nTimes = args$nTimes, rows = NULL, noise = "shared", steps = NULL, noises = n,
            start_factor = matrix(factor$L, n, n))
  if (args$method == "euler")
    m <- utils::modifyList(m, list(A = args$A, B = args$B, noise_scale = sqrt(args$dt), drift_scale = args$dt,
                                   noise = args$noise, noises = ncol(args$B)))
  m
}

test_that("x0 = \"stationary\" starts each path from n draws of its own stream, before its steps, on any threads", {
  local_rng_kind()
  schemes <- list(c("shared", "exact"), c("shared", "euler"), c("per-component", "euler"), c("per-component", "exact"))
  for (r in seq_along(schemes)) {
    n <- c(3, 2, 1, 9)[r]
    set.seed(r)
    args <- list(mu = rnorm(n), A = -diag(n) + matrix(rnorm(n * n, sd = 0.1), n),
                 B = matrix(rnorm(n * if (schemes[[r]][1] == "shared") 2 else n), n), dt = 0.1, nTimes = 5,
                 noise = schemes[[r]][1], method = schemes[[r]][2])
    m <- stationary_model(args)
    label <- paste(schemes[[r]], collapse = ", ")
    RNGkind("Mersenne-Twister", c("Inversion", "Box-Muller")[1 + r %% 2])
    want <- seeded(r, function() without_counts(engine_oracle(m)))
    expect_identical(plain(seeded(r, function() do.call(ou_euler, c(args, list(x0 = "stationary"))))), want,
                     label = label)
    # on_stream() leaves the streams' kind behind: the paths are made first.
    got <- lapply(1:2, function(threads) {
      plain(seeded(r, function() do.call(ou_paths, c(args, list(x0 = "stationary", nPaths = 6, threads = threads)))))
    })
    streams <- seeded(r, function() ou_stream_seeds(6))$value
    want <- stacked(lapply(streams, function(s) on_stream(s, function() engine_oracle(m))))
    for (threads in 1:2) expect_identical(got[[threads]]$value, want, label = sprintf("%s, %d threads", label, threads))
    suppressWarnings(RNGkind("Mersenne-Twister", "Inversion"))
  }
})

test_that("the stationary start has ou_stationary()'s mean and covariance, and keeps them along exact paths", {
  paths <- sized(quick = 2000, full = 8000)
  mu <- c(1, -2, 0.5)
  A <- matrix(c(-1, 0.3, 0, -0.2, -0.7, 0.1, 0, 0.4, -1.5), 3)
  B <- matrix(c(1, 0.5, -0.3, 0, 0.8, 0.2), 3)  # two noises
  law <- ou_stationary(mu, A, B)
  set.seed(3)
  x <- ou_paths(mu, A, B, x0 = "stationary", dt = 0.5, nTimes = 3, nPaths = paths, noise = "shared",
                method = "exact", threads = 2)
  S <- unname(law$cov)
  for (row in c(1, 3)) {
    values <- t(x[row, , ])
    # Within 5 standard errors: of each mean, sqrt(S_jj / N); of each
    # covariance, sqrt((S_jj S_kk + S_jk^2) / N).
    expect_true(all(abs(colMeans(values) - mu) < 5 * sqrt(diag(S) / paths)), label = sprintf("row %d mean", row))
    se <- sqrt((outer(diag(S), diag(S)) + S^2) / paths)
    expect_true(all(abs(unname(stats::cov(values)) - S) < 5 * se), label = sprintf("row %d covariance", row))
  }
})

test_that("x0 as a matrix gives each path its column, with or without which =; its shape and an unstable A are refused", {
  x0 <- matrix(c(1, 2, 3, 4, 5, 6, 7, 8), 2)
  run <- function(...) seeded(9, function() ou_paths(c(0, 0), -diag(2), diag(2), dt = 0.1, nTimes = 4, nPaths = 4,
                                                      noise = "shared", ...))$value
  all <- run(x0 = x0)
  expect_identical(array(all, dim(all))[1, , ], x0)
  expect_identical(run(x0 = x0, which = c(3, 1)), all[, , c(3, 1)])
  expect_identical(run(x0 = x0, threads = 2), all)
  # One component: a 1 x nPaths matrix.
  one <- seeded(2, function() ou_paths(0, -diag(1), diag(1), dt = 0.1, nTimes = 2, nPaths = 3, x0 = matrix(1:3, 1)))$value
  expect_identical(array(one, dim(one))[1, 1, ], c(1, 2, 3))
  for (bad in list(matrix(0, 2, 3), matrix(0, 3, 4), matrix(0, 4, 2)))
    expect_refusal(ou_paths(c(0, 0), -diag(2), diag(2), dt = 0.1, nTimes = 4, nPaths = 4, x0 = bad), "x0",
                   sprintf("'x0' must be a vector of length 2, a 2 x nPaths (2 x 4) matrix of one start a path, or \"stationary\", not %d x %d",
                           nrow(bad), ncol(bad)), whole = TRUE)
  expect_refusal(ou_euler(c(0, 0), -diag(2), diag(2), dt = 0.1, nTimes = 4, x0 = matrix(0, 2, 2)), "x0")
  expect_refusal(ou_paths(c(0, 0), diag(c(-1, 0)), diag(2), dt = 0.1, nTimes = 4, nPaths = 2, x0 = "stationary"),
                 "x0", "'x0' = \"stationary\" needs a stable 'A'")
  expect_refusal(ou_euler(c(0, 0), diag(c(-1, 0.5)), diag(2), dt = 0.1, nTimes = 4, x0 = "stationary"), "x0",
                 "real component 0.5 >= 0")
})

test_that("stationary and per-path starts are the same on a cluster's workers as in this process", {
  skip_on_cran()
  skip_if_quick("a socket cluster")
  args <- list(mu = c(1, -1), A = matrix(c(-1, 0.2, 0, -0.5), 2), B = matrix(c(1, 0.3, 0.5, 0, 0.2, 1), 2),
               dt = 0.1, nTimes = 6, nPaths = 7, noise = "shared")
  starts <- list(stationary = "stationary", columns = matrix(seq_len(14) / 7, 2))
  serial <- lapply(starts, function(x0) seeded(4, function() do.call(ou_paths, c(args, list(x0 = x0, which = c(6, 2, 3)))))$value)
  socket <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(socket), add = TRUE)
  for (start in names(starts)) {
    got <- seeded(4, function() do.call(ou_paths, c(args, list(x0 = starts[[start]], which = c(6, 2, 3), cl = socket))))$value
    expect_identical(got, serial[[start]], label = start)
  }
})

test_that("a one-component model reads a 1 x P start as one start a path, and says how when given a vector", {
  one <- function(x0, paths) ou_paths(0, -diag(1), diag(1), dt = 0.1, nTimes = 2, nPaths = paths, x0 = x0)
  expect_refusal(one(matrix(1:3, 1), 2), "x0",
                 "'x0' must be a vector of length 1, a 1 x nPaths (1 x 2) matrix of one start a path, or \"stationary\", not 1 x 3",
                 whole = TRUE)
  expect_refusal(one(1:3, 3), "x0", "for one start a path, give a 1 x nPaths matrix, matrix(x0, 1)")
  expect_refusal(one(1:3, 2), "x0", "'x0' must have length 1 to match 'mu', not 3", whole = TRUE)
  expect_identical(dim(one(matrix(5, 1, 1), 3)), c(2L, 1L, 3L))
})
