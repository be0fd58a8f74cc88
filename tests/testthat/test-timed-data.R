# Data that carry their times (ts, mts, zoo series, data frames with a column
# of dates) and times given as dates are read as the same data given as a
# plain matrix with their times as numbers: the fit of one is the fit of the
# other, bit for bit, and a fit of dates says the unit its A and Q are per.

timed_model <- list(mu = c(a = 1, b = -1), A = matrix(c(-1, 0.4, -0.3, -0.6), 2), B = matrix(c(0.5, 0.2, 0, 0.3), 2))

# An unnamed-attribute matrix of observations, its columns named a and b.
timed_values <- function(rows, seed, dt = 0.1) {
  set.seed(seed)
  x <- ou_euler(timed_model$mu, timed_model$A, timed_model$B, dt = dt, nTimes = rows, method = "exact")
  matrix(unclass(x), rows, 2, dimnames = list(NULL, c("a", "b")))
}

# The parts of two fits that must be the same for the same data and times.
expect_same_fit <- function(fit, expected, info = NULL) {
  for (part in c("coefficients", "vcov", "loglik", "nobs", "axis", "end", "method", "intervals"))
    expect_identical(fit[[part]], expected[[part]], info = paste(c(info, part), collapse = ": "))
}

test_that("a ts or mts is fitted on its own times: t0 its start, dt 1 / frequency", {
  m <- timed_values(300, 1)
  cases <- list(
    list(x = ts(m, start = c(2000, 3), frequency = 12), values = m, dt = 1 / 12, t0 = 2000 + 2 / 12),
    list(x = ts(m, start = 0.5, deltat = 0.25), values = m, dt = 0.25, t0 = 0.5),
    list(x = ts(m[, 1], start = 1990, frequency = 4), values = m[, 1], dt = 0.25, t0 = 1990)
  )
  for (case in cases) {
    info <- sprintf("frequency %g", frequency(case$x))
    fit <- ou_fit(case$x)
    expect_same_fit(fit, ou_fit(case$values, dt = case$dt, t0 = case$t0), info)
    expect_identical(fit$axis$start, tsp(case$x)[1], info = info)
    expect_null(fit$time_unit)
    expect_identical(ou_loglik(case$x, fit$mu, fit$A, t(chol(fit$Q))),
                     ou_loglik(case$values, fit$mu, fit$A, t(chol(fit$Q)), dt = case$dt, t0 = case$t0), info = info)
  }
  # A list of series, each on its own times: the same step, so the same
  # likelihood as the matrices on one step, and a fit whose paths end at
  # their own times.
  two <- list(ts(m[1:150, ], start = 3, frequency = 10), ts(m[151:300, ], start = 7, frequency = 10))
  expect_identical(ou_loglik(two, timed_model$mu, timed_model$A, timed_model$B),
                   ou_loglik(list(m[1:150, ], m[151:300, ]), timed_model$mu, timed_model$A, timed_model$B, dt = 0.1))
  expect_identical(ou_fit(two)$end, c(3, 7) + 149 * 0.1)
})

test_that("a data frame with a column of dates is the matrix with those dates as its grid", {
  m <- timed_values(300, 2)
  daily <- as.Date("2021-03-01") + 0:299
  uneven <- as.Date("2019-12-30") + cumsum(c(0, sample(1:3, 299, replace = TRUE)))
  for (dates in list(daily, uneven)) {
    frame <- data.frame(a = m[, "a"], day = dates, b = m[, "b"])
    fit <- ou_fit(frame)
    expect_same_fit(fit, ou_fit(m, grid = as.numeric(dates)))
    expect_identical(fit$time_unit, "days")
    expect_identical(ou_fit(m, grid = dates)$coefficients, fit$coefficients)
  }
  # A step and a first time given as a Date are days too.
  expect_identical(ou_loglik(m, timed_model$mu, timed_model$A, timed_model$B, dt = 2, t0 = daily[1]),
                   ou_loglik(m, timed_model$mu, timed_model$A, timed_model$B, dt = 2, t0 = as.numeric(daily[1])))
})

