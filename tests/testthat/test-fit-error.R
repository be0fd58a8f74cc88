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
