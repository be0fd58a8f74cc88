# Results against time: the time axis of full paths and kept rows, subsetting,
# print() and summary().  h = 0.5 makes every time exact: row i is at
# (i - 1) / 4.

one_path <- function(...) seeded(3, function() ou_euler(c(a = 0, b = 1), -diag(2), diag(2), h = 0.5, nTimes = 12, ...))$value
many_paths <- function(nPaths = 3, ...) {
  seeded(3, function() ou_paths(c(a = 0, b = 1), -diag(2), diag(2), h = 0.5, nTimes = 12, nPaths = nPaths,
                                threads = 2, ...))$value
}
path_class <- c("ou_path", "matrix", "array")
paths_class <- c("ou_paths", "array")

test_that("results carry the times of their rows and hold the plain values", {
  cases <- list(
    list(one_path(), path_class, 0:11 / 4),
    list(one_path(times = c(1, 4, 12)), path_class, c(0, 0.75, 2.75)),
    list(many_paths(), paths_class, 0:11 / 4),
    list(many_paths(times = c(1, 4, 12)), paths_class, c(0, 0.75, 2.75))
  )
  for (case in cases) {
    x <- case[[1]]
    expect_s3_class(x, case[[2]], exact = TRUE)
    expect_identical(time(x), case[[3]])
    plain <- if (inherits(x, "ou_path")) as.matrix(x) else as.array(x)
    expect_identical(names(attributes(plain)), c("dim", "dimnames"))
    expect_identical(plain, structure(as.vector(x), dim = dim(x), dimnames = dimnames(x)))
  }
  # Asking for rows 1 to k is the first k rows of the full path.
  expect_identical(one_path(times = 1:5), one_path()[1:5, ])
})

test_that("results saved by 0.2.0, with attributes h and rows, still answer time(), print() and [", {
  old <- structure(matrix(as.double(1:8), 4, 2, dimnames = list(NULL, c("a", "b"))), h = 0.5, rows = c(1L, 3L, 4L, 9L),
                   class = path_class)
  expect_identical(time(old), c(0, 0.5, 0.75, 2))
  expect_identical(capture.output(print(old))[1], "2-d OU, dt = 0.25, 4 times from 0 to 2, 1 path")
  expect_identical(time(old[3:4, ]), c(0.75, 2))
  expect_identical(as.matrix(old[3:4, ]), as.matrix(old)[3:4, ])
  # A step whose square overflows: row 1 is at time 0, not at 0 * Inf.
  expect_identical(time(structure(matrix(0, 3, 1), h = 1e200, class = path_class)), c(0, Inf, Inf))
})

test_that("subsetting keeps the time axis while the rows are still times, and is the plain subset otherwise", {
  x <- many_paths(nPaths = 4, times = c(1, 4, 7, 12))  # times 0, 0.75, 1.5 and 2.75
  cases <- list(
    list(quote(x[, , 2]), path_class, c(0, 0.75, 1.5, 2.75)),
    list(quote(x[2:3, , ]), paths_class, c(0.75, 1.5)),
    list(quote(x[-1, "b", 3, drop = FALSE]), paths_class, c(0.75, 1.5, 2.75)),
    list(quote(x[c(TRUE, FALSE), , 1]), path_class, c(0, 1.5)),
    list(quote(x[, , 2][4:3, ]), path_class, c(2.75, 1.5)),
    list(quote(x[, , 2][3, , drop = FALSE]), path_class, 1.5),
    list(quote(x[4, , ]), NULL),         # components x paths
    list(quote(x[, 1, ]), NULL),         # times x paths
    list(quote(x[, 1, 1]), NULL),
    list(quote(x[5:6]), NULL),
    list(quote(x[, , 2][, "a"]), NULL),
    list(quote(t(x[, , 2])), NULL),
    list(quote(diff(x[, , 2])), NULL)
  )
  # One path stays paths while its rows are taken, and a path once its path
  # dimension is dropped; a component alone is no longer times x components.
  p <- many_paths(nPaths = 1)
  one_component <- seeded(3, function() ou_paths(0, matrix(-1), matrix(1), h = 0.5, nTimes = 12, nPaths = 2,
                                                 threads = 1))$value
  cases <- c(cases, list(
    list(quote(p[2:3, , ]), path_class, c(0.25, 0.5)),
    list(quote(p[2:3, , , drop = FALSE]), paths_class, c(0.25, 0.5)),
    list(quote(p[, , 1]), path_class, 0:11 / 4),
    list(quote(p[-1, , ][10:11, ]), path_class, c(2.5, 2.75)),
    list(quote(p[, 2:1, ]), path_class, 0:11 / 4),
    list(quote(p[2, , ]), NULL),
    list(quote(p[2, , , drop = FALSE]), paths_class, 0.25),
    list(quote(p[integer(0), , ]), path_class, numeric(0)),
    list(quote(one_component[3:5, , ]), NULL),            # times x paths
    list(quote(one_component[3:5, , , drop = FALSE]), paths_class, c(0.5, 0.75, 1)),
    list(quote(one_component[, , 2]), NULL)               # a vector, as drop makes it
  ))
  plain <- as.array(x)
  plain_p <- as.array(p)
  plain_one_component <- as.array(one_component)
  for (case in cases) {
    got <- eval(case[[1]])
    want <- eval(case[[1]], list(x = plain, p = plain_p, one_component = plain_one_component))
    label <- deparse(case[[1]])
    if (is.null(case[[2]])) {
      expect_identical(got, want, label = label)
    } else {
      expect_s3_class(got, case[[2]], exact = TRUE)
      expect_identical(time(got), case[[3]], label = label)
      expect_identical(if (inherits(got, "ou_path")) as.matrix(got) else as.array(got), want, label = label)
    }
  }
  # x[] is x, as it is for any vector.
  expect_identical(x[], x)
  expect_identical(p[], p)
  expect_identical(p[, , 1][], p[, , 1])
  # Kept rows taken from the full paths are the paths asked for those rows.
  expect_identical(many_paths()[c(1, 4, 7, 12), , ], many_paths(times = c(1, 4, 7, 12)))
  expect_identical(many_paths()[1:12, , ], many_paths())
})

