# The schemes beyond the core's default: shared-noise Euler and the exact
# transition, each the engine's step on matrices chosen once a call.

# The model the engine runs for a scheme, as ou_euler() and ou_paths() make it.
# Its matrices are those of the first interval.
scheme_of <- function(args, noise, method) {
  record <- check_model(mu = args$mu, A = args$A, B = args$B, x0 = args$x0, h = args$h, nTimes = args$nTimes,
                        noise = noise, method = method, call = NULL)
  m <- engine_model(record)
  n <- record$n
  m$A <- matrix(m$A, n, n)
  m$B <- matrix(m$B, n, n)
  m
}

# S with A S + S A^T + Q = 0, solved through Kronecker products.
lyapunov <- function(A, Q) {
  n <- nrow(A)
  matrix(solve(diag(n) %x% A + A %x% diag(n), -c(Q)), n)
}

# The largest distance, in standard errors, of the sample mean and
# covariance of x (n x N, a sample in each column) from a Gaussian law.  The
# standard error of a sample covariance of Gaussians is
# sqrt((S_ii S_jj + S_ij^2) / N).
max_z <- function(x, mean, cov) {
  N <- ncol(x)
  z_mean <- abs(rowMeans(x) - mean) / sqrt(diag(cov) / N)
  z_cov <- abs(stats::cov(t(x)) - cov) / sqrt((outer(diag(cov), diag(cov)) + cov^2) / N)
  max(z_mean, z_cov)
}

# The terminal values of nPaths paths, as an n x nPaths matrix.
terminal_values <- function(seed, ..., nTimes, nPaths) {
  paths <- seeded(seed, function() ou_paths(..., nTimes = nTimes, nPaths = nPaths, times = nTimes, threads = 2))$value
  matrix(paths, ncol = nPaths)
}

test_that("each scheme is the plain-R recursion on its matrices, one path or many, on any threads", {
  local_rng_kind()
  schemes <- list(c("shared", "euler"), c("shared", "exact"), c("per-component", "exact"),
                  c("per-component", "euler"))  # the core, here with kept rows
  kinds <- c("Inversion", "Box-Muller", "Kinderman-Ramage")
  cases <- expand.grid(n = c(1:9, 17), scheme = seq_along(schemes))
  for (r in seq_len(nrow(cases))) {
    n <- cases$n[r]
    noise <- schemes[[cases$scheme[r]]][1]
    method <- schemes[[cases$scheme[r]]][2]
    suppressWarnings(RNGkind("Mersenne-Twister", kinds[r %% 3 + 1]))
    args <- ou_case(n = n, nTimes = 7, h = 0.6, seed = r)
    # Euler runs on the user's matrices; the exact step on M - I and L, both
    # scales 1.
    m <- if (method == "euler") args else scheme_of(args, noise, method)
    oracle <- function() {
      h <- if (method == "euler") m$h else m$noise_scale
      ou_oracle(m$mu, m$A, m$B, m$x0, h, m$nTimes, noise = if (method == "euler") noise else "shared")
    }
    label <- sprintf("n = %d, %s noise, %s, %s", n, noise, method, kinds[r %% 3 + 1])
    times <- if (r %% 2) NULL else c(2, 5, 7)
    scheme <- list(noise = noise, method = method, times = times)
    # The path and the generator state after it: (nTimes - 1) n draws a path
    # for the shared layout.
    want <- seeded(r, oracle)
    want$value <- want$value[times %||% seq_len(7), , drop = FALSE]
    one <- seeded(r, function() do.call(ou_euler, c(args, scheme)))
    one$value <- as.matrix(one$value)
    expect_identical(one, want, label = label)
    got <- lapply(1:2, function(threads) {
      as.array(seeded(r, function() do.call(ou_paths, c(args, scheme, list(nPaths = 5, threads = threads))))$value)
    })
    # on_stream() leaves the streams' kind behind: the paths are made first.
    streams <- seeded(r, function() ou_stream_seeds(5))$value
    want <- simplify2array(lapply(streams, function(s) on_stream(s, oracle)[times %||% seq_len(7), , drop = FALSE]))
    for (threads in 1:2) expect_identical(got[[threads]], want, label = sprintf("%s, %d threads", label, threads))
    suppressWarnings(RNGkind("Mersenne-Twister", "Inversion"))
  }
})

