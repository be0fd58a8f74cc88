# summary() across paths, computed in compiled code, against R's own mean(),
# sd() and quantile() on each time and component.

# What summary() gave in R before: NA throughout where a value is missing
# and na.rm is FALSE, otherwise R's statistics of the values left.
stats_oracle <- function(x, rows, components, probs, na.rm) {
  one <- function(v) {
    if (!na.rm && anyNA(v)) return(rep(NA_real_, 2 + length(probs)))
    c(mean(v, na.rm = TRUE), stats::sd(v, na.rm = TRUE), stats::quantile(v, probs, names = FALSE, na.rm = TRUE))
  }
  out <- lapply(components, function(j) t(vapply(rows, function(i) one(x[i, j, ]), numeric(2 + length(probs)))))
  matrix(do.call(rbind, out), ncol = 2 + length(probs))
}

# Equal within a relative 1e-12, with NA where NA is and NaN where NaN is.
agree <- function(got, want) {
  identical(is.na(got), is.na(want)) && identical(is.nan(got), is.nan(want)) &&
    all(got == want | abs(got - want) <= 1e-12 * abs(want), na.rm = TRUE)
}

test_that("the compiled statistics are R's mean, sd and type-7 quantiles, on a table of cases", {
  set.seed(11)
  normal <- function(...) array(rnorm(prod(c(...))), c(...))
  with_missing <- normal(6, 2, 9)
  with_missing[2, 1, 3] <- NA
  with_missing[4, 2, c(1, 5)] <- NaN
  with_missing[5, 1, ] <- NA                         # nothing left at all
  with_missing[6, 2, -1] <- NA                       # one value left
  infinite <- normal(4, 1, 6)
  infinite[1, 1, 2] <- Inf
  infinite[2, 1, c(1, 4)] <- c(Inf, -Inf)
  infinite[3, 1, ] <- Inf
  probs_all <- c(0, 0.05, 1 / 3, 0.5, 0.75, 0.999, 1)
  cases <- list(
    odd = list(normal(20, 2, 7)),
    many = list(normal(3, 2, 2001)),
    ties = list(array(sample(1:3, 4 * 2 * 50, replace = TRUE), c(4, 2, 50)) + 0),
    constant = list(array(2.5, c(3, 1, 10))),
    one_path = list(normal(5, 2, 1)),
    two_paths = list(normal(5, 2, 2)),
    no_paths = list(array(0, c(4, 3, 0))),
    large_offset = list(1e8 + normal(5, 1, 40)),
    tiny = list(1e-300 * normal(5, 1, 40)),
    missing = list(with_missing, na.rm = FALSE),
    missing_left_out = list(with_missing, na.rm = TRUE),
    infinite = list(infinite),
    infinite_left_out = list(infinite, na.rm = TRUE),
    every_prob = list(normal(6, 2, 33), probs = probs_all),
    no_probs = list(normal(6, 2, 33), probs = numeric(0)),
    repeated_probs = list(normal(6, 2, 33), probs = c(0.5, 0.5, 0.1)),
    rows_and_components = list(normal(6, 3, 15), rows = c(5, 1, 5, 6), components = c(3, 1, 3))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    x <- case[[1]]
    probs <- case$probs %||% c(0.05, 0.25, 0.5, 0.75, 0.95)
    na.rm <- isTRUE(case$na.rm)
    rows <- case$rows %||% seq_len(dim(x)[1])
    components <- case$components %||% seq_len(dim(x)[2])
    summarise <- function(threads) {
      core_summary(x, rows = as.integer(rows), components = as.integer(components), probs = as.double(probs),
                   na.rm = na.rm, threads = threads)
    }
    got <- summarise(1)
    want <- stats_oracle(x, rows, components, probs, na.rm)
    expect_identical(dim(got), dim(want), label = name)
    expect_true(agree(got, want), label = name)
    expect_identical(summarise(3), got, label = name)  # the same on any number of threads
  }
})

test_that("summary() is that table with its times and components, also at chosen times", {
  x <- seeded(5, function() ou_paths(c(a = 0, b = 1), -diag(2), diag(2), h = 0.1, nTimes = 101, nPaths = 30,
                                     threads = 2))$value
  s <- summary(x, probs = c(0.1, 0.9))
  expect_identical(names(s), c("time", "component", "mean", "sd", "10%", "90%"))
  expect_true(agree(unname(as.matrix(s[, -(1:2)])), stats_oracle(as.array(x), 1:101, 1:2, c(0.1, 0.9), FALSE)))
  at <- summary(x, probs = c(0.1, 0.9), at = c(0.5, 0, 1))
  expect_identical(at, s[c(51, 1, 101, 152, 102, 202), ], ignore_attr = "row.names")
  # Kept rows: the times that x holds, and no others.
  kept <- x[c(1, 51, 101), , ]
  expect_identical(summary(kept, at = 0.5)$time, time(kept)[c(2, 2)])
  expect_refusal(summary(kept, at = 0.25), "at", "0.25", fixed = FALSE)
  # A duplicated component is two components, with two labels.
  expect_identical(levels(summary(x[, c(2, 2), ])$component), c("b", "b.1"))
})

test_that("cOUSummary refuses what summary() would never send, rather than read out of bounds", {
  x <- array(rnorm(24), c(3, 2, 4))
  ok <- list(x = x, rows = 1:3, components = 1:2, probs = c(0.5), na.rm = FALSE, threads = 2L)
  # The names the entry point's refusals give them (na.rm is its naRm).
  named <- c("x", "rows", "components", "probs", "naRm", "threads")
  cases <- list(
    list(1, list(matrix(0, 3, 2))), list(1, list(array(1L, c(3, 2, 4)))),
    list(2, list(0:2)), list(2, list(c(1, 2))), list(2, list(c(1L, NA))), list(2, list(4L)),
    list(3, list(3L)), list(4, list(1.5)), list(4, list(NA_real_)), list(4, list(0.5, "a")[2]),
    list(5, list(NA)), list(5, list(c(TRUE, FALSE))), list(6, list(0L)), list(6, list(NA_real_)), list(6, list("2"))
  )
  for (case in cases) {
    args <- ok
    args[case[[1]]] <- case[[2]]
    expect_refusal(do.call(core_summary, args), named[case[[1]]], info = deparse(case))
  }
})

test_that("summary() and plot() of a fresh result read its values in place, copying none of them", {
  # R sets a result's attributes after the engine has written it, and may
  # keep them on a wrapper around the values: reading them as writable
  # copies them all, once.
  set.seed(1)
  x <- ou_paths(c(a = 1, b = -1), -diag(2), diag(2), h = 0.05, nTimes = 501, nPaths = 2000, threads = 2)
  peak_cells <- function(f) {
    gc(reset = TRUE)
    before <- gc()[2, "used"]
    f()
    gc()[2, "max used"] - before
  }
  expect_lt(peak_cells(function() summary(x)), length(x) / 2)
  png_file <- tempfile(fileext = ".png")
  on.exit(unlink(png_file))
  fresh <- ou_paths(c(a = 1, b = -1), -diag(2), diag(2), h = 0.05, nTimes = 501, nPaths = 2000, threads = 2)
  expect_lt(peak_cells(function() {
    grDevices::png(png_file)
    on.exit(grDevices::dev.off())
    plot(fresh)
  }), length(fresh) / 2)
})
