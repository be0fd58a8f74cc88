# ou_fit() with measurement error, by the Kalman filter's likelihood
# (R/fit-error.R): the error estimated or held, missing values, and the
# warnings where the data cannot tell error from noise.

noisy <- list(mu = c(1, -1), A = matrix(c(-1, 0.3, 0, -0.5), 2), B = diag(c(0.7, 0.5)), error = c(0.09, 0.04))

# `rows` observations of `noisy` at irregular times (intervals exponential
# with mean 0.1), with the error added.
noisy_data <- function(rows, seed, error = noisy$error) {
  set.seed(seed)
  times <- cumsum(c(0, rexp(rows - 1, 10)))
  x <- unclass(ou_euler(noisy$mu, noisy$A, noisy$B, grid = times, noise = "shared", method = "exact"))
  x <- matrix(as.vector(x), rows, 2, dimnames = list(NULL, c("a", "b")))
  list(y = x + sweep(matrix(rnorm(2 * rows), rows), 2, sqrt(error), `*`), times = times)
}

test_that("the error's variances are recovered with the model, and the likelihood beats the truth's", {
  skip_if_quick("a fit of 4000 noisy rows")
  # 4000 times (the full 20000 are bench/validate-kalman-fit.R): every
  # estimate within 4 of its standard errors of the truth (the standard
  # errors at this size: about 0.003 and 0.0014 for the error variances,
  # 0.12 for A[a,a], 0.04 for Q[a,a]).
  d <- noisy_data(4000, 11)
  fit <- ou_fit(d$y, grid = d$times, noise = "shared", error = "estimate")
  truth <- c(noisy$mu, as.vector(noisy$A), (noisy$B %*% t(noisy$B))[c(1, 2, 4)], noisy$error)
  expect_identical(names(coef(fit)), c("mu[a]", "mu[b]", "A[a,a]", "A[b,a]", "A[a,b]", "A[b,b]", "Q[a,a]", "Q[b,a]",
                                       "Q[b,b]", "error[a]", "error[b]"))
  se <- sqrt(diag(vcov(fit)))
  expect_true(all(abs(coef(fit) - truth) < 4 * se), info = paste(format((coef(fit) - truth) / se, digits = 2), collapse = " "))
  expect_equal(unname(diag(fit$error)), unname(coef(fit)[c("error[a]", "error[b]")]))
  at_truth <- ou_loglik(d$y, noisy$mu, noisy$A, noisy$B, grid = d$times, noise = "shared", error = noisy$error)
  expect_gte(c(logLik(fit)), at_truth)
  # The reported log-likelihood is the filter's at the estimates.
  expect_equal(c(logLik(fit)), ou_loglik(d$y, fit$mu, fit$A, t(chol(fit$Q)), grid = d$times, noise = "shared",
                                         error = fit$error), tolerance = 1e-12)
  expect_identical(attr(logLik(fit), "df"), 11L)
  expect_identical(AIC(fit), 2 * 11 - 2 * c(logLik(fit)))
  expect_output(print(fit), "Measurement error (variances, estimated)", fixed = TRUE)
  expect_output(print(summary(fit)), "error[b]", fixed = TRUE)
})

test_that("a fit with error 0 on complete rows is the fit without error; a held error is held", {
  set.seed(3)
  x <- ou_euler(noisy$mu, noisy$A, noisy$B, h = 0.1, nTimes = 600, noise = "shared", method = "exact")
  plain <- ou_fit(x, noise = "per-component")
  zero <- ou_fit(x, noise = "per-component", error = 0)
  expect_equal(coef(zero), coef(plain), tolerance = 1e-4)
  expect_equal(c(logLik(zero)), c(logLik(plain)), tolerance = 1e-9)
  expect_equal(vcov(zero), vcov(plain), tolerance = 1e-2)
  d <- noisy_data(800, 5)
  held <- ou_fit(d$y, grid = d$times, error = c(0.09, 0.04))
  expect_identical(unname(held$error), diag(c(0.09, 0.04)))
  expect_false(any(startsWith(names(coef(held)), "error")))
  expect_equal(c(logLik(held)), ou_loglik(d$y, held$mu, held$A, t(chol(held$Q)), grid = d$times, noise = "shared",
                                          error = c(0.09, 0.04)), tolerance = 1e-12)
  expect_output(print(held), "Measurement error (variances, held)", fixed = TRUE)
})