test_that("the exact method has the law of Van Loan's formula after one step of dt and four of dt / 4", {
  nPaths <- sized(quick = 2e4, full = 1e5)
  for (n in c(1, 2, 3, 6)) {
    set.seed(n)
    # n = 6: one eigenvalue of A is 0.69, an unstable A.
    A <- matrix(rnorm(n^2), n) / sqrt(n) - 0.5 * diag(n)
    B <- matrix(rnorm(n^2), n)
    if (n >= 3) B[2, ] <- 0  # a component without noise of its own, so Q is singular
    mu <- rnorm(n)
    x0 <- mu + 2
    for (noise in c("per-component", "shared")) {
      law <- van_loan_oracle(A, covariance_oracle(B, noise), dt = 1)
      step <- scheme_of(list(mu = mu, A = A, B = B, x0 = x0, h = 1, nTimes = 2), noise, "exact")
      expect_equal(list(step$A + diag(n), tcrossprod(step$B)), list(law$M, law$C), tolerance = 1e-12)
      for (steps in c(1, 4)) {
        x <- terminal_values(10 * n + steps, mu, A, B, x0, h = sqrt(1 / steps), nTimes = steps + 1,
                             nPaths = nPaths, noise = noise, method = "exact")
        expect_lt(max_z(x, mu + law$M %*% (x0 - mu), law$C), 5,
                  label = sprintf("n = %d, %s noise, %d steps: largest deviation in standard errors", n, noise, steps))
      }
    }
  }
})

test_that("a stiff stable A over a long step reaches the stationary law of the Lyapunov equation", {
  # Eigenvalues about -200, -3 and -0.49: over dt = 100 the slow mode decays
  # by exp(-49), while the fast one would overflow Van Loan's block over the
  # whole step, which holds expm(200 dt).
  A <- matrix(c(-200, 0, 1, 5, -0.5, 0, 0, 1, -3), 3)
  B <- matrix(c(1, 0.5, 0, 0, 1, 0.3, 0.2, 0, 0.8), 3)
  mu <- c(1, -1, 0)
  for (noise in c("per-component", "shared")) {
    S <- lyapunov(A, covariance_oracle(B, noise))
    step <- scheme_of(list(mu = mu, A = A, B = B, x0 = mu, h = 10, nTimes = 2), noise, "exact")
    expect_equal(list(step$A, tcrossprod(step$B)), list(-diag(3), S), tolerance = 1e-12)
    x <- terminal_values(7, mu, A, B, x0 = mu + 5, h = 10, nTimes = 2, nPaths = sized(quick = 2e4, full = 1e5),
                         noise = noise, method = "exact")
    expect_lt(max_z(x, mu, S), 5, label = sprintf("%s noise: largest deviation in standard errors", noise))
  }
})

test_that("a singular covariance leaves the components without noise on their flow, and n normals are still drawn a step", {
  # A is diagonal, so a component with a zero row of B gets no noise at all,
  # from either noise structure; the second component grows.
  A <- diag(c(-1, 0.5, -2))
  mu <- c(1, 2, 3)
  x0 <- c(0, 0, 0)
  h <- 0.5
  flow <- t(vapply(0:8 * h^2, function(t) mu + exp(diag(A) * t) * (x0 - mu), numeric(3)))
  for (B in list(matrix(0, 3, 3), rbind(c(1, 0.5, 0), 0, c(0.3, 0, 1)))) {
    quiet <- which(rowSums(B^2) == 0)
    for (noise in c("per-component", "shared")) {
      one <- seeded(2, function() ou_euler(mu, A, B, x0, h, nTimes = 9, noise = noise, method = "exact"))
      expect_identical(one$seed, seed_after_draws(2, 8 * 3))
      expect_equal(as.matrix(one$value)[, quiet], flow[, quiet], tolerance = 1e-14)
      many <- ou_paths(mu, A, B, x0, h, nTimes = 9, nPaths = 3, noise = noise, method = "exact", threads = 1)
      for (p in 1:3) expect_identical(many[, quiet, p], one$value[, quiet])
    }
  }
})

