# Results into the tools R users already use: summary() across paths, data
# frames in long and wide form (and ggplot2's fortify()), and time series.
# Every data frame holds the array's values themselves, in the array's order.

# Across paths, at each time (or the times `at`) and component: a data
# frame with one row per time and component, the components one after the
# other.
summary.ou_paths <- function(object, probs = c(0.05, 0.25, 0.5, 0.75, 0.95), na.rm = FALSE, at = NULL, ...) {
  call <- sys.call()
  if (!is.numeric(probs) || anyNA(probs) || any(probs < 0 | probs > 1))
    refuse_in_r("probs", "'probs' must be probabilities from 0 to 1", call)
  if (!isTRUE(na.rm) && !isFALSE(na.rm)) refuse_in_r("na.rm", "'na.rm' must be TRUE or FALSE", call)
  rows <- if (is.null(at)) seq_len(dim(object)[1]) else rows_of_times(object, at, call)
  across_paths(object, rows, seq_len(dim(object)[2]), probs, na.rm, call)
}

# The statistics across the paths of x at its rows `rows` and components
# `components` (positions), computed in compiled code from the array in
# place, on the threads the paths would take: a data frame of time,
# component, mean, sd and the quantiles.
across_paths <- function(x, rows, components, probs, na.rm = FALSE, call) {
  if (!is.double(x)) storage.mode(x) <- "double"
  values <- core_summary(x, as.integer(rows), as.integer(components), as.double(probs), na.rm,
                         threads_wanted(NULL, call)$count, call)
  colnames(values) <- c("mean", "sd", names(stats::quantile(0, probs)))
  columns <- c(list(time = rep(time(x)[rows], length(components)),
                    component = component_factor(component_names(x)[components], length(rows), 1)),
               as.data.frame(values, optional = TRUE))
  new_frame(columns, length(rows) * length(components))
}

# The positions of the rows of x at times `at`, which must be times that x
# holds.  Whether a time lies on the simulated grid, up to rounding, is
# model.R's rule; x may hold only some of the grid's rows.
rows_of_times <- function(x, at, call) {
  if (!is.numeric(at) || length(at) == 0)
    refuse_in_r("at", sprintf("'at' must be times of 'x', not %s", describe_value(at)), call)
  model <- result_model(x)
  held <- model$rows %||% seq_len(dim(x)[1])
  axis <- list(t0 = model$t0, dt = model$dt, grid = model$grid, nTimes = max(held, 1L))
  rows <- match(rows_at_times(at, axis, call), held)
  if (anyNA(rows)) {
    time <- time(x)
    refuse_in_r("at", sprintf("'at' must be times that 'x' holds: %s is a time of its grid, but 'x' keeps %d %s",
                              format(at[is.na(rows)][1]), length(time),
                              if (length(time) <= 5) paste("times:", paste(format(time), collapse = ", "))
                              else sprintf("times from %s to %s", format(time[1]), format(time[length(time)]))),
                call)
  }
  rows
}

# The long form, one row a value: time, path (the third index), component,
# value; a single path has no path column.  The wide form: one row a time
# (and path), a column a component.  The rows run through the times first,
# then the components (long form only), then the paths, as the array does.
as.data.frame.ou_paths <- function(x, row.names = NULL, optional = FALSE, ..., format = c("long", "wide")) {
  format <- choose_one(format, c("long", "wide"), "format", sys.call())
  d <- dim(x)
  time <- time(x)
  labels <- component_names(x)
  if (format == "long") {
    columns <- list(time = rep(time, d[2] * d[3]), path = rep(seq_len(d[3]), each = d[1] * d[2]),
                    component = component_factor(labels, d[1], d[3]), value = as.vector(x))
  } else {
    values <- lapply(seq_len(d[2]), function(j) as.vector(x[, j, ]))
    columns <- c(list(time = rep(time, d[3]), path = rep(seq_len(d[3]), each = d[1])),
                 stats::setNames(values, make.unique(c("time", "path", labels))[-(1:2)]))
  }
  new_frame(columns, length(columns$time), row.names)
}

as.data.frame.ou_path <- function(x, row.names = NULL, optional = FALSE, ..., format = c("long", "wide")) {
  format <- choose_one(format, c("long", "wide"), "format", sys.call())
  d <- dim(x)
  labels <- component_names(x)
  columns <- if (format == "long") {
    list(time = rep(time(x), d[2]), component = component_factor(labels, d[1], 1), value = as.vector(x))
  } else {
    c(list(time = time(x)), stats::setNames(lapply(seq_len(d[2]), function(j) as.vector(x[, j])),
                                            make.unique(c("time", labels))[-1]))
  }
  new_frame(columns, length(columns$time), row.names)
}

# ggplot2's fortify(): the long form.
fortify.ou_path <- function(model, data, ...) as.data.frame(model)
fortify.ou_paths <- function(model, data, ...) as.data.frame(model)

# A factor of the labels, each repeated `each` times, the whole `times`
# times; duplicated labels are made unique, so that no two components share
# a level.
component_factor <- function(labels, each, times) {
  structure(rep(rep(seq_along(labels), each = each), times), levels = make.unique(labels), class = "factor")
}

new_frame <- function(columns, rows, row.names = NULL) {
  structure(columns, class = "data.frame", row.names = if (is.null(row.names)) c(NA_integer_, -rows) else row.names)
}

# One path as a time series: its times must be equally spaced, every row of
# a grid of equal steps or rows kept at equal strides.
as.ts.ou_path <- function(x, ...) series_of(x, plain(x), sys.call())

as.ts.ou_paths <- function(x, ...) {
  call <- sys.call()
  d <- dim(x)
  if (d[3] != 1)
    refuse_in_r("x", sprintf("'x' holds %d paths and a time series is one: as.ts(x[, , p, drop = FALSE]) for path p",
                             d[3]), call)
  series_of(x, matrix(plain(x), d[1], d[2], dimnames = list(NULL, dimnames(x)[[2]])), call)
}

series_of <- function(x, values, call) {
  model <- result_model(x)
  time <- time(x)
  if (length(time) == 0) refuse_in_r("x", "'x' holds no times, and a time series needs one or more", call)
  if (!is.null(model$grid) && is.na(model$dt))
    refuse_in_r("x", paste("'x' is on an irregular grid of times, and a time series has equally spaced times:",
                           "use time(x) with the values, or as.data.frame(x)"), call)
  stride <- unique(diff(model$rows %||% seq_along(time)))
  if (length(stride) > 1 || any(stride < 1))
    refuse_in_r("x", paste("'x' keeps rows at unequal strides, and a time series has equally spaced times:",
                           "use time(x) with the values, or as.data.frame(x)"), call)
  stats::ts(values, start = time[1], deltat = if (length(stride)) stride * model$dt else model$dt)
}
