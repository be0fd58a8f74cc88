# The model's exact law: ou_moments() against Van Loan's block exponentials
# (van_loan_halved() in helper-oracle.R), ou_stationary() against the
# Lyapunov equation and a plain-R solve of its Kronecker form, the one
# approaching the other, and both against the simulators' exact paths.

# Matrix k of an array of n x n matrices, without names.
slice <- function(a, k) matrix(a[, , k], dim(a)[1])

# Q as the schemes read B, in plain R.
plain_noise <- function(B, noise) if (noise == "shared") tcrossprod(B) else diag(rowSums(B^2), nrow(B))

moment_cases <- local({
  set.seed(21)
  list(
    list(name = "one component", mu = 0.5, A = matrix(-1.3), B = matrix(0.7), x0 = 2, t0 = 0,
         times = c(0, 1e-6, 0.3, 0.3, 40)),
    list(name = "two, rotating", mu = c(1, -1), A = matrix(c(-1, 0.4, -0.3, -0.6), 2),
         B = matrix(c(0.5, 0.2, -0.3, 0.4), 2), x0 = c(3, 0), t0 = 2, times = c(7, 2, 2.25, 2.001, 12.5)),
    list(name = "two, non-normal", mu = c(0, 0), A = matrix(c(-1, 0, 60, -1.2), 2), B = diag(c(1, 0.7)),
         x0 = c(1, 1), t0 = -1, times = c(-1, -0.99, 0, 9)),
    list(name = "two, stiff", mu = c(2, 3), A = matrix(c(-500, 1, 0, -0.01), 2), B = matrix(c(1, 0.5, 0.5, 1), 2),
         x0 = c(0, 0), t0 = 0, times = c(1e-4, 0.5, 50, 0)),
    list(name = "three, a component without noise", mu = c(1, 2, 3),
         A = matrix(rnorm(9), 3) / 2 - diag(3), B = rbind(rnorm(3), 0, rnorm(3)), x0 = c(0, 1, -1), t0 = 0.5,
         times = c(0.5, 0.6, 3, 1.7, 0.6)),
    list(name = "three, unstable", mu = c(0, 1, 0), A = matrix(c(0.2, 0, 0, 1, -1, 0, 0, 0.5, -0.1), 3),
         B = matrix(rnorm(9), 3), x0 = c(1, 1, 1), t0 = 0, times = c(2, 0.1, 5))
  )
})

test_that("the moments are Van Loan's at every time, in any order, for both noises", {
  for (case in moment_cases) for (noise in c("shared", "per-component")) {
    got <- ou_moments(case$mu, case$A, case$B, x0 = case$x0, times = case$times, t0 = case$t0, noise = noise)
    Q <- plain_noise(case$B, noise)
    expect_identical(got$time, case$times)
    for (k in seq_along(case$times)) {
      want <- van_loan_halved(case$A, Q, case$times[k] - case$t0)
      label <- sprintf("%s, %s noise, time %g", case$name, noise, case$times[k])
      expect_equal(unname(got$mean[k, ]), as.vector(case$mu + want$M %*% (case$x0 - case$mu)),
                   tolerance = 1e-10, label = label)
      expect_equal(slice(got$cov, k), want$C, tolerance = 1e-10, label = label)
      # The simulators' own transition, bit for bit.
      expect_identical(slice(got$cov, k),
                       slice(core_exact_steps(case$A, noise_covariance(case$B, noise), case$times[k] - case$t0)$C, 1),
                       label = label)
    }
    at_t0 <- case$times == case$t0
    starts <- sum(at_t0)
    expect_identical(got$mean[at_t0, , drop = FALSE],
                     matrix(rep(case$x0, each = starts), starts, length(case$x0), dimnames = dimnames(got$mean)))
    expect_true(all(got$cov[, , at_t0] == 0))
  }
})