test_that("print() says what the result is in one line, then shows the first rows, however long the paths", {
  x <- many_paths(nPaths = 50)
  out <- capture.output(shown <- print(x))
  expect_identical(shown, x)
  scheme <- "2-d OU, Euler, per-component noise (the core's scheme), dt = 0.25, 12 times from 0 to 2.75"
  expect_identical(out[c(1:2, 10:11)], c(paste0(scheme, ", 50 paths"), ", , 1", "(and 6 more times)",
                                         "(and 49 more paths)"))
  expect_length(out, 11)  # and the header and six rows of path 1
  out <- capture.output(print(x[, , 7], n = 2))
  expect_identical(out[1], paste0(scheme, ", 1 path"))
  expect_match(out[4], "^0.25 ")
  expect_identical(out[5], "(and 10 more times)")
  # Each scheme, a single time, no time, an irregular grid.
  record <- list(mu = c(0, 1), A = -diag(2), B = diag(2), x0 = c(0, 1), noise = "shared", method = "euler", t0 = 1,
                 dt = 0.01, grid = NULL, rows = NULL)
  result <- function(values, ...) pathwick:::ou_result(values, utils::modifyList(record, list(...), keep.null = TRUE))
  lines <- list(
    "2-d OU, Euler, shared noise, dt = 0.01, 1001 times from 1 to 11, 500 paths" = result(array(0, c(1001, 2, 500))),
    "2-d OU, exact transition, shared noise, dt = 0.01, at time 11, 2 paths" = result(array(0, c(1, 2, 2)), method = "exact", rows = 1001L),
    "2-d OU, exact transition, per-component noise, dt = 0.01, no times, 2 paths" =
      result(array(0, c(0, 2, 2)), method = "exact", noise = "per-component", rows = integer(0)),
    "2-d OU, exact transition, shared noise, 3 irregular times from 0 to 9.7, 1 path" =
      result(matrix(0, 3, 2), method = "exact", dt = NA_real_, grid = c(0, 0.5, 9.7), t0 = 0)
  )
  for (k in seq_along(lines)) expect_identical(capture.output(print(lines[[k]]))[1], names(lines)[k])
})

test_that("summary() is the mean, sd and quantiles across paths at each time, worked by hand", {
  x <- many_paths(nPaths = 5)
  s <- summary(x)
  expect_identical(names(s), c("time", "component", "mean", "sd", "5%", "25%", "50%", "75%", "95%"))
  expect_identical(s$time, rep(0:11 / 4, 2))
  expect_identical(s$component, factor(rep(c("a", "b"), each = 12)))
  for (r in seq_len(nrow(s))) {
    v <- sort(x[(r - 1) %% 12 + 1, (r - 1) %/% 12 + 1, ])
    m <- sum(v) / 5
    # Of five values, the quartiles are the 2nd, 3rd and 4th; 5% lies a fifth
    # of the way from the 1st to the 2nd, 95% four fifths from the 4th to the 5th.
    want <- c(m, sqrt(sum((v - m)^2) / 4), v[1] + (v[2] - v[1]) / 5, v[2:4], v[4] + 4 * (v[5] - v[4]) / 5)
    expect_equal(unlist(s[r, -(1:2)], use.names = FALSE), want, label = sprintf("row %d", r))
  }
  # Kept rows have their own times; a missing value makes its row's numbers NA unless left out.
  expect_identical(summary(many_paths(times = c(4, 12)), probs = 0.5)$time, c(0.75, 2.75, 0.75, 2.75))
  x[2, 1, 3] <- NA
  expect_true(all(is.na(summary(x)[2, -(1:2)])))
  expect_equal(summary(x, na.rm = TRUE)[2, "mean"], mean(x[2, 1, -3]))
  expect_error(summary(x, probs = 1.5), class = "pathwick_error")
})

