# First-passage times: the first time a watched value w = X[component] (or
# sum(weights * X)) reaches a level, or leaves a band, found as the paths are
# made (src/passage.h) and between the grid's times by the Brownian bridge
# over each step; only the times and sides are kept.

ou_first_passage <- function(mu, A, B, x0 = mu, level, component = 1, weights = NULL,
                             direction = c("either", "up", "down"), lower = NULL, upper = NULL, dt = NULL,
                             horizon = NULL, nPaths, noise = NULL, method = NULL, threads = NULL, h, nTimes, t0 = NULL, grid = NULL,
                             which = seq_len(nPaths), cl = NULL) {
  call <- sys.call()
  list(mu, A, B, x0, nPaths)  # a missing argument is reported from this call
  record <- check_model(mu, A, B, x0, if (!missing(h)) h, dt, if (!missing(nTimes)) nTimes, horizon, t0, grid,
                        NULL, NULL, NULL, noise, method, call)
  barrier <- check_barrier(record, if (!missing(level)) level, lower, upper, direction, missing(direction),
                           component, missing(component), weights, call)
  check_count(nPaths, "nPaths", call)
  which <- check_which(which, nPaths, call)
  on_future <- check_cl(cl, call)
  threads <- threads_wanted(threads, call)
  model <- engine_model(record, call)
  watch <- list(barrier$weights, barrier$lower, barrier$upper, barrier$either,
                watched_variance(record, barrier$weights, call))
  needs <- core_needs(model, call)
  warn_default_noise(record, call)
  # The workers are asked before the one uniform is drawn; the batches of
  # paths on them are those of ou_paths() (R/cluster.R, R/future.R).
  if (!is.null(cl) && !on_future) token <- sync_cluster(cl, threads, call)
  if (on_future) check_future_workers(threads, call)
  before <- rng_state()
  seed <- stream_seed()
  normals <- RNGkind()[2:3]
  progress <- progress_bar(needs$work * length(which))
  found <- clearing_progress(progress, if (is.null(cl)) {
    core_passage(model, watch, seed, which, min(threads$count, length(which)), progress, normals, call)
  } else if (on_future) {
    withCallingHandlers(future_paths(model, needs, seed, which, normals, threads, progress, call, watch),
                        pathwick_error = function(e) rng_restore(before))
  } else {
    cluster_paths(cl, model, needs, seed, which, normals, threads, token, progress, watch)
  })
  passages(found, which, record, barrier)
}

# The barrier a call watches: list(weights, lower, upper, either, and for
# print() what the user gave: level, direction, component).  A level is
# reached from below ("up": lower = -Inf, upper = level), from above
# ("down"), or from the side the start is on ("either": both the level,
# the engine drops one at the start); a band (lower, upper) is left by
# either side.
check_barrier <- function(record, level, lower, upper, direction, default_direction, component,
                          default_component, weights, call) {
  n <- record$n
  band <- !is.null(lower) || !is.null(upper)
  if (band) {
    if (!is.null(level)) refuse_in_r("level", "give a 'level' or a band by 'lower' and 'upper', not both", call)
    if (is.null(lower) || is.null(upper))
      refuse_in_r(if (is.null(lower)) "lower" else "upper",
                  "a band needs both 'lower' and 'upper'; for one barrier give a 'level' and a 'direction'", call)
    lower <- one_number(lower, "lower", call)
    upper <- one_number(upper, "upper", call)
    if (lower >= upper)
      refuse_in_r("lower", sprintf("'lower' (%s) must be below 'upper' (%s)", format(lower), format(upper)), call)
    if (!default_direction)
      refuse_in_r("direction", "a band is left by either side: 'direction' is for a 'level'", call)
  } else {
    if (is.null(level)) refuse_in_r("level", "give the 'level' to reach, or a band by 'lower' and 'upper'", call)
    level <- one_number(level, "level", call)
    direction <- choose_one(direction, c("either", "up", "down"), "direction", call)
  }
  if (!is.null(weights)) {
    if (!default_component) refuse_in_r("component", "give 'component' or 'weights', not both", call)
    values <- if (is.null(dim(weights))) as_numbers(weights)
    if (is.null(values) || is.complex(weights))
      refuse_in_r("weights", sprintf("'weights' must be a numeric vector, not %s", what_is(weights)), call)
    if (length(values) != n)
      refuse_in_r("weights", sprintf("'weights' must have length %d to match 'mu', not %d", n, length(values)), call)
    finite_or_refuse(values, "weights", call)
    if (all(values == 0)) refuse_in_r("weights", "'weights' must not all be zero", call)
    weights <- values
    component <- NULL
  } else {
    value <- if (is.null(dim(component)) && length(component) == 1) as_numbers(component)
    if (is.null(value) || is.complex(component) || !is.finite(value) || value != trunc(value) || value < 1 ||
        value > n)
      refuse_in_r("component", sprintf("'component' must be one whole number from 1 to %d, not %s", n,
                                       describe_value(component)), call)
    weights <- replace(double(n), value, 1)
    component <- as.integer(value)
  }
  if (band) return(list(weights = weights, lower = lower, upper = upper, either = FALSE, band = TRUE,
                        component = component))
  limits <- switch(direction, either = c(level, level), up = c(-Inf, level), down = c(level, Inf))
  list(weights = weights, lower = limits[1], upper = limits[2], either = direction == "either", band = FALSE,
       level = level, direction = direction, component = component)
}

