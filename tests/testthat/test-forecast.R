model <- list(mu = c(a = 1, b = -1), A = matrix(c(-1, 0.4, -0.3, -0.6), 2), B = matrix(c(0.5, 0.2, 0, 0.3), 2))

# Fits on the kinds of data the methods read differently: equally spaced
# rows of one path (shared noise, the closed form; per-component noise,
# numerical), unequal intervals, and two paths, the second on other times.
forecast_fixtures <- local({
  made <- NULL
  function() {
    if (!is.null(made)) return(made)
    set.seed(21)
    regular <- ou_euler(model$mu, model$A, model$B, h = 0.2, nTimes = 600, noise = "shared", method = "exact")
    per <- ou_euler(model$mu, model$A, model$B, h = 0.2, nTimes = 600, noise = "per-component", method = "exact")
    grid <- cumsum(c(0, rep(c(0.05, 0.3, 0.12), 150)))
    uneven <- ou_euler(model$mu, model$A, model$B, grid = grid, noise = "shared", method = "exact")
    second <- ou_euler(model$mu, model$A, model$B, grid = 3 + grid[1:200] * 2, noise = "shared", method = "exact")
    made <<- list(
      regular = list(x = list(regular), fit = ou_fit(regular, noise = "shared")),
      per = list(x = list(per), fit = ou_fit(per, noise = "per-component")),
      uneven = list(x = list(uneven), fit = ou_fit(uneven, noise = "shared")),
      two = list(x = list(uneven, second), fit = ou_fit(list(uneven, second), noise = "shared"))
    )
    made
  }
})

# The innovations in plain R: for each row after a path's first, over the
# interval before it, t(chol(C))^-1 (x[i] - mu - M (x[i-1] - mu)), M and C
# from the block exponential.
innovations_transcript <- function(paths, mu, A, Q) {
  rows <- lapply(paths, function(x) {
    values <- unclass(x)[, , drop = FALSE]
    times <- time(x)
    z <- matrix(NA_real_, nrow(values), ncol(values))
    for (i in seq_len(nrow(values))[-1]) {
      law <- van_loan_oracle(A, Q, times[i] - times[i - 1])
      e <- values[i, ] - mu - law$M %*% (values[i - 1, ] - mu)
      z[i, ] <- forwardsolve(t(chol(law$C)), e)
    }
    z
  })
  do.call(rbind, rows)
}

test_that("predict() gives the exact law ahead of the last observation, with normal bands", {
  fixtures <- forecast_fixtures()
  cases <- list(list(fixtures$regular, path = 1, ahead = c(0, 0.1, 0.75, 4), level = 0.95),
                list(fixtures$per, path = 1, ahead = c(0.2, 0, 2), level = 0.5),
                list(fixtures$uneven, path = 1, ahead = c(0.01, 1), level = 0.99),
                list(fixtures$two, path = 2, ahead = c(0, 0.3, 7), level = 0.8))
  for (case in cases) {
    fit <- case[[1]]$fit
    x <- case[[1]]$x[[case$path]]
    last <- time(x)[nrow(x)]
    times <- last + case$ahead
    ahead <- predict(fit, times = times, path = case$path, level = case$level)
    expect_s3_class(ahead, "ou_forecast")
    expect_identical(ahead$time, times)
    expect_identical(ahead$times, times)  # as 0.3.0's list named them
    expect_identical(ahead$level, case$level)
    expect_identical(dim(ahead$mean), c(length(times), 2L))
    expect_identical(dim(ahead$cov), c(2L, 2L, length(times)))
    A <- unname(fit$A)
    Q <- unname(fit$Q)
    from <- as.vector(x[nrow(x), ]) - fit$mu
    for (k in seq_along(times)) {
      law <- if (case$ahead[k] == 0) list(M = diag(2), C = matrix(0, 2, 2)) else van_loan_oracle(A, Q, case$ahead[k])
      expect_equal(unname(ahead$mean[k, ]), unname(fit$mu + as.vector(law$M %*% from)), tolerance = 1e-10)
      expect_equal(unname(ahead$cov[, , k]), law$C, tolerance = 1e-10)
      sd <- sqrt(diag(law$C))
      z <- qnorm((1 + case$level) / 2)
      expect_equal(unname(ahead$lower[k, ]), unname(ahead$mean[k, ]) - z * sd, tolerance = 1e-10)
      expect_equal(unname(ahead$upper[k, ]), unname(ahead$mean[k, ]) + z * sd, tolerance = 1e-10)
    }
    frame <- as.data.frame(ahead)
    expect_identical(names(frame), c("time", "component", "mean", "sd", "lower", "upper"))
    expect_identical(frame$time, rep(times, 2))
    expect_identical(levels(frame$component), c("a", "b"))
    expect_identical(as.integer(frame$component), rep(1:2, each = length(times)))
    expect_identical(frame$mean, as.vector(ahead$mean))
    expect_identical(frame$upper, as.vector(ahead$upper))
    expect_identical(frame$sd, as.vector(t(sqrt(apply(ahead$cov, 3, diag)))))
    # The path's last part, for the plots, ends at the last observation.
    history <- ahead$history
    expect_identical(history$time[length(history$time)], last)
    expect_identical(unname(history$values[nrow(history$values), ]), as.vector(x[nrow(x), ]))
    expect_output(print(ahead), sprintf("from the last observation of path %d", case$path))
  }
})