test_that("an unknown scheme, or an exact transition that cannot be computed, is refused naming the argument", {
  cases <- list(
    list(list(noise = "both"), "noise"),
    list(list(noise = NA), "noise"),
    list(list(method = c("exact", "euler")), "method"),
    list(list(method = 2), "method"),
    list(list(method = "exact", A = matrix(c(-1, NA, 0, -1), 2)), "A"),
    list(list(method = "exact", A = diag(c(-1, 800))), "A"),    # expm(A) overflows
    list(list(method = "exact", B = diag(c(1, Inf))), "B"),
    list(list(method = "exact", B = diag(c(1, 1e200))), "B"),   # so does B B^T
    list(list(method = "exact", h = Inf), "h"),
    list(list(method = "exact", h = 1e200), "h")                # and h^2
  )
  valid <- list(mu = c(0, 1), A = -diag(2), B = diag(2), h = 1, nTimes = 3)
  for (f in c("ou_euler", "ou_paths")) {
    for (case in cases) {
      args <- utils::modifyList(c(valid, if (f == "ou_paths") list(nPaths = 2)), case[[1]])
      set.seed(4)
      label <- sprintf("%s, refusing '%s'", f, case[[2]])
      e <- expect_refusal(do.call(f, args), case[[2]], sprintf("^'%s'", case[[2]]), fixed = FALSE, info = label)
      expect_identical(e$call[[1]], as.name(f), label = label)
    }
  }
})

test_that("on an irregular grid the exact method has Van Loan's law at every time, from one transition an interval", {
  A <- matrix(c(-1, 0.4, -0.3, -0.6), 2)
  B <- matrix(c(1, 0.3, 0, 0.8), 2)
  mu <- c(1, -1)
  x0 <- c(3, 0)
  grid <- c(0, 0.1, 0.35, 0.45, 1.7, 1.8, 4)  # five distinct intervals, two of them twice
  for (noise in c("per-component", "shared")) {
    record <- check_model(mu = mu, A = A, B = B, x0 = x0, grid = grid, noise = noise, method = "exact", call = NULL)
    m <- engine_model(record)
    expect_identical(dim(m$A), c(2L, 2L, length(unique(diff(grid)))))
    expect_identical(unique(diff(grid))[m$steps], diff(grid))
    paths <- seeded(9, function() ou_paths(mu, A, B, x0, grid = grid, nPaths = sized(quick = 2e4, full = 1e5),
                                           noise = noise, method = "exact", threads = 2))$value
    expect_identical(time(paths), grid)
    for (k in seq_along(grid)[-1]) {
      law <- van_loan_oracle(A, covariance_oracle(B, noise), dt = grid[k])
      expect_lt(max_z(matrix(paths[k, , ], 2), mu + law$M %*% (x0 - mu), law$C), 5,
                label = sprintf("%s noise at time %g: largest deviation in standard errors", noise, grid[k]))
    }
  }
})

test_that("paths in the model's units, the scheme not given, reach the stationary law of the SDE as written", {
  # The sample covariance of exact paths long after their start against S with
  # A S + S A^T + B B^T = 0; the core's per-component noise, whose covariance
  # is diag(rowSums(B^2)), is far from it, so that the test tells the two apart.
  A <- matrix(c(-1, 0.6, 0, -0.3, -1.5, 0.4, 0.2, 0, -0.8), 3)
  B <- matrix(c(0.9, 0.6, -0.3, 0, 0.5, 0.4, 0, 0, 0.3), 3)
  mu <- c(2, 0, -1)
  nPaths <- sized(quick = 2e4, full = 1e5)
  paths <- seeded(31, function() ou_paths(mu, A, B, x0 = mu + 3, dt = 0.5, horizon = 40, nPaths = nPaths,
                                          rows = 81, threads = 2))$value
  expect_identical(attr(paths, "model")[c("noise", "method")], list(noise = "shared", method = "exact"))
  x <- matrix(paths, ncol = nPaths)
  S <- lyapunov(A, tcrossprod(B))
  expect_lt(max_z(x, mu, S), 5, label = "largest deviation from the stationary law, in standard errors")
  expect_gt(max_z(x, mu, lyapunov(A, diag(rowSums(B^2)))), 20)
})