test_that("the moments are of the SDE as written by default, named as the components", {
  case <- moment_cases[[2]]
  shared <- ou_moments(case$mu, case$A, case$B, x0 = case$x0, times = case$times, t0 = case$t0, noise = "shared")
  expect_identical(ou_moments(case$mu, case$A, case$B, x0 = case$x0, times = case$times, t0 = case$t0), shared)
  expect_identical(colnames(shared$mean), c("x1", "x2"))
  expect_identical(dimnames(shared$cov)[1:2], list(c("x1", "x2"), c("x1", "x2")))
  named <- ou_moments(c(rate = 1, level = -1), case$A, case$B, times = 1:2)
  expect_identical(colnames(named$mean), c("rate", "level"))
  expect_identical(named$mean, matrix(c(1, 1, -1, -1), 2, dimnames = list(NULL, c("rate", "level"))))
})

test_that("the moments convert to a data frame of time, component, mean and sd, and print", {
  case <- moment_cases[[5]]
  got <- ou_moments(case$mu, case$A, case$B, x0 = case$x0, times = case$times, t0 = case$t0)
  frame <- as.data.frame(got)
  expect_identical(names(frame), c("time", "component", "mean", "sd"))
  expect_identical(frame$time, rep(case$times, 3))
  expect_identical(frame$component, factor(rep(c("x1", "x2", "x3"), each = 5)))
  expect_identical(frame$mean, as.vector(got$mean))
  expect_identical(frame$sd, sqrt(as.vector(t(apply(got$cov, 3, diag)))))
  expect_identical(frame$sd[frame$time == case$t0], c(0, 0, 0))
  expect_output(expect_identical(print(got), got), "Exact moments of a 3-d OU process at 5 times")
  one <- ou_moments(1, -1, 1, times = 2)
  expect_identical(as.data.frame(one), data.frame(time = 2, component = factor("x1"), mean = 1,
                                                  sd = sqrt(one$cov[1, 1, 1])))
  expect_output(print(one), "at time 2\nmean:")
})

# Stable drifts of every kind the stationary law must handle.  The residual
# of the Lyapunov equation is held to 1e-12 ||Q||, or to `floor` ||Q|| where
# ||A|| ||S|| eps is above that: S rounded to doubles has a residual of
# about this much whatever computed it (8e-11 ||Q|| and 2e-12 ||Q|| here).
stationary_cases <- local({
  set.seed(8)
  rotation <- qr.Q(qr(matrix(rnorm(4), 2)))
  # Eigenvectors far from orthogonal, yet not so far that the law is ill-conditioned.
  X <- qr.Q(qr(matrix(rnorm(36), 6))) %*% (diag(6) + 0.3 * upper.tri(diag(6)) * matrix(rnorm(36), 6))
  random <- function(n, shift) list(A = matrix(rnorm(n * n), n) / 2 - shift * diag(n),
                                    B = matrix(rnorm(n * n), n))
  list(
    list(name = "one component", A = matrix(-2), B = matrix(0.7)),
    list(name = "nearly unstable", A = matrix(-1e-3), B = matrix(1)),
    list(name = "diagonal", A = diag(c(-1, -0.1, -5)), B = diag(c(1, 2, 3))),
    list(name = "non-normal", A = matrix(c(-1, 0, 60, -1.2), 2), B = diag(c(1, 0.7))),
    list(name = "stiff", A = diag(c(-1e-3, -1e3)), B = matrix(c(1, 0.3, 0, 1), 2)),
    list(name = "stiff, coupled", A = matrix(c(-1e3, 0, 1, -1e-3), 2), B = matrix(c(1, 0.3, 0, 1), 2)),
    list(name = "stiff, rotated", A = rotation %*% diag(c(-1e-3, -1e3)) %*% t(rotation), B = diag(2),
         floor = 1e-10),
    list(name = "noise of rank one", A = matrix(c(-1, 1, 0, -2), 2), B = matrix(c(1, 2, 0, 0), 2)),
    list(name = "a component without noise", A = matrix(c(-1, 0.5, 0, -2), 2), B = matrix(c(0, 0, 0, 1), 2)),
    list(name = "no noise", A = matrix(c(-1, 0.5, 0, -2), 2), B = matrix(0, 2, 2)),
    list(name = "rotating", A = matrix(c(-0.1, -5, 0, 5, -0.1, 0, 0, 0, -2), 3), B = diag(3)),
    c(list(name = "four"), random(4, 2)),
    c(list(name = "five"), random(5, 2)),
    c(list(name = "six"), random(6, 2.5)),
    list(name = "six, time scales 1e-3 to 100", A = X %*% diag(-10^(-3:2)) %*% solve(X),
         B = matrix(rnorm(36), 6), floor = 1e-11)
  )
})

