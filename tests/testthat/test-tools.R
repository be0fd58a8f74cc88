# Results in the tools users already use: data frames, ggplot2, time series,
# and the refusals of plot(), autoplot(), summary() and as.ts().  h = 0.5
# makes every time exact: row i is at (i - 1) / 4.

paths_of <- function(nPaths = 3, ...) {
  seeded(3, function() ou_paths(c(a = 0, b = 1), -diag(2), diag(2), h = 0.5, nTimes = 12, nPaths = nPaths,
                                threads = 2, ...))$value
}
path_of <- function(...) seeded(3, function() ou_euler(c(a = 0, b = 1), -diag(2), diag(2), h = 0.5, nTimes = 12, ...))$value

test_that("as.data.frame() holds the array's values, one row each (long) or one row a time and path (wide)", {
  x <- paths_of(nPaths = 4, times = c(1, 2, 5, 12))
  plain <- as.array(x)
  # expand.grid varies its first factor fastest, as the array does.
  g <- expand.grid(i = 1:4, j = 1:2, k = 1:4)
  long <- as.data.frame(x)
  expect_identical(long, data.frame(time = time(x)[g$i], path = g$k, component = factor(c("a", "b")[g$j]),
                                    value = plain[cbind(g$i, g$j, g$k)]))
  w <- expand.grid(i = 1:4, k = 1:4)
  expect_identical(as.data.frame(x, format = "wide"),
                   data.frame(time = time(x)[w$i], path = w$k, a = plain[cbind(w$i, 1, w$k)],
                              b = plain[cbind(w$i, 2, w$k)]))
  # A single path has no path column.
  p <- x[, , 3]
  expect_identical(as.data.frame(p), data.frame(time = rep(time(p), 2), component = factor(rep(c("a", "b"), each = 4)),
                                                value = as.vector(as.matrix(p))))
  expect_identical(as.data.frame(p, format = "wide"), data.frame(time = time(p), a = plain[, 1, 3], b = plain[, 2, 3]))
  # Unnamed and duplicated components get labels of their own.
  unnamed <- seeded(3, function() ou_paths(c(0, 1), -diag(2), diag(2), h = 0.5, nTimes = 3, nPaths = 2, threads = 1))$value
  expect_identical(levels(as.data.frame(unnamed)$component), c("x1", "x2"))
  expect_identical(names(as.data.frame(x[, c(1, 1), ], format = "wide")), c("time", "path", "a", "a.1"))
})

test_that("fortify() is the long form and autoplot() builds, once ggplot2 is loaded", {
  skip_if_not_installed("ggplot2")
  x <- paths_of(nPaths = 6)
  expect_identical(ggplot2::fortify(x), as.data.frame(x))
  expect_identical(ggplot2::fortify(x[, , 2]), as.data.frame(x[, , 2]))
  for (plot in list(ggplot2::autoplot(x), ggplot2::autoplot(x, components = "b", probs = c(0.1, 0.9), paths = 0),
                    ggplot2::autoplot(x[, , 1]))) {
    expect_s3_class(plot, "ggplot")
    expect_s3_class(ggplot2::ggplot_build(plot), "ggplot_built")
  }
})

test_that("as.ts() of one path on equally spaced times is a series with those times", {
  x <- paths_of(nPaths = 2)
  cases <- list(
    list(x[, , 2], 0, 0.25),
    list(x[seq(2, 12, by = 3), , 1], 0.25, 0.75),       # rows kept at an equal stride
    list(x[, , 2, drop = FALSE], 0, 0.25),              # paths of one path
    list(path_of(times = c(3, 5, 7)), 0.5, 0.5)
  )
  for (case in cases) {
    series <- as.ts(case[[1]])
    values <- as.array(case[[1]])
    expect_identical(unclass(series)[, ], matrix(values, dim(values)[1], dimnames = list(NULL, c("a", "b"))))
    expect_equal(stats::tsp(series)[c(1, 3)], c(case[[2]], 1 / case[[3]]))
    expect_equal(as.vector(stats::time(series)), time(case[[1]]))
  }
})

test_that("plot() draws one path, or a fan of every component, on a device, and restores its layout", {
  grDevices::png(tempfile(fileext = ".png"))
  on.exit(grDevices::dev.off())
  mfrow <- graphics::par("mfrow")
  few <- paths_of(nPaths = 4, times = c(1, 4, 12))
  many <- seeded(2, function() ou_paths(1:6, -diag(6), diag(6), h = 0.1, nTimes = 200, nPaths = 20, threads = 2))$value
  draws <- list(quote(plot(path_of())), quote(plot(path_of(times = c(1, 4, 12)), legend = NULL, main = "kept rows")),
                quote(plot(paths_of())), quote(plot(many)), quote(plot(few, components = "b", probs = c(0.1, 0.9), paths = 0)),
                quote(plot(paths_of(), components = c(1, 1), legend = FALSE)), quote(plot(path_of(), legend = FALSE)))
  for (draw in draws) {
    expect_null(eval(draw), label = deparse(draw))
    expect_identical(graphics::par("mfrow"), mfrow)
  }
})