# The variance of w over each step, one for each set of the engine model's
# matrices (exact_sets(), in the engine model's order): the quadratic
# variation of w over the step, weights' Q weights times the interval, Q
# the noise's covariance a unit of time (noise_covariance()), for every
# scheme.  It is the variance of the Brownian bridge that w follows between
# the ends of a step up to the drift's curvature: for the time an OU process
# first reaches its mean, where the bridge is exact after a change of time,
# the exact step's variance weights' C weights would be too small by the
# factor exp(-theta dt), and the times too late (bench/passage.R).  Summed
# without the BLAS.
watched_variance <- function(record, weights, call) {
  spread <- sum(outer(weights, weights) * noise_covariance(record$B, record$noise))
  if (record$method == "euler") return(spread * record$dt)
  spread * exact_sets(record)$distinct
}

# The result: the time of each path's passage (NA past the horizon), from
# the step and fraction of the step the engine found, and its side.
passages <- function(found, which, record, barrier) {
  rows <- if (is.null(record$grid)) record$t0 + c(0, seq_len(record$nTimes - 1) * record$dt) else record$grid
  step <- found$step
  inner <- !is.na(step) & step > 0
  time <- ifelse(is.na(step), NA_real_, record$t0)
  time[inner] <- rows[step[inner]] + found$fraction[inner] * (rows[step[inner] + 1] - rows[step[inner]])
  structure(list(path = which, time = time, side = factor(c("lower", "upper")[found$side], c("lower", "upper")),
                 t0 = record$t0, horizon = rows[length(rows)], barrier = barrier,
                 model = record[result_fields]),
            class = "ou_first_passage")
}

barrier_label <- function(b) {
  watched <- if (!is.null(b$component)) sprintf("component %d", b$component)
             else sprintf("sum(weights * X), weights %s", paste(format(b$weights), collapse = " "))
  if (isTRUE(b$band)) sprintf("%s leaving (%s, %s)", watched, format(b$lower), format(b$upper))
  else sprintf("%s reaching %s (%s)", watched, format(b$level), b$direction)
}

print.ou_first_passage <- function(x, ...) {
  refuse_unused("print() of first passages", sys.call(), ...)
  reached <- !is.na(x$time)
  cat(sprintf("First passages of %d OU path%s: %s; %s\n", length(x$time), if (length(x$time) == 1) "" else "s",
              barrier_label(x$barrier), scheme_label(x$model$noise, x$model$method)))
  cat(sprintf("reached by the horizon %s: %d (%s)\n", format(x$horizon), sum(reached),
              format(mean(reached), digits = 4)))
  if (any(reached)) {
    cat("times reached:\n")
    print(stats::quantile(x$time[reached], c(0, 0.25, 0.5, 0.75, 1), names = TRUE))
  }
  invisible(x)
}

# The fraction reached by the horizon, and the mean and quantiles of the
# times reached, each with its standard error: binomial for the fraction,
# sd / sqrt(k) for the mean, and for a quantile half the distance between
# the order statistics one binomial standard error either side of it.
summary.ou_first_passage <- function(object, probs = c(0.1, 0.25, 0.5, 0.75, 0.9), ...) {
  call <- sys.call()
  refuse_unused("summary() of first passages", call, ...)
  if (!is.numeric(probs) || length(probs) == 0 || anyNA(probs) || any(probs < 0 | probs > 1))
    refuse_in_r("probs", "'probs' must be probabilities from 0 to 1", call)
  n <- length(object$time)
  times <- sort(object$time[!is.na(object$time)])
  k <- length(times)
  p <- k / n
  quantiles <- if (k > 0) stats::quantile(times, probs, names = FALSE) else rep(NA_real_, length(probs))
  spread <- sqrt(k * probs * (1 - probs))
  low <- pmax(1, floor(k * probs - spread))
  high <- pmin(k, ceiling(k * probs + spread))
  table <- data.frame(estimate = c(p, if (k > 0) mean(times) else NA, quantiles),
                      se = c(sqrt(p * (1 - p) / n), if (k > 1) stats::sd(times) / sqrt(k) else NA,
                             if (k > 1) (times[high] - times[low]) / 2 else rep(NA_real_, length(probs))),
                      row.names = c("reached", "mean time", sprintf("%g%% time", 100 * probs)))
  structure(list(table = table, paths = n, reached = k, horizon = object$horizon,
                 barrier = object$barrier), class = "summary.ou_first_passage")
}