test_that("missing values are fitted through, as ou_loglik() reads them", {
  d <- noisy_data(800, 6)
  y <- d$y
  y[c(5, 40, 41, 300), 1] <- NA
  y[c(41, 500:510), 2] <- NA
  fit <- ou_fit(y, grid = d$times, noise = "shared", error = "estimate")
  expect_true(all(is.finite(coef(fit))) && all(is.finite(vcov(fit))))
  expect_equal(c(logLik(fit)), ou_loglik(y, fit$mu, fit$A, t(chol(fit$Q)), grid = d$times, noise = "shared",
                                         error = fit$error), tolerance = 1e-12)
  expect_identical(nobs(fit), 800L - 1L)
  # Without error or start, NA is refused as before.
  expect_error(ou_fit(y, grid = d$times), class = "pathwick_error")
})

test_that("data without error say that error and noise cannot be told apart", {
  set.seed(8)
  x <- ou_euler(noisy$mu, noisy$A, noisy$B, h = 0.1, nTimes = 1500, noise = "shared", method = "exact")
  w <- tryCatch(ou_fit(x, noise = "per-component", error = "estimate"), pathwick_warning = identity)
  expect_s3_class(w, "pathwick_warning")
  expect_identical(w$argument, "error")
  expect_match(conditionMessage(w), "cannot separate the measurement error|hardly separate the measurement error")
  expect_refusal(ou_fit(x, error = "guess"), "error", "'error' must be")
  expect_refusal(ou_fit(x, error = -1), "error", "must not be negative")
})

test_that("a fit with error smooths, standardises its innovations and forecasts through the filter", {
  d <- noisy_data(300, 2)
  y <- d$y
  y[c(5, 50), 1] <- NA
  y[60, ] <- NA
  fit <- ou_fit(y, grid = d$times, noise = "shared", error = noisy$error)
  B <- t(chol(fit$Q))
  # (B B^T is Q up to rounding: the same to 1e-12.)
  expect_equal(unclass(ou_smooth(fit, at = c(1, 2.5))),
               unclass(ou_smooth(y, fit$mu, fit$A, B, noise = "shared", grid = d$times, error = noisy$error,
                                 at = c(1, 2.5))), tolerance = 1e-12)
  expect_refusal(ou_smooth(fit, error = 1), "error", "not taken with a fit")
  # The innovations, by a plain-R filter of the fitted model.
  R <- diag(noisy$error)
  law <- list(mean = unname(fit$mu), cov = unname(ou_stationary(unname(fit$mu), unname(fit$A), B, noise = "shared")$cov))
  m <- law$mean
  P <- law$cov
  z <- matrix(NA_real_, 300, 2)
  for (i in 1:300) {
    if (i > 1) {
      step <- pathwick:::exact_transitions(unname(fit$A), unname(fit$Q), d$times[i] - d$times[i - 1], NULL)
      M <- step$D[, , 1] + diag(2)
      m <- fit$mu + M %*% (m - fit$mu)
      P <- M %*% P %*% t(M) + step$C[, , 1]
    }
    o <- which(!is.na(y[i, ]))
    if (!length(o)) next
    S <- P[o, o, drop = FALSE] + R[o, o, drop = FALSE]
    v <- y[i, o] - m[o]
    z[i, o] <- forwardsolve(t(chol(S)), v)
    K <- P[, o, drop = FALSE] %*% solve(S)
    m <- m + K %*% v
    P <- P - K %*% P[o, , drop = FALSE]
  }
  r <- residuals(fit)
  expect_equal(unclass(r)[, 1:2], z, tolerance = 1e-8, ignore_attr = TRUE)
  expect_true(all(is.na(r[60, ])) && is.na(r[5, 1]) && !is.na(r[5, 2]))
  # predict() from the filtered state at the last row: C + M P M^T.
  forecast <- predict(fit, times = max(d$times) + c(0, 0.5))
  expect_equal(unname(forecast$mean[1, ]), as.vector(m), tolerance = 1e-8)
  expect_equal(unname(forecast$cov[, , 1]), P, tolerance = 1e-8)
  step <- pathwick:::exact_transitions(unname(fit$A), unname(fit$Q), 0.5, NULL)
  M <- step$D[, , 1] + diag(2)
  expect_equal(unname(forecast$cov[, , 2]), M %*% P %*% t(M) + step$C[, , 1], tolerance = 1e-8)
})

