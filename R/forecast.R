# What a fit says about the data and beyond them: forecasts with bands
# (predict(), an "ou_forecast"), the standardised one-step innovations
# (residuals()) and the diagnostic plots of them (plot() of a fit), and
# scenarios forward from the last observation (simulate(start = "last")).
# Every transition comes from exact_transitions(), as the likelihood's do,
# so that the innovations are the very terms the likelihood sums.

# ---- what a fit keeps of its data ------------------------------------------

# The observations as the likelihood read them, for the methods that look
# back at the data: `values` (rows x n, every path's rows one path after the
# other), `steps` and `intervals` as observed_paths() gives them, the time
# of each row and the path it belongs to.
fit_observations <- function(data) {
  values <- data$values
  colnames(values) <- fit_labels(data)
  lengths <- data$last - data$first + 1L
  list(values = values, steps = data$steps, intervals = data$intervals, time = observation_times(data),
       path = rep.int(seq_along(data$first), lengths))
}

# The time of each row, path after path: on equally spaced times each
# path's start plus whole steps, as time() of a result gives them; on others
# the data's own times, which observed_paths() keeps.
observation_times <- function(data) {
  if (!is.null(data$times)) return(data$times)
  unlist(lapply(seq_along(data$first), function(p) {
    rows <- data$first[p]:data$last[p]
    data$start[p] + ifelse(rows == rows[1], 0, (rows - rows[1]) * data$spacing)
  }), use.names = FALSE)
}

# The observations a fit keeps, or a refusal for a fit made before fits kept
# them (read from an old .rds).
kept_observations <- function(object, method, call) {
  if (is.null(object$observed))
    refuse_in_r("object", sprintf("%s needs the data of the fit, which a fit made before pathwick 0.4.0 does not keep: fit again",
                                  method), call)
  object$observed
}

# ---- residuals ---------------------------------------------------------------

# The standardised one-step innovations: for each row that follows another,
# z = L^-1 (x[i] - x[i-1] - D (x[i-1] - mu)), with D = M - I over the
# interval before the row and L the lower Cholesky factor of the step's
# covariance C, so that under the fitted model the z are independent N(0, I).
# A matrix with a row for each observation (NA for a path's first), the
# components as columns, and the attributes "time" and "path" of the rows.
residuals.ou_fit <- function(object, ...) {
  call <- sys.call()
  refuse_unused("residuals() of a fit", call, ...)
  # With measurement error, the filter's innovations (R/fit-filter.R).
  if (!is.null(object$error)) return(filter_innovations(object, call))
  innovations(object, kept_observations(object, "residuals()", call), call)
}

innovations <- function(object, observed, call) {
  values <- observed$values
  z <- matrix(NA_real_, nrow(values), ncol(values), dimnames = list(NULL, colnames(values)))
  if (length(observed$intervals)) {
    step <- exact_transitions(unname(object$A), unname(object$Q), observed$intervals, call)
    mu <- unname(object$mu)
    for (k in seq_along(observed$intervals)) {
      rows <- which(observed$steps == k)
      before <- values[rows - 1L, , drop = FALSE]
      e <- values[rows, , drop = FALSE] - before - tcrossprod(sweep(before, 2, mu), step$D[, , k])
      z[rows, ] <- t(forwardsolve(step_factor(step$C[, , k], call), t(e)))
    }
  }
  structure(z, time = observed$time, path = observed$path)
}

# The lower Cholesky factor of a step's covariance.
step_factor <- function(C, call) {
  C <- as.matrix(C)
  factor <- tryCatch(chol(C), error = function(e) NULL)
  if (is.null(factor))
    refuse_in_r("object", "the fit's covariance of a step is not positive definite, so its innovations cannot be standardised",
                call)
  t(factor)
}

# ---- diagnostic plots ----------------------------------------------------------