test_that("residuals() are the innovations standardised by the lower Cholesky factor of each step's covariance", {
  fixtures <- forecast_fixtures()
  for (name in names(fixtures)) {
    case <- fixtures[[name]]
    fit <- case$fit
    r <- residuals(fit)
    want <- innovations_transcript(case$x, unname(fit$mu), unname(fit$A), unname(fit$Q))
    expect_equal(unclass(r)[, ], `colnames<-`(want, c("a", "b")), tolerance = 1e-10, label = name)
    rows <- vapply(case$x, nrow, 1L)
    first <- cumsum(c(1L, rows[-length(rows)]))
    expect_true(all(is.na(r[first, ])), label = name)
    expect_false(anyNA(r[-first, ]), label = name)
    expect_equal(attr(r, "time"), unlist(lapply(case$x, time)), tolerance = 1e-12, label = name)
    expect_identical(attr(r, "path"), rep(seq_along(rows), rows), label = name)
    expect_identical(resid(fit), r)
  }
  # The first path's times are the data's own, bit for bit.
  x <- fixtures$uneven$x[[1]]
  expect_identical(attr(residuals(fixtures$uneven$fit), "time"), time(x))
  expect_identical(attr(residuals(fixtures$regular$fit), "time"), time(fixtures$regular$x[[1]]))
})

test_that("on data of the model, the innovations of a fit are near independent N(0, 1)", {
  set.seed(31)
  grid <- cumsum(c(0, rep(c(0.02, 0.1, 0.05), sized(quick = 700, full = 2000))))
  x <- ou_euler(model$mu, model$A, model$B, grid = grid, noise = "shared", method = "exact")
  fit <- ou_fit(x, noise = "shared")
  expect_identical(fit$method, "numerical maximisation")
  z <- residuals(fit)[-1, ]
  N <- nrow(z)
  for (c in 1:2) {
    expect_lt(abs(mean(z[, c])) * sqrt(N), 4)
    expect_lt(abs(var(z[, c]) - 1) / sqrt(2 / N), 4)
    expect_lt(abs(cor(z[-1, c], z[-N, c])) * sqrt(N), 4)
  }
  expect_lt(abs(cor(z[, 1], z[, 2])) * sqrt(N), 4)
  # The autocorrelation the plot shows is acf()'s for one path, and takes no
  # pair across two paths.
  r <- residuals(fit)
  expect_equal(pooled_acf(r[, 1], attr(r, "path"), 5), as.vector(acf(z[, 1], lag.max = 5, plot = FALSE)$acf)[-1],
               tolerance = 1e-12)
  two <- c(NA, 1, -1, 2, NA, 5, -5)
  centred <- two - mean(two, na.rm = TRUE)
  centred[is.na(centred)] <- 0
  lag1 <- (centred[2] * centred[3] + centred[3] * centred[4] + centred[6] * centred[7]) / sum(centred^2)
  lag2 <- (centred[2] * centred[4]) / sum(centred^2)
  expect_equal(pooled_acf(two, c(1, 1, 1, 1, 2, 2, 2), 2), c(lag1, lag2))
})

