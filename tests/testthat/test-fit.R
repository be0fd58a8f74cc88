truth <- list(mu = c(a = 1, b = -1), A = matrix(c(-1, 0.4, -0.3, -0.6), 2),
              B = matrix(c(0.5, 0.2, 0, 0.3), 2))

# B with B B^T = Q, for the likelihood of a fit's Q.
factor_of <- function(Q) t(chol(Q))

test_that("a fit to 20000 observations recovers the model within a few standard errors", {
  set.seed(42)
  x <- ou_euler(truth$mu, truth$A, truth$B, h = 0.1, nTimes = sized(quick = 5001, full = 20001), noise = "shared",
                method = "exact")
  fit <- ou_fit(x, noise = "shared")
  Q <- tcrossprod(truth$B)
  true <- c(truth$mu, truth$A, Q[lower.tri(Q, diag = TRUE)])
  z <- (coef(fit) - true) / sqrt(diag(vcov(fit)))
  expect_true(all(abs(z) < 4), label = paste(format(z, digits = 2), collapse = " "))
  at_truth <- ou_loglik(x, truth$mu, truth$A, truth$B, noise = "shared")
  expect_gte(c(logLik(fit)), at_truth)
  expect_equal(c(logLik(fit)), ou_loglik(x, fit$mu, fit$A, factor_of(fit$Q), noise = "shared"), tolerance = 1e-12)
  # The closed form is the maximum: no step of a tenth of a standard error
  # along any parameter raises the likelihood.
  se <- sqrt(diag(vcov(fit)))
  for (k in seq_along(se)) for (s in c(-1, 1)) {
    p <- coef(fit)
    p[k] <- p[k] + s * se[k] / 10
    Qk <- matrix(0, 2, 2)
    Qk[lower.tri(Qk, diag = TRUE)] <- p[7:9]
    Qk <- Qk + t(Qk) - diag(diag(Qk))
    expect_lt(ou_loglik(x, p[1:2], matrix(p[3:6], 2), factor_of(Qk), noise = "shared"), c(logLik(fit)))
  }
})

test_that("per-component noise and unequal intervals are fitted at the likelihood's maximum", {
  set.seed(7)
  rows <- sort(c(1, sample(2:20000, 1500)))
  cases <- list(
    list(x = ou_euler(truth$mu, truth$A, truth$B, h = 0.1, nTimes = 4001, noise = "per-component", method = "exact"),
         noise = "per-component", Q = covariance_oracle(truth$B, "per-component")),
    list(x = ou_euler(truth$mu, truth$A, truth$B, h = 0.1, nTimes = 20000, times = rows, noise = "shared",
                      method = "exact"), noise = "shared", Q = tcrossprod(truth$B))
  )
  for (case in cases) {
    fit <- ou_fit(case$x, noise = case$noise)
    expect_identical(fit$method, "numerical maximisation")
    true <- c(truth$mu, truth$A, if (case$noise == "shared") case$Q[lower.tri(case$Q, diag = TRUE)] else diag(case$Q))
    z <- (coef(fit) - true) / sqrt(diag(vcov(fit)))
    expect_true(all(abs(z) < 4.5), label = paste(format(z, digits = 2), collapse = " "))
    B <- if (case$noise == "shared") factor_of(fit$Q) else diag(sqrt(diag(fit$Q)))
    expect_equal(c(logLik(fit)), ou_loglik(case$x, fit$mu, fit$A, B, noise = case$noise), tolerance = 1e-12)
    expect_gte(c(logLik(fit)), ou_loglik(case$x, truth$mu, truth$A, truth$B, noise = case$noise))
  }
})

test_that("a fit's likelihood from the moments of its intervals is the row-by-row sum", {
  for (n in 1:3) for (few in c(FALSE, TRUE)) {
    set.seed(n)
    A <- -diag(n) + matrix(rnorm(n * n, sd = 0.2), n)
    B <- diag(n) + lower.tri(diag(n)) * 0.3
    rows <- if (few) sort(c(1, sample(2:3000, 800)))
    x <- ou_euler(rnorm(n), A, B, h = 0.1, nTimes = 3000, times = rows, noise = "shared", method = "exact")
    data <- with_moments(observed_paths(list(x, x[1:500, , drop = FALSE]), noise = "shared", times = list(),
                                                threads = 1L, call = NULL))
    expect_false(is.null(data$moments))
    mu <- rnorm(n)
    expect_equal(fit_loglik(data, mu = mu, A = A, Q = tcrossprod(B), call = NULL),
                 loglik_value(data, mu = mu, A = A, Q = tcrossprod(B), call = NULL), tolerance = 1e-11)
  }
})