test_that("the stationary covariance solves the Lyapunov equation, as its Kronecker form does", {
  for (case in stationary_cases) for (noise in c("shared", "per-component")) {
    n <- nrow(case$A)
    mu <- seq_len(n) / 2
    got <- ou_stationary(mu, case$A, case$B, noise = noise)
    label <- sprintf("%s, %s noise", case$name, noise)
    S <- unname(got$cov)
    Q <- plain_noise(case$B, noise)
    residual <- norm(case$A %*% S + S %*% t(case$A) + Q, "F")
    expect_lte(residual, (case$floor %||% 1e-12) * norm(Q, "F"), label = label)
    kronecker_form <- kronecker(diag(n), case$A) + kronecker(case$A, diag(n))
    expect_equal(S, matrix(solve(kronecker_form, -as.vector(Q)), n), tolerance = 1e-10, label = label)
    expect_identical(S, t(S), label = label)
    expect_gte(min(eigen(S, symmetric = TRUE, only.values = TRUE)$values), -1e-12 * max(abs(S)), label = label)
    expect_identical(unname(got$mean), mu, label = label)
  }
})

test_that("the moments approach the stationary law, and are it from the interval it is taken over", {
  for (case in stationary_cases) {
    n <- nrow(case$A)
    mu <- seq_len(n)
    law <- ou_stationary(mu, case$A, case$B)
    long <- ou_moments(mu, case$A, case$B, x0 = mu + 1, times = c(1e4, 1e6), t0 = -3)
    expect_equal(slice(long$cov, 2), unname(law$cov), tolerance = 1e-10, label = case$name)
    expect_equal(long$mean[2, ], law$mean, tolerance = 1e-12, label = case$name)
    interval <- core_stationary(case$A, noise_covariance(case$B, "shared"))$interval
    exact <- ou_moments(mu, case$A, case$B, times = c(interval, 2 * interval, 64 * interval))
    for (k in 1:3) expect_identical(slice(exact$cov, k), unname(law$cov), label = case$name)
  }
})

test_that("exact paths of the SDE as written end in its stationary law", {
  mu <- c(1, -2)
  A <- matrix(c(-1, 0.8, -0.5, -1.5), 2)
  B <- matrix(c(1, 0.9, 0, 0.4), 2)  # strongly correlated: B B^T is far from diag(rowSums(B^2))
  law <- ou_stationary(mu, A, B)
  set.seed(5)
  paths <- sized(quick = 1000, full = 4000)
  x <- ou_paths(mu, A, B, x0 = mu, nPaths = paths, noise = "shared", method = "exact", dt = 0.5, horizon = 12)
  end <- t(matrix(x[dim(x)[1], , ], 2))
  S <- law$cov
  se_cov <- sqrt((diag(S) %o% diag(S) + S^2) / paths)
  expect_true(all(abs(stats::cov(end) - S) < 4 * se_cov))
  expect_true(all(abs(colMeans(end) - mu) < 4 * sqrt(diag(S) / paths)))
  # The per-component law differs here by many standard errors: the test tells the noises apart.
  expect_true(any(abs(unname(ou_stationary(mu, A, B, noise = "per-component")$cov) - S) > 10 * se_cov))
})