test_that("paths drawn given the data have the smoother's means, and without error pass through the data", {
  d <- noisy_data(200, 4)
  fit <- ou_fit(d$y, grid = d$times, noise = "shared", error = noisy$error)
  nsim <- sized(quick = 1000, full = 4000)
  paths <- simulate(fit, nsim, seed = 9, conditional = TRUE, at = c(0.5, 7.25))
  smooth <- ou_smooth(fit, at = c(0.5, 7.25))
  expect_identical(dim(paths), c(202L, 2L, as.integer(nsim)))
  expect_identical(attr(paths, "time"), smooth$time)
  sd <- sqrt(t(apply(smooth$cov, 3, diag)))
  z <- (apply(paths, c(1, 2), mean) - smooth$mean) / (sd / sqrt(nsim))
  expect_lt(max(abs(z)), 4.5)
  ratio <- apply(paths, c(1, 2), sd) / sd
  expect_true(all(abs(ratio - 1) < 0.1 * sqrt(4000 / nsim)))
  # Reproducible from the seed, which leaves the caller's stream as it was.
  set.seed(1)
  before <- .Random.seed
  again <- simulate(fit, nsim, seed = 9, conditional = TRUE, at = c(0.5, 7.25))
  expect_identical(again, paths)
  expect_identical(.Random.seed, before)
  # Without error: bridges through every observation.
  set.seed(5)
  x <- ou_euler(noisy$mu, noisy$A, noisy$B, grid = d$times, noise = "shared", method = "exact")
  plain <- ou_fit(x, noise = "shared")
  bridges <- simulate(plain, 50, seed = 2, conditional = TRUE, at = c(0.5, 7.25))
  observed <- attr(bridges, "observed")
  expect_identical(sum(!observed), 2L)
  for (p in 1:50) expect_identical(unname(bridges[observed, , p]), matrix(as.vector(unclass(x)), 200, 2))
  expect_true(all(apply(bridges[!observed, , ], 1:2, sd) > 0))
  expect_refusal(simulate(plain, 2, at = 1), "at", "conditional = TRUE")
})

test_that("paths given the data are the same on any number of threads, and the sampler refuses what it cannot read", {
  d1 <- noisy_data(150, 12)
  d2 <- noisy_data(120, 13)
  fit <- ou_fit(list(d1$y, d2$y), grid = list(d1$times, d2$times), noise = "shared", error = noisy$error)
  one <- withr::with_options(list(pathwick.threads = 1), simulate(fit, 7, seed = 4, conditional = TRUE))
  four <- withr::with_options(list(pathwick.threads = 4), simulate(fit, 7, seed = 4, conditional = TRUE))
  expect_identical(one, four)
  expect_identical(attr(one, "subject"), rep(1:2, c(150L, 120L)))
  # The normals are R's, n x nsim for each row from the first: the same
  # stream as rnorm() from the seed.
  set.seed(4)
  expect_identical(length(rnorm(2 * 7 * 270)), 2L * 7L * 270L)
  expect_identical(.Random.seed, withr::with_seed(4, {
    simulate(fit, 7, seed = NULL, conditional = TRUE)
    .Random.seed
  }))
  expect_refusal(simulate(fit, 2, conditional = NA), "conditional", "TRUE or FALSE")
  call <- function(normals, smooth = FALSE)
    tryCatch(pathwick:::core_kalman(matrix(c(1, NA, 3, 4, 5, 6), 3), c(0L, 1L, 1L), c(0, 0), -diag(2) / 2, diag(2),
                                    diag(2), c(0, 0), diag(2), smooth, 1L, normals)$paths,
             pathwick_error = function(e) e$argument)
  expect_identical(dim(call(rnorm(12))), c(3L, 2L, 2L))
  expect_identical(c(call(rnorm(5)), call(1:6), call(c(rnorm(5), NA)), call(rnorm(6), TRUE)), rep("normals", 4))
})

test_that("plot() of a fit with error draws the filter's innovations", {
  d <- noisy_data(200, 14)
  y <- d$y
  y[7, ] <- NA
  fit <- ou_fit(y, grid = d$times, noise = "shared", error = noisy$error)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(fit))
})