test_that("a fit has the shape of R's model objects", {
  set.seed(3)
  x <- ou_euler(truth$mu, truth$A, truth$B, h = 0.2, nTimes = 800, noise = "shared", method = "exact")
  fit <- ou_fit(x, noise = "shared")
  names <- c("mu[a]", "mu[b]", "A[a,a]", "A[b,a]", "A[a,b]", "A[b,b]", "Q[a,a]", "Q[b,a]", "Q[b,b]")
  expect_identical(names(coef(fit)), names)
  expect_identical(dimnames(vcov(fit)), list(names, names))
  expect_identical(names(fit$mu), c("a", "b"))
  expect_identical(dimnames(fit$A), list(c("a", "b"), c("a", "b")))
  expect_true(isSymmetric(fit$Q))
  ll <- logLik(fit)
  expect_s3_class(ll, "logLik")
  expect_identical(attr(ll, "df"), 9L)
  expect_identical(attr(ll, "nobs"), 799L)
  expect_identical(nobs(fit), 799L)
  expect_equal(AIC(fit), -2 * c(ll) + 2 * 9)
  expect_equal(BIC(fit), -2 * c(ll) + log(799) * 9)
  ci <- confint(fit)
  expect_identical(dimnames(ci), list(names, c("2.5 %", "97.5 %")))
  expect_true(all(ci[, 1] < coef(fit) & coef(fit) < ci[, 2]))
  table <- summary(fit)$coefficients
  expect_identical(colnames(table), c("Estimate", "Std. Error", "z value"))
  expect_equal(table[, "Std. Error"], sqrt(diag(vcov(fit))))
  expect_output(print(fit), "An OU fit of 2 components to 1 path of 800 times, dt = 0.04; shared noise")
  expect_output(print(summary(fit)), "Std. Error")
  per <- ou_fit(x, noise = "per-component")
  expect_identical(names(coef(per)), c(names[1:6], "Q[a,a]", "Q[b,b]"))
  expect_identical(per$Q[1, 2], 0)
})

test_that("simulate() gives paths of the fitted model, reproducible from its seed", {
  set.seed(5)
  x <- ou_euler(truth$mu, truth$A, truth$B, h = 0.1, nTimes = 300, noise = "shared", method = "exact")
  fit <- ou_fit(x, noise = "shared")
  set.seed(99)
  before <- .Random.seed
  one <- simulate(fit, nsim = 2, seed = 1)
  expect_identical(.Random.seed, before)
  expect_identical(simulate(fit, nsim = 2, seed = 1), one)
  expect_identical(attr(one, "seed"), structure(1, kind = as.list(RNGkind())))
  set.seed(1)
  want <- ou_paths(fit$mu, fit$A, t(chol(fit$Q)), x0 = x[1, ], h = 0.1, nTimes = 300, nPaths = 2, noise = "shared",
                   method = "exact")
  expect_identical(as.array(structure(one, seed = NULL)), as.array(want))
  expect_identical(time(one), time(x))
  # Without a seed, the caller's generator is used and moves.
  set.seed(2)
  a <- simulate(fit, nsim = 1)
  set.seed(2)
  expect_identical(as.array(simulate(fit, nsim = 1)), as.array(a))
  expect_false(identical(.Random.seed, before))
  # On unequal intervals, the paths are on the fit's grid.
  grid <- cumsum(c(0, rep(c(0.05, 0.3, 0.12), 100)))
  fit <- ou_fit(ou_euler(truth$mu, truth$A, truth$B, grid = grid, noise = "shared", method = "exact"), noise = "shared")
  expect_identical(time(simulate(fit, nsim = 2, seed = 3)), grid)
})

test_that("predict() gives the law ahead of the last observation", {
  set.seed(6)
  x <- ou_euler(truth$mu, truth$A, truth$B, h = 0.1, nTimes = 500, noise = "shared", method = "exact")
  fit <- ou_fit(x, noise = "shared")
  last <- time(x)[500]
  ahead <- predict(fit, times = last + c(0, 0.5, 3))
  expect_identical(dim(ahead$mean), c(3L, 2L))
  expect_identical(dim(ahead$cov), c(2L, 2L, 3L))
  expect_equal(unname(ahead$mean[1, ]), as.vector(x[500, ]))
  expect_equal(ahead$cov[, , 1], matrix(0, 2, 2, dimnames = list(c("a", "b"), c("a", "b"))))
  for (k in 2:3) {
    tau <- ahead$times[k] - last
    A <- unname(fit$A)
    Q <- unname(fit$Q)
    law <- van_loan_oracle(A, Q, tau)
    expect_equal(unname(ahead$mean[k, ]), as.vector(fit$mu + law$M %*% (x[500, ] - fit$mu)), tolerance = 1e-10)
    expect_equal(unname(ahead$cov[, , k]), law$C, tolerance = 1e-10)
  }
})

