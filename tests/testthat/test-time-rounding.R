# Times equal up to rounding: one rule (times_equal() in R/model.R) for the
# rows of a step, a grid, `at`, a horizon, the likelihood's intervals and
# predict().  Its slack is what rounding of t0 + i * dt explains, and does not
# grow with the row number.

model_of <- function(...) pathwick:::check_model(0, -1, 1, 0, ..., call = NULL)

test_that("a time typed as printed finds its row at any row, and a time off the axis is refused, however far along", {
  set.seed(21)
  for (k in 1:200) {
    decimals <- sample(1:6, 1)
    step <- sample(1:999, 1)                       # dt = step / 10^decimals
    t0 <- sample(c(0, -1e3, 17, 1.7e9, -2.5e6), 1)
    i <- as.double(sample(0:2e7, 1))
    typed <- as.numeric(sprintf("%.0fe-%d", t0 * 10^decimals + i * step, decimals))
    dt <- as.numeric(sprintf("%de-%d", step, decimals))
    label <- sprintf("t0 = %s, dt = %s, row %.0f", format(t0), format(dt), i + 1)
    record <- model_of(dt = dt, t0 = t0, nTimes = i + 2, at = typed)
    expect_identical(record$rows, as.integer(i + 1), label = label)
  }
  # A tenth of a step past row 5e6: no grid time, however long the path.
  expect_refusal(ou_euler(0, -1, 1, dt = 1e-3, nTimes = 1e7, at = 5000.0004), "at",
                 "'at' must be times of the path, from 0 to 9999.999; 5000.0004 is not one")
  expect_identical(model_of(dt = 1e-3, nTimes = 1e7, at = c(0.3, 5000, 9999.999))$rows, c(301L, 5000001L, 10000000L))
  expect_refusal(ou_euler(0, -1, 1, grid = seq(1.7e9, by = 1e-5, length.out = 10), method = "exact",
                          at = 1700000000.000052), "at", "1700000000.00005 is not one")
  expect_identical(model_of(grid = seq(1.7e9, by = 1e-5, length.out = 10), method = "exact",
                            at = 1700000000.00005)$rows, 6L)
  # A horizon is a whole number of steps by the same rule, beyond 5e8 steps too.
  expect_identical(model_of(dt = 0.1, horizon = 0.3)$nTimes, 4L)
  expect_identical(model_of(dt = 1e-3, horizon = 5e5)$nTimes, 500000001L)
  expect_refusal(model_of(dt = 1e-3, horizon = 5e5 + 4e-4), "horizon",
                 "'horizon' = 500000.0004 is not a whole number of steps of 0.001 (500000000.4 steps)")
})

test_that("a step or a grid finer than the rounding of its times is refused: the rows would not be distinct times", {
  cases <- list(
    list(quote(ou_euler(0, -1, 1, dt = 1e-10, t0 = 1e10, nTimes = 5)), "dt"),
    list(quote(ou_euler(0, -1, 1, h = 1e-5, t0 = 1e10, nTimes = 5)), "h"),
    list(quote(ou_euler(0, -1, 1, horizon = 4e-10, t0 = 1e10, nTimes = 5)), "nTimes"),
    list(quote(ou_paths(0, -1, 1, dt = 1e-9, t0 = -1e10, nTimes = 5, nPaths = 2)), "dt")
  )
  for (case in cases) expect_refusal(eval(case[[1]]), case[[2]], "below the resolution of the times from t0 =")
  # Times one ulp of 1e10 apart increase, but not beyond rounding.
  expect_refusal(ou_euler(0, -1, 1, grid = 1e10 + c(0, 2e-6, 4e-6)), "grid",
                 "'grid' must be increasing beyond the rounding of its times, but element 2 follows 1e+10 by only 1.91e-06")
  # Just above the bound, the rows' times increase strictly.
  for (t0 in c(1e10, -1e10, 3e5)) {
    dt <- 1.01 * pathwick:::interval_slack(t0, t0, t0)
    x <- ou_euler(0, -1, 1, dt = dt, t0 = t0, nTimes = 1e4)
    expect_false(is.unsorted(time(x), strictly = TRUE), label = format(t0))
  }
})