# For each component, one row of three panels: the innovations against
# time, with the band that holds 95% of N(0, 1); their autocorrelation at
# lags 1 to lag.max, over the pairs within each path (pooled_acf()), with
# the band that holds 95% of the estimates of independent innovations,
# +-1.96 / sqrt(N); and their normal QQ plot against the line y = x that
# standardised innovations follow.
plot.ou_fit <- function(x, components = seq_along(x$mu), lag.max = NULL, col = NULL, ...) {
  call <- sys.call()
  refuse_unused("plot() of a fit", call, ...)
  observed <- kept_observations(x, "plot()", call)
  which <- fit_components(x, components, call)
  used <- sum(observed$steps > 0)
  lag.max <- check_count(lag.max %||% min(floor(10 * log10(used)), used - 1), "lag.max", call)
  z <- if (is.null(x$error)) innovations(x, observed, call) else filter_innovations(x, call)
  col <- rep_len(col %||% path_colours(length(x$mu)), length(x$mu))
  labels <- names(x$mu)
  time <- attr(z, "time")
  old <- graphics::par(mfrow = c(length(which), 3), mar = c(4, 4, 2, 1) + 0.1)
  on.exit(graphics::par(old))
  bound <- stats::qnorm(0.975)
  for (c in which) {
    shown <- !is.na(z[, c])
    graphics::plot(time[shown], z[shown, c], pch = 20, cex = if (used > 1000) 0.3 else 0.6, col = col[c],
                   xlab = "time", ylab = "innovation", main = sprintf("%s: innovations", labels[c]),
                   ylim = range(z[shown, c], -bound, bound))
    graphics::abline(h = c(-bound, 0, bound), lty = c(2, 1, 2), col = "grey40")
    r <- pooled_acf(z[, c], attr(z, "path"), lag.max)
    white <- bound / sqrt(used)
    graphics::plot(seq_along(r), r, type = "h", lwd = 2, col = col[c], xlab = "lag (steps)", ylab = "autocorrelation",
                   main = sprintf("%s: autocorrelation", labels[c]), ylim = range(r, -1.5 * white, 1.5 * white))
    graphics::abline(h = c(-white, 0, white), lty = c(2, 1, 2), col = "grey40")
    graphics::plot(stats::qnorm(stats::ppoints(sum(shown))), sort(z[shown, c]), pch = 20, cex = 0.6, col = col[c],
                   xlab = "normal quantile", ylab = "innovation", main = sprintf("%s: normal QQ", labels[c]))
    graphics::abline(0, 1, col = "grey40")
  }
  invisible()
}

# The positions of `components`, numbers or names of the fit's components.
fit_components <- function(x, components, call) {
  labels <- names(x$mu)
  n <- length(labels)
  ok <- length(components) > 0 && !anyNA(components) &&
        (is.numeric(components) && all(components >= 1 & components <= n & components == trunc(components)) ||
         is.character(components) && all(components %in% labels))
  if (!ok)
    refuse_in_r("components", sprintf("'components' must be numbers from 1 to %d or names of the fit's components (%s), not %s",
                                      n, paste(labels, collapse = ", "), describe_value(components)), call)
  if (is.character(components)) match(components, labels) else as.integer(components)
}

# The autocorrelation of the innovations z (NA where a path begins) at lags
# 1 to lag.max, from the pairs within one path only (`path` of each row):
# the sum of the products of the centred pairs over the sum of squares, as
# acf() estimates it for one series.
pooled_acf <- function(z, path, lag.max) {
  ok <- !is.na(z)
  centred <- ifelse(ok, z - mean(z[ok]), 0)
  total <- sum(centred^2)
  vapply(seq_len(min(lag.max, sum(ok) - 1L)), function(h) {
    i <- seq_len(length(z) - h)
    same <- path[i] == path[i + h]
    sum(centred[i][same] * centred[i + h][same]) / total
  }, 0)
}

# ---- forecasts -----------------------------------------------------------------