test_that("ou_fit() and its methods refuse what the data cannot identify or the call does not fit", {
  set.seed(8)
  anticorrelated <- as.numeric(stats::arima.sim(list(ar = -0.6), 300))
  walk <- cumsum(rnorm(60))
  x <- ou_euler(truth$mu, truth$A, truth$B, h = 0.1, nTimes = 200, noise = "shared", method = "exact")
  fit <- ou_fit(x, noise = "shared")
  cases <- list(
    list(quote(ou_fit(anticorrelated, dt = 1)), "x", "has the eigenvalue -0."),
    list(quote(ou_fit(walk[1:3], dt = 1)), "x", "needs at least 3"),
    list(quote(ou_fit(cbind(walk, 2), dt = 1)), "x", "collinear"),
    list(quote(ou_fit(cbind(walk, 2 * walk), dt = 1)), "x", "collinear"),
    list(quote(ou_fit(list(as.matrix(x), walk), dt = 1)), "x", "same number of components"),
    list(quote(ou_fit(x, dt = 1)), "dt", "carries its times"),
    list(quote(ou_fit(x, noise = "none")), "noise", "must be one of"),
    list(quote(predict(fit, times = 1)), "times", "at or after the last observation"),
    list(quote(predict(fit)), "times", "at or after the last observation"),
    list(quote(predict(fit, times = 100, path = 2)), "path", "from 1 to 1"),
    list(quote(simulate(fit, nsim = 0)), "nsim", "whole number")
  )
  for (case in cases) {
    expect_refusal(eval(case[[1]]), case[[2]], case[[3]], info = deparse(case[[1]]))
  }
})

test_that("refusals of the time arguments name what ou_fit() and ou_loglik() take", {
  m <- list(mu = c(1, -1), A = diag(-1, 2), B = diag(2))
  x <- matrix(rnorm(20), 10)
  cases <- list(
    list(quote(ou_fit(matrix(0, 0, 2), dt = 1)), "x", "'x' must have at least one row"),
    list(quote(ou_loglik(matrix(0, 0, 2), m$mu, m$A, m$B, dt = 1)), "x", "'x' must have at least one row"),
    list(quote(ou_fit(matrix(1, 1, 2), horizon = 1)), "horizon", "'horizon' = 1 with the 1 row of 'x' leaves no step"),
    list(quote(ou_fit(x, horizon = 0)), "horizon", "'horizon' = 0 with the 10 rows of 'x' leaves no step"),
    list(quote(ou_fit(x, horizon = 1, dt = 1)), "horizon", "the rows of 'x' fix the number of times"),
    list(quote(ou_loglik(x, m$mu, m$A, m$B, horizon = 1, h = 1)), "horizon", "the rows of 'x' fix the number of times"),
    list(quote(ou_loglik(x, m$mu, m$A, m$B)), "dt", "give the step as 'dt' (or 'h'), or a 'horizon', or a 'grid'"),
    list(quote(ou_fit(x, dt = 1e308, t0 = 1)), "x", "beyond the range of doubles")
  )
  for (case in cases) {
    e <- expect_refusal(eval(case[[1]]), case[[2]], case[[3]])
    expect_false(grepl("nTimes", conditionMessage(e)), label = deparse(case[[1]]))
  }
})