print.summary.ou_first_passage <- function(x, ...) {
  cat(sprintf("First passages of %d paths: %s, by the horizon %s\n", x$paths, barrier_label(x$barrier),
              format(x$horizon)))
  cat(sprintf("%d reached; the mean and quantiles are of the times reached\n", x$reached))
  print(x$table, ...)
  invisible(x)
}

# Quantiles of the first-passage time over all paths, as the inverse of
# its empirical distribution function (type 1): a path not reached by the
# horizon counts as reached after it, and a quantile that falls there is NA.
quantile.ou_first_passage <- function(x, probs = c(0.1, 0.25, 0.5, 0.75, 0.9), ...) {
  call <- sys.call()
  refuse_unused("quantile() of first passages", call, ...)
  if (!is.numeric(probs) || length(probs) == 0 || anyNA(probs) || any(probs < 0 | probs > 1))
    refuse_in_r("probs", "'probs' must be probabilities from 0 to 1", call)
  times <- x$time
  times[is.na(times)] <- Inf
  q <- stats::quantile(times, probs, type = 1, names = TRUE)
  q[is.infinite(q)] <- NA
  q
}

as.data.frame.ou_first_passage <- function(x, row.names = NULL, optional = FALSE, ...) {
  refuse_unused("as.data.frame() of first passages", sys.call(), ...)
  data.frame(path = x$path, time = x$time, side = x$side, row.names = row.names)
}

# The empirical distribution function of the first-passage time from t0 to
# the horizon, with a confidence band of the Dvoretzky-Kiefer-Wolfowitz
# inequality at `level`, as steps: list(time, fraction, lower, upper).
# Shared by plot() and autoplot().
passage_ecdf <- function(x, level, call) {
  if (!is.numeric(level) || length(level) != 1 || is.na(level) || level <= 0 || level >= 1)
    refuse_in_r("level", "'level' must be one number between 0 and 1", call)
  n <- length(x$time)
  times <- sort(x$time[!is.na(x$time)])
  fraction <- c(0, seq_along(times) / n, length(times) / n)
  eps <- sqrt(log(2 / (1 - level)) / (2 * n))
  list(time = c(x$t0, times, x$horizon), fraction = fraction, lower = pmax(0, fraction - eps),
       upper = pmin(1, fraction + eps))
}

# `exact` of plot() and autoplot(), a function of time or a curve (anything
# xy.coords() reads), as list(x, y); NULL for none.
passage_exact <- function(x, exact) {
  if (is.null(exact)) return(NULL)
  if (is.function(exact)) {
    grid <- seq(x$t0, x$horizon, length.out = 201)
    return(list(x = grid, y = exact(grid)))
  }
  curve <- grDevices::xy.coords(exact)
  list(x = curve$x, y = curve$y)
}

# The distribution function, its band as dotted steps, and `exact` over it
# for comparison.
plot.ou_first_passage <- function(x, exact = NULL, level = 0.95, ...) {
  call <- sys.call()
  e <- passage_ecdf(x, level, call)
  graphics::plot(e$time, e$fraction, type = "s", xlab = "time", ylab = "P(reached by time)",
                 ylim = c(0, max(e$upper)), ...)
  graphics::lines(e$time, e$upper, type = "s", lty = 3)
  graphics::lines(e$time, e$lower, type = "s", lty = 3)
  curve <- passage_exact(x, exact)
  if (!is.null(curve)) graphics::lines(curve$x, curve$y, col = 2)
  invisible(x)
}

# The same in ggplot2, registered once ggplot2 is loaded (NAMESPACE).
autoplot.ou_first_passage <- function(object, exact = NULL, level = 0.95, ...) {
  call <- sys.call()
  refuse_unused("autoplot() of first passages", call, ...)
  e <- passage_ecdf(object, level, call)
  steps <- new_frame(e, length(e$time))
  band <- sprintf("%s%% band", format(100 * level))
  plot <- ggplot2::ggplot(steps) +
    ggplot2::geom_step(aes_of(x = "time", y = "upper"), linetype = "dotted") +
    ggplot2::geom_step(aes_of(x = "time", y = "lower"), linetype = "dotted") +
    ggplot2::geom_step(aes_of(x = "time", y = "fraction")) +
    ggplot2::labs(x = "time", y = "P(reached by time)", subtitle = sprintf("empirical (steps) and %s (dotted)", band))
  curve <- passage_exact(object, exact)
  if (is.null(curve)) return(plot)
  plot + ggplot2::geom_line(aes_of(x = "x", y = "y"), data = new_frame(curve, length(curve$x)), colour = "#D55E00")
}