# The forecast predict() returns: the law of the process at `times` given the
# last observation of path `path`, mean (times x n) and cov (n x n x
# times), with bands at `level` from the normal quantiles, and the path's
# last part, for plots.  `times` holds the times as 0.3.0's list did.
new_ou_forecast <- function(object, path, times, mean, cov, level, call) {
  n <- length(object$mu)
  variances <- t(matrix(cov, n * n)[seq(1, n * n, by = n + 1), , drop = FALSE])
  sd <- matrix(sqrt(pmax(variances, 0)), length(times), n, dimnames = dimnames(mean))
  z <- stats::qnorm((1 + level) / 2)
  structure(list(time = times, mean = mean, cov = cov, sd = sd, lower = mean - z * sd, upper = mean + z * sd,
                 level = level, path = path, origin = object$end[path], mu = object$mu,
                 history = forecast_history(object, path, max(times)), times = times), class = "ou_forecast")
}

check_level <- function(level, call) {
  if (!is.numeric(level) || length(level) != 1 || is.na(level) || !(level > 0 && level < 1))
    refuse_in_r("level", sprintf("'level' must be one probability between 0 and 1, not %s", describe_value(level)), call)
}

# The last part of path `path` that a forecast to `until` is drawn after:
# the observations within twice the forecast's span before the last one,
# and at least the last 20.  Only the last observation for a fit that kept
# no data.
forecast_history <- function(object, path, until) {
  last <- object$end[path]
  observed <- object$observed
  if (is.null(observed)) return(list(time = last, values = object$last[path, , drop = FALSE]))
  rows <- which(observed$path == path)
  kept <- rows[observed$time[rows] >= last - 2 * (until - last)]
  if (length(kept) < 20) kept <- utils::tail(rows, 20)
  list(time = observed$time[kept], values = observed$values[kept, , drop = FALSE])
}

print.ou_forecast <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(sprintf("A forecast of %d component%s from the last observation of path %d, at %s, with %s bands:\n\n",
              ncol(x$mean), if (ncol(x$mean) == 1) "" else "s", x$path, format(x$origin),
              paste0(format(100 * x$level), "%")))
  print(as.data.frame(x), digits = digits, row.names = FALSE, ...)
  invisible(x)
}

# One row a time and component, the times first: time, component, mean, sd
# and the band's lower and upper ends.
as.data.frame.ou_forecast <- function(x, row.names = NULL, optional = FALSE, ...) {
  call <- sys.call()
  refuse_unused("as.data.frame() of a forecast", call, ...)
  t <- length(x$time)
  labels <- colnames(x$mean)
  frame <- new_frame(list(time = rep(x$time, length(labels)), component = component_factor(labels, t, 1),
                          mean = as.vector(x$mean), sd = as.vector(x$sd), lower = as.vector(x$lower),
                          upper = as.vector(x$upper)), t * length(labels))
  named_rows(frame, row.names, call)
}

# The path's last part, then for each component its band and mean ahead, in
# the component's colour as plot() of a path draws it; a dotted line where
# the forecast begins.
plot.ou_forecast <- function(x, col = NULL, xlab = "time", ylab = "state",
                             legend = if (ncol(x$mean) > 1) "top", ylim = NULL, ...) {
  k <- ncol(x$mean)
  col <- rep_len(col %||% path_colours(k), k)
  history <- x$history
  ahead <- order(x$time)
  x[c("time", "mean", "lower", "upper")] <- list(x$time[ahead], x$mean[ahead, , drop = FALSE],
                                                 x$lower[ahead, , drop = FALSE], x$upper[ahead, , drop = FALSE])
  columns <- min(k, 4)
  room <- if (is.character(legend) && startsWith(legend, "top")) 0.08 * ceiling(k / columns) else 0
  graphics::plot(range(history$time, x$time), ylim %||% finite_range(history$values, x$lower, x$upper, room = room),
                 type = "n", xlab = xlab, ylab = ylab, ...)
  graphics::matlines(history$time, history$values, type = line_type(history$time), pch = 20, col = col, lty = 1)
  for (c in seq_len(k)) {
    graphics::polygon(c(x$time, rev(x$time)), c(x$lower[, c], rev(x$upper[, c])),
                      col = grDevices::adjustcolor(col[c], alpha.f = band_alpha), border = NA)
    graphics::lines(x$time, x$mean[, c], type = line_type(x$time), pch = 20, col = col[c], lwd = 2, lty = 2)
  }
  graphics::abline(v = x$origin, lty = 3, col = "grey40")
  if (is.character(legend))
    graphics::legend(legend, legend = colnames(x$mean), col = col, lty = 1, ncol = columns, bty = "n")
  invisible()
}