test_that("components are matched by name, in the data and in the parameters, and named x1, x2, ... without", {
  set.seed(11)
  x <- ou_paths(truth$mu, truth$A, truth$B, h = 0.1, nTimes = 1500, nPaths = 2, noise = "shared", method = "exact")
  p1 <- x[, , 1]
  p2 <- x[, , 2]
  fit <- ou_fit(list(p1, p2), noise = "shared")
  swapped <- ou_fit(list(p1, p2[, c("b", "a")]), noise = "shared")
  expect_equal(coef(swapped), coef(fit), tolerance = 1e-10)
  expect_equal(ou_fit(list(p2[, c("b", "a")], p1), noise = "shared")$mu, fit$mu[c("b", "a")], tolerance = 1e-8)
  # Unnamed paths are taken by position beside named ones.
  expect_equal(coef(ou_fit(list(as.matrix(p1), unname(as.matrix(p2))), dt = 0.01, noise = "shared")), coef(fit),
               tolerance = 1e-10)
  # The parameters of ou_loglik(), by name too.
  B <- truth$B
  dimnames(B) <- list(c("a", "b"), c("w1", "w2"))
  A <- truth$A
  dimnames(A) <- list(c("a", "b"), c("a", "b"))
  want <- ou_loglik(p1, unname(truth$mu), unname(truth$A), unname(truth$B))
  expect_equal(ou_loglik(p1, truth$mu[c("b", "a")], A[c("b", "a"), ], B[c("b", "a"), ]), want, tolerance = 1e-12)
  expect_equal(ou_loglik(p1, truth$mu, A[, c("b", "a")], B[, c("w2", "w1")]), want, tolerance = 1e-12)
  expect_equal(ou_loglik(p2[, c("b", "a")], truth$mu, A, B), ou_loglik(p2, truth$mu, A, B), tolerance = 1e-12)
  expect_equal(ou_loglik(p1, c(`mu[b]` = -1, `mu[a]` = 1), truth$A, truth$B), want, tolerance = 1e-12)
  # Unnamed data read the parameters by mu's names.
  plain <- unname(as.matrix(p1))
  expect_equal(ou_loglik(plain, truth$mu, A[c("b", "a"), c("b", "a")], B, dt = 0.01), want, tolerance = 1e-12)
  # Without names, the components are x1, x2, ... as a result's are.
  unnamed <- ou_fit(plain, dt = 0.01, noise = "shared")
  expect_identical(names(unnamed$mu), c("x1", "x2"))
  expect_identical(names(coef(unnamed))[c(1, 4, 9)], c("mu[x1]", "A[x2,x1]", "Q[x2,x2]"))
  expect_equal(ou_loglik(plain, unnamed$mu, unnamed$A, factor_of(unnamed$Q), dt = 0.01), c(logLik(unnamed)),
               tolerance = 1e-12)
  renamed <- p2
  colnames(renamed) <- c("a", "c")
  cases <- list(
    list(quote(ou_fit(list(p1, renamed))), "x", "the paths of 'x' name different components (a, b; a, c)"),
    list(quote(ou_loglik(p1, c(a = 1, c = 2), truth$A, truth$B)), "mu",
         "'mu' names its levels a, c, but 'x' names the components a, b"),
    list(quote(ou_loglik(p1, truth$mu, `dimnames<-`(truth$A, list(NULL, c("b", "c"))), truth$B)), "A",
         "'A' names its columns b, c"),
    list(quote(ou_loglik(plain, truth$mu, truth$A, `rownames<-`(truth$B, c("a", "z")), dt = 0.01)), "B",
         "'B' names its rows a, z, but 'mu' names the components a, b")
  )
  for (case in cases) expect_refusal(eval(case[[1]]), case[[2]], case[[3]])
})

test_that("one component is fitted by the closed form for either noise, and a maximum is judged by its derivatives", {
  set.seed(2)
  x <- ou_euler(0.5, matrix(0.5), matrix(1), h = 0.1, nTimes = 2000, method = "exact")  # not stationary
  per <- ou_fit(x, noise = "per-component")
  shared <- ou_fit(x, noise = "shared")
  expect_identical(per$method, "closed form")
  expect_identical(unname(coef(per)), unname(coef(shared)))
  expect_equal(unname(vcov(per)), unname(vcov(shared)), tolerance = 1e-4)
  # nlminb() reports false convergence from the closed form, which is the
  # maximum: the numerical fit takes it, by the gradient and the Hessian.
  data <- with_moments(observed_paths(x, "per-component", list(), 1L, NULL))
  closed <- closed_form(data, NULL)$estimate
  numeric <- numeric_fit(data, closed, NULL, NULL)
  expect_equal(c(numeric$mu, numeric$A, numeric$Q), c(closed$mu, closed$A, closed$Q), tolerance = 1e-6)
})

# The log-likelihood of one path on a grid of step dt from the scatter of
# its residuals, in plain R: smooth in the parameters to rounding, so that
# its central differences resolve a gain of 1e-9.
scatter_loglik <- function(x, dt, mu, A, Q) {
  n <- length(mu)
  E <- as.matrix(Matrix::expm(rbind(cbind(-A, Q), cbind(matrix(0, n, n), t(A))) * dt))
  M <- t(E[n + seq_len(n), n + seq_len(n)])
  C <- M %*% E[seq_len(n), n + seq_len(n)]
  C <- (C + t(C)) / 2
  centred <- sweep(x, 2, mu)
  r <- centred[-1, , drop = FALSE] - centred[-nrow(x), , drop = FALSE] %*% t(M)
  -0.5 * ((nrow(x) - 1) * (n * log(2 * pi) + as.numeric(determinant(C)$modulus)) + sum(diag(solve(C, crossprod(r)))))
}