test_that("an interval beyond the range of doubles and an empty grid or at are refused by name, saying what is wrong", {
  cases <- list(
    list(quote(ou_euler(0, -1, 1, grid = c(-1e308, 1e308), method = "exact")), "grid",
         "'grid': the interval from element 1 (-1e+308) to element 2 (1e+308) is beyond the range of doubles"),
    list(quote(ou_loglik(c(0, 1), 0, -1, 1, grid = c(-1e308, 1e308))), "grid",
         "'grid': the interval from element 1 (-1e+308) to element 2 (1e+308) is beyond the range of doubles"),
    list(quote(ou_euler(0, -1, 1, grid = numeric(0))), "grid", "'grid' must hold at least one time, not an empty double vector"),
    list(quote(ou_loglik(double(), 0, -1, 1, grid = integer(0))), "grid",
         "'grid' must hold at least one time, not an empty integer vector"),
    list(quote(ou_euler(0, -1, 1, dt = 1, nTimes = 3, at = numeric(0))), "at",
         "'at' must hold at least one time, not an empty double vector"),
    list(quote(ou_paths(0, -1, 1, dt = 1, nTimes = 3, nPaths = 2, rows = integer(0))), "rows",
         "'rows' must hold at least one row number, not an empty integer vector")
  )
  for (case in cases) expect_refusal(eval(case[[1]]), case[[2]], case[[3]])
  # Intervals within the doubles whose sum is not: the exact method steps them.
  expect_identical(time(ou_euler(0, -1, 1, grid = c(-1e308, 0, 1e308), method = "exact")), c(-1e308, 0, 1e308))
})

test_that("grids made by seq() or as t0 + i * dt are regular at any origin, and stay regular for the Euler schemes", {
  grids <- list(
    seq(1.7e9, by = 1e-5, length.out = 1e4), 1.7e9 + (0:9999) * 1e-5, seq(1.7e9, 1.7e9 + 0.1, length.out = 10001),
    seq(-1e3, 1e3, by = 0.1), seq(-1e3, 1e3, length.out = 20001), (0:1e5) * 0.1, cumsum(rep(0.1, 1e4)),
    -1e9 + (0:1e4) * 1e4, seq(1e-3, by = 1e-3, length.out = 1e4)
  )
  for (k in seq_along(grids)) {
    g <- grids[[k]]
    record <- model_of(grid = g)
    expect_equal(record$dt, (g[length(g)] - g[1]) / (length(g) - 1), tolerance = 0, label = sprintf("grid %d", k))
  }
  # Steps of 10 and 30 microseconds near 1.7e9 are two steps, not one.
  expect_true(is.na(model_of(grid = 1.7e9 + c(0, 1e-5, 4e-5, 5e-5), method = "exact")$dt))
})

# The exact log-likelihood of a 1-d path, dX = a (X - mu) dt + b dW, from the
# transition over each interval of its times, read one by one.
oracle_loglik_1d <- function(x, times, mu, a, b) {
  dt <- diff(times)
  sum(stats::dnorm(x[-1], mu + exp(a * dt) * (x[-length(x)] - mu), sqrt(b^2 * expm1(2 * a * dt) / (2 * a)),
                   log = TRUE))
}