autoplot.ou_forecast <- function(object, col = NULL, ...) {
  call <- sys.call()
  refuse_unused("autoplot() of a forecast", call, ...)
  labels <- colnames(object$mean)
  k <- length(labels)
  col <- rep_len(col %||% path_colours(k), k)
  history <- object$history
  rows <- length(history$time)
  observed <- new_frame(list(time = rep(history$time, k), component = component_factor(labels, rows, 1),
                             value = as.vector(history$values)), rows * k)
  ahead <- as.data.frame(object)
  band <- sprintf("%s%% band", format(100 * object$level))
  ggplot2::ggplot() +
    ggplot2::geom_ribbon(aes_of(x = "time", ymin = "lower", ymax = "upper", fill = "component"), data = ahead,
                         alpha = band_alpha) +
    ggplot2::geom_line(aes_of(x = "time", y = "value", colour = "component"), data = observed) +
    ggplot2::geom_line(aes_of(x = "time", y = "mean", colour = "component"), data = ahead, linetype = "dashed",
                       linewidth = 0.8) +
    ggplot2::geom_vline(xintercept = object$origin, linetype = "dotted", colour = "grey40") +
    ggplot2::scale_colour_manual(values = col) +
    ggplot2::scale_fill_manual(values = col, guide = "none") +
    ggplot2::labs(x = "time", y = "state", subtitle = sprintf("mean (dashed) and %s", band))
}

# ---- scenarios -----------------------------------------------------------------

# Where simulate() of a fit starts and the times it runs on, as arguments of
# ou_paths(): x0 and the time axis.  "first": the first observation of the
# first path, on that path's times; "last": the last observation of path
# `path`, at its time, over `horizon` in steps of `dt` (by default the
# data's, when they are equally spaced).  What a start has no use for is
# refused by name; `given` says which of horizon, dt and path the caller gave.
scenario_start <- function(object, start, horizon, dt, path, given, call) {
  if (start == "first") {
    unused <- names(given)[given]
    if (length(unused))
      refuse_in_r(unused[1], sprintf("'%s' is for start = \"last\": start = \"first\" simulates on the data's own times",
                                     unused[1]), call)
    axis <- object$axis
    time <- if (is.null(axis$spacing)) list(grid = axis$grid) else list(dt = axis$spacing, t0 = axis$start,
                                                                         nTimes = axis$count)
    return(list(x0 = object$x0, time = time))
  }
  if (!is.numeric(path) || length(path) != 1 || !path %in% seq_len(object$paths))
    refuse_in_r("path", sprintf("'path' must be one path number from 1 to %d", object$paths), call)
  if (is.null(horizon))
    refuse_in_r("horizon", "start = \"last\" needs a 'horizon': the time to simulate ahead of the last observation",
                call)
  if (is.null(dt)) {
    dt <- object$axis$spacing
    if (is.null(dt))
      refuse_in_r("dt", "the data are not equally spaced: give the step of the scenarios as 'dt'", call)
  }
  axis <- model_times(dt = dt, horizon = horizon, t0 = object$end[path], call = call)
  list(x0 = object$last[path, ], time = list(dt = axis$dt, t0 = axis$t0, nTimes = axis$nTimes))
}