# f's gradient and Hessian at p by central differences of steps h.
numerical_derivatives <- function(f, p, h) {
  k <- length(p)
  f0 <- f(p)
  at <- function(d) f(p + d)
  g <- double(k)
  H <- matrix(0, k, k)
  for (i in seq_len(k)) {
    e <- replace(double(k), i, h[i])
    up <- at(e)
    down <- at(-e)
    g[i] <- (up - down) / (2 * h[i])
    H[i, i] <- (up - 2 * f0 + down) / h[i]^2
    for (j in seq_len(i - 1)) {
      d <- replace(double(k), j, h[j])
      H[i, j] <- H[j, i] <- (at(e + d) - at(e - d) - at(-e + d) + at(-e - d)) / (4 * h[i] * h[j])
    }
  }
  list(gradient = g, hessian = H)
}

test_that("a numerical fit ends where one more Newton step gains less than 1e-8", {
  set.seed(1)
  x <- ou_euler(truth$mu, truth$A, truth$B, h = 0.1, nTimes = 3001, noise = "per-component", method = "exact")
  fit <- ou_fit(x, noise = "per-component")
  expect_identical(fit$method, "numerical maximisation")
  f <- function(p) scatter_loglik(unclass(x)[, ], 0.01, p[1:2], matrix(p[3:6], 2), diag(p[7:8]))
  expect_equal(f(coef(fit)), c(logLik(fit)), tolerance = 1e-12)
  d <- numerical_derivatives(f, coef(fit), 0.02 * sqrt(diag(vcov(fit))))
  gain <- sum(d$gradient * solve(-d$hessian, d$gradient)) / 2
  expect_lt(gain, 1e-8)
  # The fit's standard errors are those of this Hessian.
  expect_equal(unname(vcov(fit)), solve(-d$hessian), tolerance = 1e-3)
})

test_that("strongly correlated noise is fitted, with the curvature's standard errors", {
  rho <- 0.99
  B <- t(chol(matrix(c(0.25, rho * 0.2, rho * 0.2, 0.16), 2)))
  set.seed(4)
  x <- ou_euler(truth$mu, truth$A, B, h = 0.1, nTimes = 5001, noise = "shared", method = "exact")
  fit <- ou_fit(x, noise = "shared")
  expect_equal(cov2cor(fit$Q)[1, 2], rho, tolerance = 1e-3)
  toQ <- function(q) {
    Q <- matrix(0, 2, 2)
    Q[lower.tri(Q, diag = TRUE)] <- q
    Q + t(Q) - diag(diag(Q))
  }
  f <- function(p) scatter_loglik(unclass(x)[, ], 0.01, p[1:2], matrix(p[3:6], 2), toQ(p[7:9]))
  # The Hessian in the reported parameters, by differences along directions
  # scaled to the estimates' spread (a linear map p = coef + L z, whose
  # Hessian in z is L^T H L whatever L is).
  L <- t(chol(vcov(fit)))
  H <- numerical_derivatives(function(z) f(coef(fit) + as.vector(L %*% z)), double(9), rep(0.1, 9))$hessian
  want <- L %*% solve(-H, t(L))
  scale <- sqrt(outer(diag(want), diag(want)))
  expect_lt(max(abs(vcov(fit) - want)[7:9, 7:9] / scale[7:9, 7:9]), 1e-4)
  expect_lt(max(abs(vcov(fit) - want) / scale), 1e-3)
  # On unequal intervals, the numerical maximisation reaches it too.
  grid <- cumsum(c(0, rep(c(0.01, 0.03, 0.02), 700)))
  y <- ou_euler(truth$mu, truth$A, B, grid = grid, noise = "shared", method = "exact")
  uneven <- ou_fit(y, noise = "shared")
  expect_identical(uneven$method, "numerical maximisation")
  expect_equal(cov2cor(uneven$Q)[1, 2], rho, tolerance = 1e-2)
})

# Q from its lower triangle, as coef() lists it for shared noise.
symmetric_from_lower <- function(q, n) {
  Q <- matrix(0, n, n)
  Q[lower.tri(Q, diag = TRUE)] <- q
  Q + t(Q) - diag(diag(Q), n)
}