test_that("distinct intervals stay distinct at large times, and a regular grid however rounded is one interval", {
  # Times near 1.6e9 on multiples of their ulp (2^-22), so that each interval,
  # of 42 or 126 ulps (10 and 30 microseconds), is exact: the likelihood is
  # the oracle's, and that of the same times shifted to 0.
  set.seed(5)
  times <- 1.5 * 2^30 + cumsum(c(0, sample(c(42, 126), 199, replace = TRUE))) * 2^-22
  x <- ou_euler(0.2, -3e3, 2, grid = times, method = "exact", noise = "shared")
  values <- as.vector(x)
  want <- oracle_loglik_1d(values, times, 0.2, -3e3, 2)
  expect_equal(ou_loglik(values, 0.2, -3e3, 2, grid = times), want, tolerance = 1e-12)
  expect_equal(ou_loglik(x, 0.2, -3e3, 2), want, tolerance = 1e-12)
  expect_equal(ou_loglik(values, 0.2, -3e3, 2, grid = times - times[1]), want, tolerance = 1e-12)
  # Paths on grids of the same step and of two steps, made by seq() and as t0
  # + i * dt at different origins: each step is one interval of the data.
  intervals_of <- function(grids) {
    paths <- lapply(grids, function(g) ou_euler(0, -1, 1, grid = g, method = "exact"))
    pathwick:::observed_paths(paths, NULL, list(), 1, NULL)$intervals
  }
  same_step <- list(seq(1.7e9, by = 1e-5, length.out = 300), 1.7e9 + 5 + (0:299) * 1e-5,
                    seq(-1, -1 + 299e-5, length.out = 300), seq(1.7e9 + 1e-5 / 3, by = 1e-5, length.out = 300))
  intervals <- intervals_of(same_step)
  expect_length(intervals, 1)
  expect_equal(intervals, 1e-5, tolerance = 1e-3)
  two_steps <- c(same_step, list(1.7e9 + 7 + (0:299) * 3e-5, seq(3e4, by = 3e-5, length.out = 300)))
  intervals <- intervals_of(two_steps)
  expect_length(intervals, 2)
  expect_equal(intervals, c(1e-5, 3e-5), tolerance = 1e-3)
})

test_that("intervals are grouped by their own slack: clusters within it are one, neighbours beyond it are not", {
  set.seed(8)
  centres <- c(1e-5, 2e-3, 0.25)
  slack <- rep(c(1e-13, 1e-16), length.out = 4000)
  which <- sample(3L, 4000, replace = TRUE)
  gaps <- centres[which] + stats::runif(4000, -0.5, 0.5) * slack
  groups <- pathwick:::interval_groups(gaps, slack)
  expect_identical(groups$index, which)
  expect_equal(groups$lengths, as.vector(tapply(gaps, which, mean)), tolerance = 1e-12)
  # An interval beyond both slacks of a cluster's shortest is an interval of its own.
  apart <- c(gaps, min(gaps[which == 1]) + 3e-13)
  groups <- pathwick:::interval_groups(apart, c(slack, 1e-16))
  expect_length(groups$lengths, 4)
  expect_identical(groups$index[4001], 2L)
})

test_that("predict() at the last observation, typed as printed, is at that observation", {
  x <- seeded(2, function() ou_euler(0, -1, 1, dt = 0.1, nTimes = 999, method = "exact", noise = "shared"))$value
  last <- time(x)[999]
  expect_false(last == 99.8)  # 998 * 0.1 is 99.80000000000001
  fit <- ou_fit(x)
  at_last <- predict(fit, times = c(99.8, 100))
  exactly <- predict(fit, times = c(last, 100))
  expect_identical(at_last$mean, exactly$mean)
  expect_identical(at_last$cov, exactly$cov)
  expect_equal(unname(at_last$mean[1, 1]), as.vector(x)[999], tolerance = 1e-15)
  expect_identical(at_last$cov[1, 1, 1], 0)
  expect_refusal(predict(fit, times = 99.8 - 1e-9), "times", "at or after the last observation of path 1")
})