test_that("rows taken by [ record their own time axis: their step, or their irregular times", {
  # dt = 0.1 rounds: (r - 1) * 0.1 is not (k - 1) * 1 for every row, so
  # time() must give the rows' own times, not a new step's.
  path <- seeded(4, function() ou_euler(c(a = 0, b = 1), -diag(2), diag(2), dt = 0.1, nTimes = 101))$value
  paths <- seeded(4, function() ou_paths(c(a = 0, b = 1), -diag(2), diag(2), dt = 0.1, nTimes = 101, nPaths = 3,
                                         threads = 1))$value
  grid <- c(0, 0.5, 1, 3, 5, 7)
  on_grid <- seeded(4, function() ou_euler(c(a = 0, b = 1), -diag(2), diag(2), grid = grid, method = "exact",
                                           noise = "shared"))$value
  every10 <- seq(1, 101, 10)
  # The description after the dimension and the scheme.
  described <- function(x) {
    line <- capture.output(print(x))[1]
    model <- attr(x, "model")
    sub(paste0(c(sprintf("%d-d OU", ncol(x)), pathwick:::scheme_label(model$noise, model$method), ""), collapse = ", "),
        "", line, fixed = TRUE)
  }
  cases <- list(  # the subset, its rows of the full result, its description, its step
    list(quote(path[seq(1, nrow(path), 10), ]), every10, "dt = 1, 11 times from 0 to 10, 1 path", 1),
    list(quote(paths[seq(1, 101, 10), , ]), every10, "dt = 1, 11 times from 0 to 10, 3 paths", 1),
    list(quote(paths[seq(1, 101, 10), , 2]), every10, "dt = 1, 11 times from 0 to 10, 1 path", 1),
    list(quote(path[seq(3, 101, 2), ][seq(1, 50, 5), ]), seq(3, 93, 10), "dt = 1, 10 times from 0.2 to 9.2, 1 path", 1),
    list(quote(path[51:101, ]), 51:101, "dt = 0.1, 51 times from 5 to 10, 1 path", 0.1),
    list(quote(path[c(1, 2, 4, 101), ]), c(1, 2, 4, 101), "4 irregular times from 0 to 10, 1 path", NA_real_),
    list(quote(paths[c(1, 2, 4, 101), , ]), c(1, 2, 4, 101), "4 irregular times from 0 to 10, 3 paths", NA_real_),
    list(quote(path[c(11, 1), ]), c(11, 1), "2 irregular times from 1 to 0, 1 path", NA_real_),
    list(quote(path[c(11, 11), ]), c(11, 11), "2 irregular times from 1 to 1, 1 path", NA_real_),
    list(quote(path[31, , drop = FALSE]), 31, "dt = 0.1, at time 3, 1 path", 0.1),
    list(quote(on_grid[4:6, ]), 4:6, "dt = 2, 3 times from 3 to 7, 1 path", 2),
    list(quote(on_grid[1:3, ]), 1:3, "dt = 0.5, 3 times from 0 to 1, 1 path", 0.5),
    list(quote(on_grid[c(1, 3, 4), ]), c(1, 3, 4), "3 irregular times from 0 to 3, 1 path", NA_real_)
  )
  for (case in cases) {
    got <- eval(case[[1]])
    from <- if (grepl("^paths", deparse(case[[1]]))) paths else if (grepl("^on_grid", deparse(case[[1]]))) on_grid else path
    label <- deparse(case[[1]])
    expect_identical(described(got), case[[3]], label = label)
    expect_equal(attr(got, "model")$dt, case[[4]], label = label)
    expect_identical(time(got), time(from)[case[[2]]], label = label)
    expect_identical(as.data.frame(got)$time, rep(time(from)[case[[2]]], length.out = length(got)), label = label)
  }
  # Rows kept by the simulators are the same rows taken by [, with the same record.
  expect_identical(seeded(4, function() ou_euler(c(a = 0, b = 1), -diag(2), diag(2), dt = 0.1, nTimes = 101,
                                                 rows = every10))$value, path[every10, ])
  expect_identical(seeded(4, function() ou_paths(c(a = 0, b = 1), -diag(2), diag(2), dt = 0.1, nTimes = 101,
                                                 nPaths = 3, threads = 1, at = 0:10))$value, paths[every10, , ])
  # What reads the record reads the rows' own axis.
  thinned <- paths[every10, , ]
  expect_identical(summary(thinned, probs = 0.5)$time, rep(time(path)[every10], 2))
  expect_identical(summary(thinned, at = c(3, 10))$mean, summary(paths, at = c(3, 10))$mean)
  expect_refusal(summary(thinned, at = 0.5), "at", "0.5", fixed = FALSE)
  expect_identical(summary(paths[c(11, 1), , ], at = 1, probs = 0.5)$`50%`, summary(paths, at = 1, probs = 0.5)$`50%`)
  expect_equal(stats::tsp(as.ts(path[every10, ])), c(0, 10, 1))
  expect_equal(as.vector(stats::time(as.ts(path[every10, ]))), time(path)[every10])
  expect_refusal(as.ts(path[c(1, 2, 4, 101), ]), "x", "unequal strides", fixed = FALSE)
})