# The log-likelihood at the entries `entries` (named as coef() names them)
# put in place of a fit's, with ou_loglik().
loglik_at <- function(x, fit, entries, noise) {
  n <- length(fit$mu)
  all <- c(coef(fit), fit$fixed)[parameter_layout(n, noise, names(fit$mu))$names]
  all[names(entries)] <- entries
  Q <- if (noise == "shared") symmetric_from_lower(all[n + n * n + seq_len(n * (n + 1) / 2)], n)
       else diag(all[n + n * n + seq_len(n)], n)
  B <- if (noise == "shared") factor_of(Q) else diag(sqrt(diag(Q)), n)
  ou_loglik(x, all[seq_len(n)], matrix(all[n + seq_len(n * n)], n), B, noise = noise)
}

test_that("a fit holding every entry gives the likelihood there, and nothing to estimate", {
  set.seed(21)
  x <- ou_euler(truth$mu, truth$A, truth$B, h = 0.1, nTimes = 400, noise = "shared", method = "exact")
  for (noise in c("shared", "per-component")) {
    Q <- noise_covariance(truth$B, noise)
    fit <- ou_fit(x, noise = noise, fixed = list(mu = truth$mu, A = truth$A, Q = Q))
    expect_identical(c(logLik(fit)), ou_loglik(x, truth$mu, truth$A, truth$B, noise = noise))
    expect_identical(unname(fit$A), truth$A)
    expect_identical(unname(fit$Q), Q)
    expect_length(coef(fit), 0)
    expect_identical(dim(vcov(fit)), c(0L, 0L))
    expect_identical(attr(logLik(fit), "df"), 0L)
    expect_identical(AIC(fit), -2 * c(logLik(fit)))
    expect_output(print(fit), "Held fixed")
  }
})

test_that("a fit with entries held maximises over the others", {
  set.seed(22)
  diagonal <- list(mu = c(a = 1, b = -1), A = diag(c(-1, -0.6)), B = truth$B)
  x <- ou_euler(diagonal$mu, diagonal$A, diagonal$B, h = 0.1, nTimes = sized(quick = 4001, full = 10001),
                noise = "shared", method = "exact")
  full <- ou_fit(x, noise = "shared")
  held <- matrix(c(NA, 0, 0, NA), 2)
  fit <- ou_fit(x, noise = "shared", fixed = list(A = held))
  expect_identical(fit$method, "numerical maximisation")
  free <- c("mu[a]", "mu[b]", "A[a,a]", "A[b,b]", "Q[a,a]", "Q[b,a]", "Q[b,b]")
  expect_identical(names(coef(fit)), free)
  expect_identical(dimnames(vcov(fit)), list(free, free))
  expect_identical(fit$fixed, c(`A[b,a]` = 0, `A[a,b]` = 0))
  expect_identical(attr(logLik(fit), "df"), 7L)
  expect_equal(BIC(fit), -2 * c(logLik(fit)) + log(nobs(fit)) * 7)
  expect_identical(unname(fit$A[c(2, 3)]), c(0, 0))
  # On data from a diagonal A, the held fit is close to the full one, and
  # below it.
  se <- sqrt(diag(vcov(full)))
  expect_true(all(abs(diag(fit$A) - diag(full$A)) < se[c("A[a,a]", "A[b,b]")]))
  expect_lte(c(logLik(fit)), c(logLik(full)))
  expect_equal(c(logLik(fit)), ou_loglik(x, fit$mu, fit$A, factor_of(fit$Q), noise = "shared"), tolerance = 1e-12)
  # No step of a tenth of a standard error along a free parameter raises
  # the likelihood.
  se <- sqrt(diag(vcov(fit)))
  for (k in names(se)) for (s in c(-1, 1)) {
    step <- coef(fit)[k] + s * se[k] / 10
    expect_lt(loglik_at(x, fit, step, "shared"), c(logLik(fit)), label = sprintf("%s %+d", k, s))
  }
  table <- summary(fit)$coefficients
  expect_identical(rownames(table), free)
  expect_output(print(summary(fit)), "Held fixed \\(not estimated\\):\\s+A\\[b,a\\] A\\[a,b\\]")
})