# The grouping of intervals as R did it before it was compiled
# (interval_groups(), src/intervals.h): the rule, transcribed.
slack_transcript <- function(time, origin) {
  e <- 2 * .Machine$double.eps
  abs(e * origin) + abs(e * time - e * origin)
}
groups_transcript <- function(gaps, slack) {
  if (length(gaps) == 0) return(list(lengths = double(), index = integer()))
  by_length <- order(gaps)
  sorted <- gaps[by_length]
  slack <- slack[by_length]
  group <- integer(length(sorted))
  count <- 1L
  first <- 1L
  for (k in seq_along(sorted)) {
    if (sorted[k] - sorted[first] > slack[first] + slack[k]) {
      count <- count + 1L
      first <- k
    }
    group[k] <- count
  }
  if (count == 1) return(list(lengths = mean(gaps), index = rep(1L, length(gaps))))
  index <- integer(length(gaps))
  index[by_length] <- group
  list(lengths = as.vector(rowsum(gaps, index, reorder = TRUE)) / tabulate(index, count), index = index)
}

test_that("the compiled grouping of intervals and the times' slack are their plain-R transcriptions, bit for bit", {
  set.seed(12)
  # Times of several paths each: every interval its own, a regular grid
  # rounded at a large origin, few lengths typed to a few digits (ties and
  # clusters), lengths spanning many binades, single rows among them.
  grids <- list(
    irregular = function(rows) cumsum(c(0.3, stats::runif(rows - 1, 0.01, 0.2))),
    rounded = function(rows) 1.7e9 + (seq_len(rows) - 1) * 1e-3,
    typed = function(rows) cumsum(c(0, sample(c(0.1, 0.2, 0.30000000000000004, 0.3), rows - 1, TRUE))),
    binades = function(rows) cumsum(c(-5, 10^stats::runif(rows - 1, -9, 3))),
    single = function(rows) if (rows %% 2) 4 else cumsum(c(1, stats::runif(rows - 1))))
  for (kind in names(grids)) for (paths in c(1, 3)) {
    times <- lapply(sample(c(1, 2, 5, 300), paths, replace = TRUE), grids[[kind]])
    gaps <- unlist(lapply(times, diff))
    slack <- unlist(lapply(times, function(t) slack_transcript(t[-length(t)], t[1]) + slack_transcript(t[-1], t[1])))
    label <- paste(kind, paths)
    expect_identical(unlist(lapply(times, function(t) pathwick:::time_slack(t, t[1]))),
                     unlist(lapply(times, function(t) slack_transcript(t, t[1]))), label = label)
    expected <- groups_transcript(gaps, slack)
    expect_identical(pathwick:::interval_groups(gaps, slack), expected, label = label)
    starts <- cumsum(c(1, lengths(times)))[seq_along(times)]
    steps <- integer(sum(lengths(times)))
    steps[-starts] <- expected$index
    expect_identical(pathwick:::interval_steps(unlist(times), lengths(times)),
                     list(steps = steps, lengths = expected$lengths, row = 0L), label = label)
  }
  # The slack recycles as R's arithmetic does, an origin for each time or one for all.
  expect_identical(pathwick:::time_slack(c(1, 1e6, -3), c(0, 2, 7)), slack_transcript(c(1, 1e6, -3), c(0, 2, 7)))
  expect_identical(pathwick:::time_slack(5L, c(0, 2)), slack_transcript(5L, c(0, 2)))
  expect_identical(pathwick:::time_slack(double(), 1), double())
  # A time not after the one before is found by its row, in any path.
  expect_identical(pathwick:::interval_steps(c(0, 1, 2, 5, 5, 6), c(3L, 3L))$row, 5L)
  expect_identical(pathwick:::interval_steps(c(0, 1, NaN), 3L)$row, 3L)
})

test_that("the grouping reads slacks only near ties, and is the transcription's whatever the slacks", {
  set.seed(21)
  # Far apart lengths with one wide slack (the bound then spans them all),
  # clusters within their slacks among lengths beyond them, and an infinite
  # slack, which leaves no bound.
  gaps <- c(cumsum(stats::runif(40, 0.1, 1)), 5 + c(0, 1e-12, 3e-12, 2e-11), 7 + (0:5) * 1e-13)
  narrow <- rep(1e-12, length(gaps))
  cases <- list(narrow = narrow, wide = replace(narrow, 17, 0.5), mixed = narrow * 10^stats::runif(length(gaps), -3, 1),
                infinite = replace(narrow, 3, Inf), zero = 0 * narrow)
  for (kind in names(cases)) {
    order <- sample(length(gaps))
    expect_identical(pathwick:::interval_groups(gaps[order], cases[[kind]][order]),
                     groups_transcript(gaps[order], cases[[kind]][order]), label = kind)
  }
})