test_that("plot(), autoplot(), summary(), as.ts() and as.data.frame() refuse what they cannot do, naming the argument", {
  x <- paths_of()
  one_time <- list(paths = paths_of(times = 12), path = path_of(times = 12))  # made here: they draw
  overflow <- structure(array(0, c(3, 1, 2)), h = 1e200, class = c("ou_paths", "array"))
  irregular <- pathwick:::ou_result(matrix(0, 3, 2), list(mu = c(0, 1), noise = "shared", method = "exact", t0 = 0,
                                                          dt = NA_real_, grid = c(0, 1, 3), rows = NULL))
  refusals <- list(
    list(quote(plot(one_time$paths)), "x", "single time \\(2.75\\)"),
    list(quote(plot(one_time$path)), "x", "single time"),
    list(quote(plot(x[integer(0), , , drop = FALSE])), "x", "no times"),
    list(quote(plot(x[, , integer(0)])), "x", "no paths"),
    list(quote(plot(overflow)), "x", "row 2 is at Inf"),
    list(quote(plot(x[, integer(0), ])), "x", "no components"),
    list(quote(plot(x[, integer(0), 1])), "x", "no components"),
    list(quote(plot(x, components = 5)), "components", "from 1 to 2 or names .*\\(a, b\\), not 5"),
    list(quote(plot(x, components = "c")), "components", "not \"c\""),
    list(quote(plot(x, components = c(0, 1))), "components", "not c\\(0, 1\\)"),
    list(quote(plot(x, components = 1.5)), "components", "1.5"),
    list(quote(plot(x, components = integer(0))), "components", "empty"),
    list(quote(plot(x, probs = c(0.1, 0.5, 0.9))), "probs", "pairs"),
    list(quote(plot(x, probs = c(0.9, 0.1))), "probs", "increasing"),
    list(quote(plot(x, paths = -1)), "paths", "-1"),
    list(quote(plot(x, paths = NA)), "paths", "NA"),
    list(quote(summary(x, probs = 1.5)), "probs", "from 0 to 1"),
    list(quote(summary(x, na.rm = NA)), "na.rm", "TRUE or FALSE"),
    list(quote(summary(x, at = "1")), "at", "\"1\""),
    list(quote(summary(x, at = 100)), "at", "100"),
    list(quote(as.ts(x)), "x", "3 paths"),
    list(quote(as.ts(x[c(1, 2, 4), , 1])), "x", "unequal strides"),
    list(quote(as.ts(x[integer(0), , 1])), "x", "no times"),
    list(quote(as.ts(irregular)), "x", "irregular grid"),
    list(quote(as.data.frame(x, format = "tall")), "format", "\"long\", \"wide\"")
  )
  if (requireNamespace("ggplot2", quietly = TRUE)) {
    refusals <- c(refusals, list(list(quote(ggplot2::autoplot(x, components = 3)), "components", "not 3"),
                                 list(quote(ggplot2::autoplot(x[, , 1][1, , drop = FALSE])), "x", "single time")))
  }
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (refusal in refusals) {
    expect_refusal(eval(refusal[[1]]), refusal[[2]], refusal[[3]], fixed = FALSE, info = deparse(refusal[[1]]))
  }
})

test_that("as.data.frame() gives its rows the names asked for, one a row, or refuses them by name", {
  x <- paths_of(nPaths = 2, times = c(1, 2, 5, 12))
  p <- x[, , 2]
  cases <- list(  # a result, a form, names for its rows
    list(x, "long", sprintf("r%d", 1:16)),
    list(x, "wide", 101:108),
    list(p, "long", factor(sprintf("r%d", 1:8))),
    list(p, "wide", c("a", "b", "c", "d"))
  )
  for (case in cases) {
    named <- as.data.frame(case[[1]], format = case[[2]], row.names = case[[3]])
    plain <- as.data.frame(case[[1]], format = case[[2]])
    rows <- nrow(plain)
    expect_identical(dim(named), dim(plain))
    expect_identical(.row_names_info(named, type = 2L), rows)
    expect_identical(row.names(named), as.character(case[[3]]))
    expect_identical(as.list(named), as.list(plain))
    printed <- capture.output(print(named))
    expect_length(printed, rows + 1)
    expect_identical(sub(" .*", "", printed[-1]), as.character(case[[3]]))
    both <- rbind(named, plain)
    expect_identical(dim(both), c(2L * rows, ncol(plain)))
    expect_identical(both$time, c(plain$time, plain$time))
    expect_identical(row.names(both)[seq_len(rows)], as.character(case[[3]]))
  }
  wrong <- list(c("r1", "r2"), character(), c(sprintf("r%d", 1:15), NA), rep(c("a", "b"), 8),
                list(sprintf("r%d", 1:16)), matrix(sprintf("r%d", 1:16), 4))
  for (names in wrong) {
    expect_refusal(as.data.frame(x, row.names = names), "row.names", "'row.names' must be NULL or 16 distinct names")
  }
  expect_refusal(as.data.frame(p, format = "wide", row.names = 1:5), "row.names", "4 distinct names, one for each row")
})