test_that("dates are read in the unit time_unit names, POSIXct and Date alike", {
  m <- timed_values(60, 3)
  stamps <- as.POSIXct("2024-02-28 22:00:00", tz = "America/New_York") + cumsum(c(0, runif(59, 600, 7200)))
  days <- as.Date("2023-06-01") + cumsum(c(0, sample(1:5, 59, replace = TRUE)))
  seconds <- c(seconds = 1, minutes = 60, hours = 3600, days = 86400, weeks = 604800, years = 365.25 * 86400)
  loglik <- function(x, ...) ou_loglik(x, timed_model$mu, timed_model$A, timed_model$B, ...)
  for (unit in names(seconds)) {
    expect_identical(loglik(data.frame(stamps, m), time_unit = unit), loglik(m, grid = as.numeric(stamps) / seconds[[unit]]),
                     info = paste("POSIXct in", unit))
    expect_identical(loglik(m, grid = stamps, time_unit = unit), loglik(m, grid = as.numeric(stamps) / seconds[[unit]]),
                     info = paste("POSIXct grid in", unit))
    expect_identical(loglik(data.frame(days, m), time_unit = unit), loglik(m, grid = as.numeric(days) * 86400 / seconds[[unit]]),
                     info = paste("Date in", unit))
  }
  # Days unless told, for POSIXct too; a unit may be abbreviated.
  expect_identical(loglik(data.frame(stamps, m)), loglik(m, grid = as.numeric(stamps) / 86400))
  expect_identical(loglik(data.frame(stamps, m), time_unit = "h"), loglik(m, grid = as.numeric(stamps) / 3600))
  expect_identical(ou_fit(data.frame(stamps, m), time_unit = "hours")$time_unit, "hours")
})

test_that("a fit says the unit its A and Q are per, and predict() takes dates in it", {
  m <- timed_values(400, 4)
  dates <- as.Date("2020-01-01") + 0:399
  fit <- ou_fit(data.frame(dates, m))
  printed <- capture.output(print(fit))
  expect_match(printed[1], "to 1 path of 400 times, dt = 1 day; shared noise", fixed = TRUE)
  expect_true("A (per day):" %in% printed)
  expect_true("Q (noise covariance per day):" %in% printed)
  expect_output(print(summary(fit)), "(A and Q per day)", fixed = TRUE)
  hourly <- ou_fit(data.frame(stamp = as.POSIXct("2020-01-01", tz = "UTC") + 1800 * 0:399, m), time_unit = "hours",
                   noise = "per-component")
  expect_output(print(hourly), "dt = 0.5 hours; per-component noise", fixed = TRUE)
  expect_output(print(hourly), "Q (noise variances per hour, uncorrelated):", fixed = TRUE)
  uneven <- ou_fit(data.frame(dates, m)[c(1:100, 102:400), ])
  expect_output(print(uneven), "unequal intervals (2 distinct), in days", fixed = TRUE)
  plain <- ou_fit(m, dt = 1)
  expect_output(print(plain), "A (per unit time):", fixed = TRUE)
  expect_output(print(summary(plain)), "(A and Q per unit time)", fixed = TRUE)
  ahead <- as.Date("2021-02-05") + c(0, 3, 10)
  expect_identical(predict(fit, times = ahead), predict(fit, times = as.numeric(ahead)))
  in_hours <- as.POSIXct("2020-01-09 12:00", tz = "UTC") + c(0, 3600)
  expect_identical(predict(hourly, times = in_hours), predict(hourly, times = as.numeric(in_hours) / 3600))
  expect_refusal(predict(plain, times = ahead), "times", "the fit's times are plain numbers")
  expect_refusal(predict(fit, times = dates[400] - 1), "times",
                 sprintf("after the last observation of path 1, at %d days since 1970-01-01", as.integer(dates[400])))
})