test_that("holding mu at the full fit's estimate leaves A and Q where the full fit has them", {
  set.seed(23)
  rows <- sort(c(1, sample(2:6000, 1500)))
  cases <- list(
    list(x = ou_euler(truth$mu, truth$A, truth$B, h = 0.1, nTimes = 3000, noise = "shared", method = "exact"),
         noise = "shared"),
    list(x = ou_euler(truth$mu, truth$A, truth$B, h = 0.1, nTimes = 6000, times = rows, noise = "shared",
                      method = "exact"), noise = "shared"),
    list(x = ou_euler(truth$mu, truth$A, truth$B, h = 0.1, nTimes = 3000, noise = "per-component",
                      method = "exact"), noise = "per-component")
  )
  for (case in cases) {
    full <- ou_fit(case$x, noise = case$noise)
    held <- ou_fit(case$x, noise = case$noise, fixed = list(mu = full$mu))
    expect_identical(held$method, "numerical maximisation")
    expect_identical(held$mu, full$mu)
    # Both maxima are found to a gain below 1e-8 in log-likelihood: within
    # sqrt(2e-8) of a standard error.
    shared <- names(coef(held))
    apart <- abs(coef(held) - coef(full)[shared]) / sqrt(diag(vcov(full)))[shared]
    expect_lt(max(apart), 1e-3)
    expect_equal(c(logLik(held)), c(logLik(full)), tolerance = 1e-11)
    # With mu known, A and Q are known better.
    expect_true(all(diag(vcov(held)) <= diag(vcov(full))[names(coef(held))] * (1 + 1e-3)))
  }
})

test_that("shared noise held diagonal is per-component noise, and Q's held variances are kept", {
  set.seed(24)
  x <- ou_euler(truth$mu, truth$A, truth$B, h = 0.1, nTimes = 2000, noise = "shared", method = "exact")
  per <- ou_fit(x, noise = "per-component")
  diagonal <- ou_fit(x, noise = "shared", fixed = list(Q = diag(NA_real_, 2)))
  expect_identical(names(coef(diagonal)), names(coef(per)))
  expect_identical(diagonal$fixed, c(`Q[b,a]` = 0))
  expect_equal(c(logLik(diagonal)), c(logLik(per)), tolerance = 1e-9)
  expect_equal(coef(diagonal), coef(per), tolerance = 1e-5)
  # One variance held, the other estimated, with either noise.
  for (noise in c("shared", "per-component")) {
    fit <- ou_fit(x, noise = noise, fixed = list(Q = matrix(c(0.3, 0, 0, NA), 2)))
    expect_identical(fit$Q[1, 1], 0.3)
    expect_identical(fit$Q[1, 2], 0)
    expect_false("Q[a,a]" %in% names(coef(fit)))
    expect_true("Q[b,b]" %in% names(coef(fit)))
    expect_lt(c(logLik(fit)), c(logLik(per)))
  }
  # Entries are read by the data's names.
  swapped <- ou_fit(x, noise = "shared", fixed = list(mu = c(b = -1, a = 1), A = matrix(c(NA, 0, 0, NA), 2,
                                                                                      dimnames = list(c("b", "a"), c("b", "a")))))
  expect_identical(unname(swapped$mu), c(1, -1))
  # All NA is no constraint: the closed form.
  free <- ou_fit(x, noise = "shared", fixed = list(mu = c(NA, NA), A = matrix(NA_real_, 2, 2)))
  expect_identical(free$method, "closed form")
  expect_identical(coef(free), coef(ou_fit(x, noise = "shared")))
})

test_that("ou_fit() refuses what it cannot hold, naming fixed", {
  set.seed(25)
  x <- ou_euler(truth$mu, truth$A, truth$B, h = 0.1, nTimes = 300, noise = "shared", method = "exact")
  fit_with <- function(fixed, noise = "shared") ou_fit(x, noise = noise, fixed = fixed)
  cases <- list(
    list(1, "'fixed' must be a list of any of mu, A and Q"),
    list(list(1), "'fixed' must be a list of any of mu, A and Q"),
    list(list(B = diag(2)), "'fixed' must be a list of any of mu, A and Q"),
    list(list(mu = 1, mu = 2), "each named once"),
    list(list(mu = 1), "'fixed$mu' must be a vector of 2 of numbers"),
    list(list(mu = "a"), "'fixed$mu' must be a vector of 2"),
    list(list(A = c(1, 2, 3, 4)), "'fixed$A' must be a 2 x 2 matrix"),
    list(list(A = diag(NA, 2)), "'fixed$A' must be a 2 x 2 matrix of numbers, NA where the entry is estimated"),
    list(list(A = diag(c(Inf, NA))), "'fixed$A' must hold finite numbers"),
    list(list(mu = c(NaN, 1)), "'fixed$mu' must hold finite numbers"),
    list(list(mu = c(a = 1, c = 2)), "'fixed' names fixed$mu's levels a, c, but 'x' names the components a, b"),
    list(list(Q = matrix(c(NA, 0.1, 0.1, NA), 2)), "'fixed$Q' can hold Q wholly"),
    list(list(Q = matrix(c(0.2, NA, NA, 0.2), 2)), "other patterns of held covariances"),
    list(list(Q = matrix(c(0.2, 0.1, 0.2, 0.2), 2)), "'fixed$Q' must be symmetric"),
    list(list(Q = matrix(c(0.1, 0.2, 0.2, 0.1), 2)), "'fixed$Q' must be positive definite"),
    list(list(Q = diag(c(0, NA))), "a variance held fixed (a diagonal entry) must be positive"),
    list(list(Q = matrix(c(NA, 0.1, 0.1, NA), 2)), "per-component noise is uncorrelated", "per-component")
  )
  for (case in cases)
    expect_refusal(fit_with(case[[1]], if (length(case) > 2) case[[3]] else "shared"), "fixed", case[[2]],
                   info = deparse(case[[1]]))
})