test_that("simulate(start = \"last\") runs scenarios on from the last observation, reproducibly, with the forecast's law", {
  fixtures <- forecast_fixtures()
  fit <- fixtures$regular$fit
  x <- fixtures$regular$x[[1]]
  last <- time(x)[nrow(x)]
  set.seed(99)
  before <- .Random.seed
  paths <- simulate(fit, nsim = 3, seed = 4, start = "last", horizon = 2)
  expect_identical(.Random.seed, before)
  expect_identical(simulate(fit, nsim = 3, seed = 4, start = "last", horizon = 2), paths)
  expect_identical(attr(paths, "seed"), structure(4, kind = as.list(RNGkind())))
  expect_equal(time(paths), last + seq(0, 2, by = 0.04), tolerance = 1e-14)  # the data's step, 0.2^2
  expect_identical(time(paths)[1], last)
  for (p in 1:3) expect_identical(paths[1, , p], x[nrow(x), ])
  set.seed(4)
  want <- ou_paths(fit$mu, fit$A, t(chol(fit$Q)), x0 = x[nrow(x), ], dt = 0.2^2, t0 = last, nTimes = 51, nPaths = 3,
                   noise = "shared", method = "exact")
  expect_identical(as.array(structure(paths, seed = NULL)), as.array(want))
  # Without a seed, the caller's generator draws them, and moves.
  set.seed(8)
  a <- simulate(fit, nsim = 2, start = "last", horizon = 1, dt = 0.25)
  set.seed(8)
  expect_identical(simulate(fit, nsim = 2, start = "last", horizon = 1, dt = 0.25), a)
  expect_identical(time(a), last + c(0, 0.25, 0.5, 0.75, 1))
  # From the last observation of another path, of a fit on unequal intervals, at a step given.
  two <- fixtures$two
  second <- two$x[[2]]
  from <- simulate(two$fit, nsim = 2, seed = 1, start = "last", horizon = 0.5, dt = 0.1, path = 2)
  expect_identical(time(from)[1], time(second)[nrow(second)])
  expect_identical(from[1, , 2], second[nrow(second), ])
  # The start "first" stays what it was.
  expect_identical(simulate(fit, nsim = 2, seed = 1, start = "first"), simulate(fit, nsim = 2, seed = 1))
  # The scenarios' mean and covariance at the horizon are the forecast's.
  nsim <- sized(quick = 2000, full = 8000)
  for (case in list(list(fit = fit, horizon = 1.2), list(fit = fixtures$per$fit, horizon = 0.4))) {
    ends <- simulate(case$fit, nsim = nsim, seed = 12, start = "last", horizon = case$horizon, dt = 0.2)
    at <- ends[dim(ends)[1], , ]
    law <- predict(case$fit, times = time(ends)[dim(ends)[1]])
    S <- law$cov[, , 1]
    z_mean <- (rowMeans(at) - law$mean[1, ]) / sqrt(diag(S) / nsim)
    expect_true(all(abs(z_mean) < 4), label = paste(format(z_mean, digits = 2), collapse = " "))
    se <- sqrt((outer(diag(S), diag(S)) + S^2) / nsim)
    z_cov <- (cov(t(at)) - S) / se
    expect_true(all(abs(z_cov) < 4), label = paste(format(z_cov, digits = 2), collapse = " "))
  }
})

test_that("plot() of a fit and of a forecast draw on a device and restore the layout, and autoplot() builds", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  mfrow <- graphics::par("mfrow")
  fixtures <- forecast_fixtures()
  fit <- fixtures$two$fit
  x <- fixtures$regular$x[[1]]
  ahead <- predict(fixtures$regular$fit, times = time(x)[nrow(x)] + seq(0, 2, by = 0.1))
  draws <- list(quote(plot(fixtures$regular$fit)), quote(plot(fit, components = "b", lag.max = 3, col = "black")),
                quote(plot(fixtures$per$fit, components = 2:1)), quote(plot(ahead)),
                quote(plot(ahead, legend = NULL, main = "ahead", col = c("red", "blue"))),
                quote(plot(predict(fit, times = c(200, 100), path = 2))),
                quote(plot(predict(fixtures$regular$fit, times = time(x)[nrow(x)]))))
  for (draw in draws) {
    expect_null(eval(draw), label = deparse(draw))
    expect_identical(graphics::par("mfrow"), mfrow)
  }
  skip_if_not_installed("ggplot2")
  for (plot in list(ggplot2::autoplot(ahead), ggplot2::autoplot(predict(fit, times = 110, path = 2, level = 0.5),
                                                                col = c("red", "blue")))) {
    expect_s3_class(plot, "ggplot")
    expect_s3_class(ggplot2::ggplot_build(plot), "ggplot_built")
  }
})