test_that("a grid's one-pass check gives the verdict and refusal of the plain-R rules", {
  # The rules of a user's grid as plain R, one check after another.
  slack <- function(t, origin) abs(2 * .Machine$double.eps * origin) +
    abs(2 * .Machine$double.eps * t - 2 * .Machine$double.eps * origin)
  oracle <- function(values) {
    bad <- which(!is.finite(values))
    if (length(bad)) return(sprintf("'grid' must be finite, but element %s is %s", bad[1], format(values[bad[1]])))
    steps <- diff(values)
    if (any(steps <= 0)) {
      at <- which(steps <= 0)[1]
      return(sprintf("'grid' must be increasing, but element %d (%s) follows %s", at + 1, format(values[at + 1]),
                     format(values[at])))
    }
    if (!all(is.finite(steps))) {
      at <- which(!is.finite(steps))[1]
      return(sprintf("'grid': the interval from element %d (%s) to element %d (%s) is beyond the range of doubles",
                     at, format(values[at]), at + 1, format(values[at + 1])))
    }
    n <- length(values)
    s <- slack(values[-n], values[1]) + slack(values[-1], values[1])
    at <- which(steps <= s)[1]
    if (!is.na(at))
      return(sprintf("'grid' must be increasing beyond the rounding of its times, but element %d follows %s by only %s",
                     at + 1, format(values[at], digits = 15), format(steps[at], digits = 3)))
    count <- n - 1
    if (count == 0) return(NA_real_)
    dt <- (values[n] - values[1]) / count
    if (!is.finite(dt)) dt <- (values[n] / 2 - values[1] / 2) / count * 2
    span <- slack(values[1], values[1]) + slack(values[n], values[1])
    if (any(abs(steps - dt) > s + span / count)) NA_real_ else dt
  }
  big <- .Machine$double.xmax
  set.seed(3)
  irregular <- cumsum(runif(200))
  grids <- list(
    5, c(0, 1), seq(0, 10, by = 0.1), 1e6 + seq(0, 1, by = 1e-3), irregular,
    c(irregular[1:150], NA, irregular[151:200]), c(1, 2, Inf, 3, 2), c(NaN, 1, 0), c(0, 1, 1, 2, 1e400 - 1e400),
    c(0, 2, 1, -big, big), c(0, 1, 2, 3, 2, 1 + 1e-17), c(-big, big, big), c(0, 1, 1 + 1e-16, 3, 4, 4),
    c(0, 1, 2, 1e-300 + 3, 3 + 1e-15, 5), c(-big, 0, big), c(-big / 2, big / 2), c(0, 1, -big, big), c(-big, big),
    c(1e6, 1e6 + 5e-10, 1e6 + 1, 1e6 + 1 + 1e-10), c(NA, 1e6, 1e6), seq(0, 1, length.out = 1e5 + 1),
    seq(0, 1, length.out = 11) + c(0, rep(0, 9), 1e-12), seq(0, 1, length.out = 11) + c(0, rep(0, 9), 1e-17))
  for (grid in grids) {
    want <- oracle(grid)
    got <- tryCatch(pathwick:::grid_axis(grid, NULL)$dt, pathwick_error = conditionMessage)
    expect_identical(got, want, label = deparse(head(grid, 6)))
  }
})