test_that("the grouping of lengths spread into buckets, of small groups and large, is the transcription's, and so are each row's means", {
  set.seed(33)
  # Lengths spread evenly (the bucket pass), with clusters within their
  # slacks of 2, 3, 5, 16 and 17 intervals (the last summed after the
  # sweep), exact ties, and lengths crowded into a few buckets (the radix
  # sort's): each as gaps and slacks, and as the times of three paths.
  spread <- stats::runif(3000, 0.01, 0.2)
  cluster <- function(at, size) at + (seq_len(size) - 1) * 1e-13
  clustered <- c(spread, cluster(0.05, 2), cluster(0.07, 3), cluster(0.11, 5), cluster(0.13, 16), rep(0.15, 4))
  cases <- list(spread = spread, clustered = clustered, large = c(clustered, cluster(0.17, 17)),
                crowded = c(spread[1:200], rep(0.1, 40)), few = c(0.2, 0.1))
  for (kind in names(cases)) {
    gaps <- sample(cases[[kind]])
    slack <- rep(1e-12, length(gaps))
    expect_identical(pathwick:::interval_groups(gaps, slack), groups_transcript(gaps, slack), label = kind)
    pieces <- split(gaps, rep(1:3, length.out = length(gaps)))
    times <- lapply(seq_along(pieces), function(p) cumsum(c(p, pieces[[p]])))
    gaps <- unlist(lapply(times, diff))
    slack <- unlist(lapply(times, function(t) slack_transcript(t[-length(t)], t[1]) + slack_transcript(t[-1], t[1])))
    expected <- groups_transcript(gaps, slack)
    steps <- integer(sum(lengths(times)))
    starts <- cumsum(c(1, lengths(times)))[seq_along(times)]
    steps[-starts] <- expected$index
    by_row <- pathwick:::interval_steps(unlist(times), lengths(times), by_row = TRUE)
    expect_identical(by_row[c("steps", "lengths", "row")], list(steps = steps, lengths = expected$lengths, row = 0L),
                     label = kind)
    expect_identical(by_row$row_lengths, expected$lengths[expected$index], label = kind)
    expect_identical(by_row$row_steps, replace(cumsum(steps > 0), steps == 0, 0L), label = kind)
  }
  # Where most intervals share their group, the transitions stay by group.
  regular <- pathwick:::interval_steps(1.7e9 + (0:99) * 1e-3, 100L, by_row = TRUE)
  expect_null(regular$row_lengths)
  expect_length(regular$lengths, 1)
})

test_that("the rows' transitions are kept only where fewer than half the intervals share a group", {
  # Four intervals: two groups of two (half share) stay by group; three
  # groups (one pair) go by row.
  cases <- list(list(times = c(0, 1, 2, 4, 6), kept = FALSE), list(times = c(0, 1, 2, 4, 7), kept = TRUE),
                list(times = c(0, 1, 3, 6, 10), kept = TRUE), list(times = 5, kept = FALSE))
  for (case in cases) {
    groups <- pathwick:::interval_steps(case$times, length(case$times), by_row = TRUE)
    expect_identical(!is.null(groups$row_lengths), case$kept, label = deparse(case$times))
    expect_identical(!is.null(groups$row_steps), case$kept, label = deparse(case$times))
    if (case$kept) expect_identical(groups$row_lengths, groups$lengths[groups$steps[-1]])
  }
  expect_named(pathwick:::interval_steps(c(0, 1, 2, 4, 6), 5L, by_row = TRUE), c("steps", "lengths", "row"))
})