test_that("data that carry their times refuse times given again, and what is not a time or a component", {
  m <- timed_values(20, 5)
  dates <- as.Date("2022-05-01") + 0:19
  series <- ts(m, frequency = 4)
  frame <- data.frame(day = dates, m)
  cases <- list(
    list(quote(ou_fit(series, dt = 0.25)), "dt", "'dt' cannot be given: 'x' is a time series (ts) and carries its times"),
    list(quote(ou_loglik(series[, 1], 0, -1, 1, t0 = 1)), "t0", "'t0' cannot be given"),
    list(quote(ou_fit(frame, grid = 1:20)), "grid", "'grid' cannot be given: 'x' carries its times, its column 'day'"),
    list(quote(ou_fit(data.frame(day = dates, again = dates + 1, m))), "x", "'x' has 2 columns of dates (day, again)"),
    list(quote(ou_fit(data.frame(day = rev(dates), m))), "x",
         "the times of 'x' (its column 'day') must be increasing, but row 2 (2022-05-19) follows row 1 (2022-05-20)"),
    list(quote(ou_fit(data.frame(day = replace(dates, 4, dates[3]), m))), "x", "row 4 (2022-05-03) follows row 3"),
    list(quote(ou_fit(data.frame(day = replace(dates, 6, NA), m))), "x", "the time of row 6 is NA"),
    list(quote(ou_fit(data.frame(day = dates, site = "north", m, note = letters[1:20]))), "x",
         paste("'x' has non-numeric columns (site, note): give only the components' columns, and the times as one",
               "Date/POSIXct column or as grid =")),
    list(quote(ou_fit(data.frame(m, site = factor("north")), dt = 1)), "x", "non-numeric columns (site)"),
    list(quote(ou_fit(m, dt = 1, time_unit = "days")), "time_unit", "'time_unit' is for times given as dates"),
    list(quote(ou_fit(series, time_unit = "days")), "time_unit", "the times of 'x' are plain numbers"),
    list(quote(ou_fit(frame, time_unit = "fortnights")), "time_unit", "'time_unit' must be one of"),
    list(quote(ou_fit(m, grid = dates, time_unit = 2)), "time_unit", "'time_unit' must be one of"),
    list(quote(ou_fit(list(frame, m), dt = 1)), "dt", "'dt' cannot be given: 'x' carries its times, its column 'day'"),
    list(quote(ou_fit(list(frame, series))), "x", "the paths of 'x' give their times in two forms"),
    list(quote(ou_fit(frame[0, ])), "x", "'x' must have at least one row"),
    list(quote(ou_fit(data.frame(day = dates))), "x", "'x' must have at least one component")
  )
  for (case in cases) {
    expect_refusal(eval(case[[1]]), case[[2]], case[[3]], info = deparse(case[[1]]))
  }
})

test_that("a zoo series is fitted on its index", {
  skip_if_not_installed("zoo")
  m <- timed_values(300, 6)
  dates <- as.Date("2018-01-01") + cumsum(c(0, sample(1:2, 299, replace = TRUE)))
  by_date <- ou_fit(zoo::zoo(m, dates))
  expect_same_fit(by_date, ou_fit(m, grid = as.numeric(dates)))
  expect_identical(by_date$time_unit, "days")
  expect_identical(names(by_date$mu), c("a", "b"))
  times <- cumsum(c(0.5, runif(299, 0.05, 0.2)))
  expect_same_fit(ou_fit(zoo::zoo(m, times)), ou_fit(m, grid = times))
  regular <- zoo::zooreg(m, start = 2, frequency = 10)
  expect_identical(ou_loglik(regular, timed_model$mu, timed_model$A, timed_model$B),
                   ou_loglik(m, timed_model$mu, timed_model$A, timed_model$B, grid = as.numeric(zoo::index(regular))))
  stamps <- as.POSIXct("2021-07-01", tz = "UTC") + 60 * (0:299)
  expect_identical(ou_loglik(zoo::zoo(m[, 1], stamps), 1, -1, 1, time_unit = "minutes"),
                   ou_loglik(m[, 1], 1, -1, 1, grid = as.numeric(stamps) / 60))
  expect_refusal(ou_fit(zoo::zoo(m, dates), grid = dates), "grid", "'x' is a zoo series and carries its times")
  twice <- suppressWarnings(zoo::zoo(m, replace(dates, 2, dates[1])))  # zoo warns of an index not unique
  expect_refusal(ou_fit(twice), "x", "the times of 'x' (its index) must be increasing, but row 2")
})