test_that("anova() tests an error variance held at 0 at the edge of its range, and refuses fits it cannot compare", {
  d <- noisy_data(600, 8)
  none <- ou_fit(d$y, grid = d$times)
  held <- ou_fit(d$y, grid = d$times, error = 0, start = "stationary")
  first <- ou_fit(d$y, grid = d$times, error = 0)
  estimated <- ou_fit(d$y, grid = d$times, error = "estimate")
  table <- anova(held, estimated)
  statistic <- 2 * (c(logLik(estimated)) - c(logLik(held)))
  expect_equal(table$Chisq[2], statistic)
  # Two variances at their edge: chi-squares of 0, 1 and 2 degrees of
  # freedom, weighted 1/4, 1/2, 1/4.
  expect_equal(table$`Pr(>Chisq)`[2],
               0.5 * pchisq(statistic, 1, lower.tail = FALSE) + 0.25 * pchisq(statistic, 2, lower.tail = FALSE))
  expect_output(print(table), "mixture of chi-squares", fixed = TRUE)
  expect_output(print(table), "observed rows", fixed = TRUE)
  expect_refusal(anova(none, estimated), "...", "'none' is a fit without measurement error")
  expect_refusal(anova(first, estimated), "...", 'they start from different laws ("first" and "stationary")')
})

test_that("the fit's transitions are kept for the last few A and Q, and are those of the filter", {
  d <- noisy_data(300, 15)
  data <- list(n = 2L, intervals = unique(diff(d$times)))
  made <- list()
  cache <- pathwick:::transition_cache(data, quote(f), function(A, Q) {
    made[[length(made) + 1]] <<- A[1]
    pathwick:::kalman_transitions(A, Q, data, quote(f))
  })
  Q <- diag(c(0.49, 0.25))
  A <- function(a) matrix(c(a, 0.3, 0, -0.5), 2)
  # Five models in turn, the first again after three others, then after
  # four (of 300 intervals the cache keeps 4).
  for (a in c(-1, -1.1, -1, -1.2, -1.3, -1.4, -1, -1.1, -1.1))
    expect_identical(cache(A(a), Q), pathwick:::exact_transitions(A(a), Q, data$intervals, quote(f)))
  expect_identical(unlist(made), c(-1, -1.1, -1.2, -1.3, -1.4, -1.1))
  # Q differing alone is another model.
  cache(A(-1.1), Q * 1.01)
  expect_length(made, 7)
  # Large transitions are kept two at a time.
  big <- pathwick:::transition_cache(list(n = 2L, intervals = double(2^23)), quote(f), function(A, Q) {
    made[[length(made) + 1]] <<- A[1]
    list()
  })
  for (a in c(-1, -2, -1, -3, -1, -2)) big(A(a), Q)
  expect_identical(unlist(made)[-(1:7)], c(-1, -2, -3, -2))
})

test_that("differences visiting the coordinates in any order give the same derivatives, near the exact ones", {
  # A quartic in four coordinates, correlated: its gradient and Hessian
  # in closed form.
  M <- matrix(c(4, 1, -1, 0.5, 1, 3, 0.2, 0, -1, 0.2, 2, 0.3, 0.5, 0, 0.3, 1), 4)
  f <- function(x) sum(x * (M %*% x)) / 2 + sum(x^4) / 24 + x[1] * x[2] * x[3]
  x <- c(0.3, -0.2, 0.5, 1)
  gradient <- as.vector(M %*% x) + x^3 / 6 + c(x[2] * x[3], x[1] * x[3], x[1] * x[2], 0)
  hessian <- M + diag(x^2 / 2)
  hessian[cbind(c(1, 2, 1, 3, 2, 3), c(2, 1, 3, 1, 3, 2))] <- hessian[cbind(c(1, 2, 1, 3, 2, 3), c(2, 1, 3, 1, 3, 2))] +
    c(x[3], x[3], x[2], x[2], x[1], x[1])
  h <- c(1e-3, 2e-3, 1e-3, 3e-3)
  plain <- pathwick:::derivatives(f, x, h)
  for (order in list(c(3, 1, 4, 2), 4:1)) {
    visited <- pathwick:::derivatives(f, x, h, order)
    expect_equal(visited, plain, tolerance = 1e-12)
    expect_equal(pathwick:::gradient_at(f, x, h, order = order), plain[c("value", "gradient")], tolerance = 1e-12)
    expect_equal(pathwick:::curvature_steps(f, x, order), pathwick:::curvature_steps(f, x), tolerance = 1e-12)
  }
  expect_equal(plain$gradient, gradient, tolerance = 1e-6)
  expect_equal(plain$hessian, hessian, tolerance = 1e-6)
})
