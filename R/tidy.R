# Results into the tools R users already use: summary() across paths, data
# frames in long and wide form (and ggplot2's fortify()), and time series.
# Every data frame holds the array's values themselves, in the array's order.

# Across paths, at each time (or the times `at`) and component: a data
# frame with one row per time and component, the components one after the
# other; on `threads` threads, as ou_paths() takes them.
summary.ou_paths <- function(object, probs = c(0.05, 0.25, 0.5, 0.75, 0.95), na.rm = FALSE, at = NULL,
                             threads = NULL, ...) {
  call <- sys.call()
  refuse_unused("summary() of paths", call, ...)
  if (!is.numeric(probs) || anyNA(probs) || any(probs < 0 | probs > 1))
    refuse_in_r("probs", "'probs' must be probabilities from 0 to 1", call)
  if (!isTRUE(na.rm) && !isFALSE(na.rm)) refuse_in_r("na.rm", "'na.rm' must be TRUE or FALSE", call)
  rows <- if (is.null(at)) seq_len(dim(object)[1]) else rows_of_times(object, at, call)
  across_paths(object, rows, seq_len(dim(object)[2]), probs, na.rm, call, threads)
}

# The statistics across the paths of x at its rows `rows` and components
# `components` (positions), computed in compiled code from the array in
# place, on `threads` threads (NULL: those the paths would take by default):
# a data frame of time, component, mean, sd and the quantiles.
across_paths <- function(x, rows, components, probs, na.rm = FALSE, call, threads = NULL) {
  threads <- threads_wanted(threads, call)$count
  if (!is.double(x)) storage.mode(x) <- "double"
  values <- core_summary(x, as.integer(rows), as.integer(components), as.double(probs), na.rm, threads, call)
  colnames(values) <- c("mean", "sd", names(stats::quantile(0, probs)))
  columns <- c(list(time = rep(time(x)[rows], length(components)),
                    component = component_factor(component_names(x)[components], length(rows), 1)),
               as.data.frame(values, optional = TRUE))
  new_frame(columns, length(rows) * length(components))
}

# The positions of the rows of x at times `at`, which must be times that x
# holds.  Whether a time lies on the time axis, up to rounding, is model.R's
# rule: on the steps of x, or on its grid, the times it holds in increasing
# order (x may hold them in any order, or twice: the first is taken).  A
# result saved by 0.3.0 may hold only some rows of its steps.
rows_of_times <- function(x, at, call) {
  if (!is.numeric(at) || length(at) == 0)
    refuse_in_r("at", sprintf("'at' must be times of 'x', not %s", describe_value(at)), call)
  model <- result_model(x)
  time <- time(x)
  if (is.null(model$grid) || length(time) == 0) {
    held <- model$rows %||% seq_len(dim(x)[1])
    axis <- list(t0 = model$t0, dt = model$dt, grid = NULL, nTimes = max(held, 1L))
  } else {
    grid <- sort(unique(time))
    held <- match(time, grid)
    axis <- list(t0 = grid[1], dt = model$dt, grid = grid, nTimes = length(grid))
  }
  rows <- match(rows_at_times(at, axis, call), held)
  if (anyNA(rows)) {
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
# stringsAsFactors, which base's methods take and data frames' callers
# pass, has nothing to act on: no column holds strings.
as.data.frame.ou_paths <- function(x, row.names = NULL, optional = FALSE, ..., format = c("long", "wide"),
                                   stringsAsFactors = FALSE) {
  call <- sys.call()
  refuse_unused("as.data.frame() of paths", call, ...)
  format <- choose_one(format, c("long", "wide"), "format", call)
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
  named_rows(new_frame(columns, length(columns$time)), row.names, call)
}

as.data.frame.ou_path <- function(x, row.names = NULL, optional = FALSE, ..., format = c("long", "wide"),
                                  stringsAsFactors = FALSE) {
  call <- sys.call()
  refuse_unused("as.data.frame() of a path", call, ...)
  format <- choose_one(format, c("long", "wide"), "format", call)
  d <- dim(x)
  labels <- component_names(x)
  columns <- if (format == "long") {
    list(time = rep(time(x), d[2]), component = component_factor(labels, d[1], 1), value = as.vector(x))
  } else {
    c(list(time = time(x)), stats::setNames(lapply(seq_len(d[2]), function(j) as.vector(x[, j])),
                                            make.unique(c("time", labels))[-1]))
  }
  named_rows(new_frame(columns, length(columns$time)), row.names, call)
}

# The data frame `frame` with the row names `row.names`, one for each row,
# none missing and none twice, as a data frame's must be; NULL leaves its
# rows numbered.
named_rows <- function(frame, row.names, call) {
  if (is.null(row.names)) return(frame)
  rows <- nrow(frame)
  if (!is.atomic(row.names) || !is.null(dim(row.names)) || length(row.names) != rows || anyNA(row.names) ||
      anyDuplicated(row.names))
    refuse_in_r("row.names", sprintf("'row.names' must be NULL or %d distinct names, one for each row, not %s",
                                     rows, describe_value(row.names)), call)
  row.names(frame) <- row.names
  frame
}

# ggplot2's fortify(): the data frame of as.data.frame(), by default the long
# form; `data` belongs to fitted models, and a result is its own data.
fortify.ou_path <- function(model, data, ...) fortified(model, data, sys.call(), ...)
fortify.ou_paths <- function(model, data, ...) fortified(model, data, sys.call(), ...)

fortified <- function(model, data, call, ...) {
  if (!missing(data))
    refuse_in_r("data", "'data' cannot be given: a result of the simulators is its own data", call)
  as.data.frame(model, ...)
}

# A factor of the labels, each repeated `each` times, the whole `times`
# times; duplicated labels are made unique, so that no two components share
# a level.
component_factor <- function(labels, each, times) {
  structure(rep(rep(seq_along(labels), each = each), times), levels = make.unique(labels), class = "factor")
}

new_frame <- function(columns, rows) structure(columns, class = "data.frame", row.names = c(NA_integer_, -rows))

# One path as a time series: its times must be equally spaced, every row of
# a grid of equal steps or rows kept at equal strides (whose record gives
# their own step).
as.ts.ou_path <- function(x, ...) {
  call <- sys.call()
  refuse_unused("as.ts() of a path", call, ...)
  series_of(x, plain(x), call)
}

as.ts.ou_paths <- function(x, ...) {
  call <- sys.call()
  refuse_unused("as.ts() of paths", call, ...)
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
    refuse_in_r("x", paste("'x' holds times at unequal steps (an irregular grid of times, or rows kept at unequal",
                           "strides), and a time series has equally spaced times: use time(x) with the values,",
                           "or as.data.frame(x)"), call)
  stride <- unique(diff(model$rows %||% seq_along(time)))
  if (length(stride) > 1 || any(stride < 1))
    refuse_in_r("x", paste("'x' keeps rows at unequal strides, and a time series has equally spaced times:",
                           "use time(x) with the values, or as.data.frame(x)"), call)
  stats::ts(values, start = time[1], deltat = if (length(stride)) stride * model$dt else model$dt)
}