test_that("the results' methods refuse the arguments they have no use for, naming them", {
  x <- paths_of()
  p <- x[, , 1]
  set.seed(4)
  fit <- ou_fit(ou_euler(c(a = 0, b = 1), -diag(2), diag(2), h = 0.3, nTimes = 200, noise = "shared",
                         method = "exact"), noise = "shared")
  cases <- list(
    list(quote(summary(x, cores = 1)), "cores"),
    list(quote(summary(x, c(0.1, 0.9), FALSE, NULL, 1, 2)), "..."),
    list(quote(as.data.frame(x, form = "wide")), "form"),
    list(quote(as.data.frame(p, col.names = "a")), "col.names"),
    list(quote(as.ts(p, frequency = 4)), "frequency"),
    list(quote(as.ts(x[, , 1, drop = FALSE], start = 2)), "start"),
    list(quote(as.matrix(p, rownames.force = TRUE)), "rownames.force"),
    list(quote(as.array(x, dim = 3)), "dim"),
    list(quote(time(x, offset = 1)), "offset"),
    list(quote(time(p, 2)), "..."),
    list(quote(simulate(fit, nsim = 2, x0 = c(1, 1))), "x0"),
    list(quote(simulate(fit, 2, 1, 3)), "...")
  )
  if (requireNamespace("ggplot2", quietly = TRUE)) {
    cases <- c(cases, list(list(quote(ggplot2::autoplot(x, linewidth = 2)), "linewidth"),
                           list(quote(ggplot2::autoplot(p, alpha = 0.5)), "alpha"),
                           # Newer ggplot2's fortify() also warns, as the refusal
                           # unwinds it, that `wide` was not used.
                           list(quote(suppressWarnings(ggplot2::fortify(x, wide = TRUE))), "wide"),
                           list(quote(ggplot2::fortify(p, data = p)), "data", "'data' cannot be given")))
  }
  for (case in cases) {
    message <- if (length(case) == 3) case[[3]] else if (case[[2]] == "...") "more unnamed argument"
               else sprintf("'%s' is not an argument of", case[[2]])
    expect_refusal(eval(case[[1]]), case[[2]], message)
  }
  # What the methods do take.
  expect_match(conditionMessage(expect_refusal(summary(x, cores = 1), "cores")),
               "which takes 'object', 'probs', 'na.rm', 'at', 'threads'", fixed = TRUE)
  expect_identical(summary(x, threads = 1), summary(x))
  expect_refusal(summary(x, threads = 0), "threads", "'threads' must be a whole number")
  expect_identical(as.data.frame(x, stringsAsFactors = TRUE), as.data.frame(x))
  if (requireNamespace("ggplot2", quietly = TRUE)) {
    expect_identical(ggplot2::fortify(x, format = "wide"), as.data.frame(x, format = "wide"))
  }
})

test_that("autoplot() draws each component's bands in that component's colour, as plot() does", {
  skip_if_not_installed("ggplot2")
  x <- seeded(2, function() ou_paths(c(a = 0, b = 1, c = -1), -diag(3), diag(3), h = 0.5, nTimes = 12, nPaths = 8,
                                     threads = 1))$value
  cases <- list(  # the plot, the colours of its panels in order, its bands
    list(ggplot2::autoplot(x), c("#0072B2", "#D55E00", "#009E73"), 2),
    list(ggplot2::autoplot(x, components = c("c", "a"), probs = c(0.1, 0.9)), c("#009E73", "#0072B2"), 1),
    list(ggplot2::autoplot(x, col = c("red", "navy", "gold"), probs = c(0.05, 0.25, 0.4, 0.6, 0.75, 0.95)),
         c("red", "navy", "gold"), 3)
  )
  for (case in cases) {
    plot <- case[[1]]
    ribbons <- ggplot2::layer_data(plot, 1)
    lines <- ggplot2::layer_data(plot, 2)
    panels <- seq_along(case[[2]])
    fills <- vapply(panels, function(p) paste(unique(ribbons$fill[ribbons$PANEL == p]), collapse = ","), "")
    colours <- vapply(panels, function(p) paste(unique(lines$colour[lines$PANEL == p]), collapse = ","), "")
    expect_identical(fills, case[[2]])
    expect_identical(fills, colours)
    # Each band translucent, as plot() draws it, and one ribbon a band and panel.
    expect_identical(unique(ribbons$alpha), pathwick:::band_alpha)
    expect_equal(length(unique(ribbons$group)), length(panels) * case[[3]])
  }
})