test_that("the forecasting methods refuse what they cannot do, naming the argument", {
  fixtures <- forecast_fixtures()
  fit <- fixtures$regular$fit
  uneven <- fixtures$uneven$fit
  two <- fixtures$two$fit
  last <- fit$end
  ahead <- predict(fit, times = last + 1)
  old <- fit
  old$observed <- NULL  # a fit made before fits kept their data
  cases <- list(
    list(quote(predict(fit, times = last + 1, level = 1)), "level", "one probability between 0 and 1, not 1"),
    list(quote(predict(fit, times = last + 1, level = c(0.5, 0.9))), "level", "one probability"),
    list(quote(predict(fit, times = last + 1, level = NA)), "level", "one probability"),
    list(quote(predict(fit, times = last + 1, interval = "prediction")), "interval",
         "'interval' is not an argument of predict() of a fit"),
    list(quote(residuals(fit, type = "pearson")), "type", "'type' is not an argument of residuals() of a fit"),
    list(quote(residuals(old)), "object", "does not keep: fit again"),
    list(quote(plot(old)), "object", "does not keep: fit again"),
    list(quote(plot(fit, components = 3)), "components", "numbers from 1 to 2 or names of the fit's components (a, b)"),
    list(quote(plot(fit, components = "c")), "components", "not \"c\""),
    list(quote(plot(fit, lag.max = 0)), "lag.max", "'lag.max' must be a whole number from 1"),
    list(quote(plot(fit, type = "l")), "type", "'type' is not an argument of plot() of a fit"),
    list(quote(simulate(fit, start = "middle")), "start", "'start' must be one of \"first\", \"last\""),
    list(quote(simulate(fit, start = "last")), "horizon", "start = \"last\" needs a 'horizon'"),
    list(quote(simulate(fit, start = "last", horizon = 1, dt = 0.3)), "horizon", "not a whole number of steps of 0.3"),
    list(quote(simulate(fit, start = "last", horizon = -1)), "horizon", "'horizon' must be one finite number >= 0"),
    list(quote(simulate(fit, start = "last", horizon = 1, dt = 0)), "dt", "'dt' must be one finite number > 0"),
    list(quote(simulate(uneven, start = "last", horizon = 1)), "dt", "not equally spaced: give the step"),
    list(quote(simulate(two, start = "last", horizon = 1, dt = 0.1, path = 3)), "path", "from 1 to 2"),
    list(quote(simulate(fit, horizon = 1)), "horizon", "'horizon' is for start = \"last\""),
    list(quote(simulate(fit, dt = 0.1)), "dt", "'dt' is for start = \"last\""),
    list(quote(simulate(two, path = 2)), "path", "'path' is for start = \"last\""),
    list(quote(simulate(fit, 2, 1, "last")), "...", "more unnamed argument"),
    list(quote(as.data.frame(ahead, format = "wide")), "format", "'format' is not an argument"),
    list(quote(as.data.frame(ahead, row.names = "a")), "row.names", "one for each row")
  )
  if (requireNamespace("ggplot2", quietly = TRUE))
    cases <- c(cases, list(list(quote(ggplot2::autoplot(ahead, alpha = 1)), "alpha", "'alpha' is not an argument")))
  for (case in cases) expect_refusal(eval(case[[1]]), case[[2]], case[[3]], info = deparse(case[[1]]))
  # A fit of before still forecasts, from its last observation alone.
  expect_equal(predict(old, times = last + 1)[c("mean", "cov")], ahead[c("mean", "cov")])
})