test_that("the stationary law prints", {
  law <- ou_stationary(c(a = 0, b = 1), diag(c(-1, -2)), diag(2))
  expect_equal(law$cov, matrix(c(0.5, 0, 0, 0.25), 2, dimnames = list(c("a", "b"), c("a", "b"))), tolerance = 1e-15)
  expect_output(expect_identical(print(law), law), "Stationary law of a 2-d OU process\nmean:\na b")
})

test_that("what is not a model, a time or a stable drift is refused by name", {
  A <- matrix(c(-1, 0.4, -0.3, -0.6), 2)
  B <- diag(2)
  cases <- list(
    list(quote(ou_moments("a", A, B, times = 1)), "mu", "'mu' must be a numeric vector"),
    list(quote(ou_moments(numeric(), A, B, times = 1)), "mu", "one or more components"),
    list(quote(ou_moments(1:2, diag(3), B, times = 1)), "A", "'A' must be 2 x 2"),
    list(quote(ou_moments(1:2, A, B * NA, times = 1)), "B", "'B' must be finite"),
    list(quote(ou_moments(1:2, A, B, x0 = 1, times = 1)), "x0", "'x0' must have length 2"),
    list(quote(ou_moments(1:2, A, B)), "times", "'times' must be given"),
    list(quote(ou_moments(1:2, A, B, times = c(2, 0.5), t0 = 1)), "times",
         "'times' must be at or after 't0' = 1, but element 2 is 0.5"),
    list(quote(ou_moments(1:2, A, B, times = c(1, NA))), "times", "'times' must be finite"),
    list(quote(ou_moments(1:2, A, B, times = "1")), "times", "'times' must be a numeric vector"),
    list(quote(ou_moments(1:2, A, B, times = numeric())), "times", "'times' must be a numeric vector"),
    list(quote(ou_moments(1:2, A, B, times = matrix(1:4, 2))), "times", "'times' must be a numeric vector"),
    list(quote(ou_moments(1:2, A, B, times = 1, t0 = c(0, 1))), "t0", "'t0' must be one finite number"),
    list(quote(ou_moments(1:2, A, B, times = 1e308, t0 = -1e308)), "times",
         "'times': the interval from 't0' = -1e+308 to 1e+308 is beyond the range of doubles"),
    list(quote(ou_moments(1:2, A, B, times = 1, noise = "both")), "noise", "'noise' must be one of"),
    list(quote(ou_moments(1:2, -A, B, times = c(1, 1e4))), "times",
         "'times': at time 10000 the moments grow beyond the range of doubles"),
    list(quote(ou_moments(1:2, A, B * 1e200, times = 1)), "B", "'B': the noise's covariance overflows"),
    list(quote(ou_stationary(1:2, "A", B)), "A", "'A' must be a numeric 2 x 2 matrix"),
    list(quote(ou_stationary(1:2, A, B, noise = 1)), "noise", "'noise' must be one of"),
    list(quote(ou_stationary(1:2, diag(c(-1, 0.5)), B)), "A",
         "'A' is not stable: it has an eigenvalue of real component 0.5 >= 0"),
    list(quote(ou_stationary(1:2, -A, B)), "A", "of real component 0.8 >= 0"),
    list(quote(ou_stationary(1:2, matrix(0, 2, 2), B)), "A", "of real component 0 >= 0"),
    list(quote(ou_stationary(1:2, diag(-1e-310, 2), B)), "A",
         "'A': the stationary covariance is beyond the range of doubles")
  )
  for (case in cases) expect_refusal(eval(case[[1]]), case[[2]], case[[3]])
})

test_that("the stationary entry point refuses what is not a drift and a covariance", {
  I <- diag(2)
  cases <- list(
    list(quote(core_stationary(1:4, I)), "A", "square double matrix"),
    list(quote(core_stationary(I * NaN, I)), "A", "finite"),
    list(quote(core_stationary(-I, diag(3))), "Q", "the size of 'A'"),
    list(quote(core_stationary(-I, matrix(c(1, 0, 0.5, 1), 2))), "Q", "symmetric")
  )
  for (case in cases) expect_refusal(eval(case[[1]]), case[[2]], case[[3]])
})