test_that("anova() is the likelihood-ratio comparison of nested fits of the same data", {
  set.seed(26)
  x <- ou_euler(truth$mu, truth$A, truth$B, h = 0.1, nTimes = 2000, noise = "shared", method = "exact")
  full <- ou_fit(x, noise = "shared")
  diagonal <- ou_fit(x, noise = "shared", fixed = list(A = matrix(c(NA, 0, 0, NA), 2)))
  both <- ou_fit(x, noise = "shared", fixed = list(A = matrix(c(NA, 0, 0, NA), 2), mu = c(1, NA)))
  table <- anova(both, diagonal, full)
  expect_s3_class(table, c("anova", "data.frame"), exact = TRUE)
  expect_identical(names(table), c("Df", "logLik", "Df difference", "Chisq", "Pr(>Chisq)"))
  expect_identical(table$Df, c(6L, 7L, 9L))
  expect_identical(table$logLik, c(c(logLik(both)), c(logLik(diagonal)), c(logLik(full))))
  expect_identical(table$`Df difference`, c(NA, 1L, 2L))
  statistic <- 2 * (c(logLik(full)) - c(logLik(diagonal)))
  expect_identical(table$Chisq[3], statistic)
  expect_identical(table$`Pr(>Chisq)`[3], pchisq(statistic, 2, lower.tail = FALSE))
  expect_identical(table$Chisq[2], 2 * (c(logLik(diagonal)) - c(logLik(both))))
  expect_true(is.na(table$Chisq[1]) && is.na(table$`Pr(>Chisq)`[1]))
  expect_output(print(table), "Model 2: ou_fit\\(x, noise = \"shared\", fixed = list\\(A = ")
  # The data's refusals: other data, other noise, the wrong order, not nested.
  other <- ou_fit(x[-1, ], noise = "shared")
  moved <- ou_fit(x + 1e-9, noise = "shared")
  slower <- ou_fit(as.matrix(x), dt = 0.02, noise = "shared")
  per <- ou_fit(x, noise = "per-component")
  offdiagonal <- ou_fit(x, noise = "shared", fixed = list(A = matrix(c(0, NA, NA, 0), 2)))
  held_at_one <- ou_fit(x, noise = "shared", fixed = list(mu = c(2, NA)))
  cases <- list(
    list(quote(anova(full)), "...", "compares two or more nested fits"),
    list(quote(anova(diagonal, 1)), "...", "'1' is not a fit of ou_fit()"),
    list(quote(anova(diagonal, other)), "...", "fits of different data (1999 and 1998 steps)"),
    list(quote(anova(diagonal, bigger = moved)), "bigger", "fits of different data (1999 and 1999 steps, but other"),
    list(quote(anova(diagonal, slower)), "...", "fits of different data (1999 and 1999 steps, but other"),
    list(quote(anova(per, full)), "...", "fits of different noise (per-component and shared)"),
    list(quote(anova(full, diagonal)), "...", "fewest first"),
    list(quote(anova(offdiagonal, diagonal)), "...", "(they estimate 7 and 7)"),
    list(quote(anova(offdiagonal, held_at_one)), "...",
         "'offdiagonal' estimates mu[a], which 'held_at_one' holds fixed, so neither is nested in the other"),
    list(quote(anova(both, held_at_one)), "...", "'held_at_one' holds mu[a] at 2, and 'both' does not hold it there")
  )
  for (case in cases) expect_refusal(eval(case[[1]]), case[[2]], case[[3]], info = deparse(case[[1]]))
})
