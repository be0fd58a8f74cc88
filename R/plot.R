# Paths against time: one path as a line per component; many as a fan per
# component, made of quantile bands across the paths, a few of the paths
# themselves and their mean.  Base graphics by plot(), ggplot2 by
# autoplot(); both take the same arguments and refuse the same things.

plot.ou_path <- function(x, col = NULL, lty = 1, xlab = "time", ylab = "state",
                         legend = if (dim(x)[2] > 1) "top", ylim = NULL, ...) {
  time <- drawable_times(x, sys.call())
  values <- plain(x)
  k <- dim(x)[2]
  col <- col %||% path_colours(k)
  columns <- min(k, 4)
  # A legend at the top gets room of its own above the lines.
  room <- if (is.character(legend) && startsWith(legend, "top")) 0.08 * ceiling(k / columns) else 0
  graphics::matplot(time, values, type = line_type(time), pch = 20, col = col, lty = lty, xlab = xlab, ylab = ylab,
                    ylim = ylim %||% finite_range(values, room = room), ...)
  if (is.character(legend))
    graphics::legend(legend, legend = component_names(x), col = col, lty = lty, ncol = columns, bty = "n")
  invisible()
}

plot.ou_paths <- function(x, components = seq_len(dim(x)[2]), probs = c(0.05, 0.25, 0.75, 0.95), paths = 5,
                          col = NULL, xlab = "time", ylab = NULL, ylim = NULL, legend = TRUE, ...) {
  fan <- fan_of(x, components, probs, paths, col, sys.call())
  time <- fan$time
  k <- length(fan$which)
  old <- graphics::par(mfrow = grDevices::n2mfrow(k), mar = c(4, 4, 2, 1) + 0.1,
                       oma = c(if (isTRUE(legend)) 2 else 0, 0, 0, 0))
  on.exit(graphics::par(old))
  type <- line_type(time)
  for (c in seq_len(k)) {
    q <- fan$quantiles[, c, , drop = TRUE]
    drawn <- matrix(fan$paths[, c, ], length(time))
    graphics::plot(range(time), ylim %||% finite_range(q, fan$mean[, c], drawn), type = "n", xlab = xlab,
                   ylab = ylab %||% fan$labels[c], ...)
    for (b in seq_len(fan$bands)) {
      graphics::polygon(c(time, rev(time)), c(q[, b], rev(q[, length(probs) + 1 - b])),
                        col = grDevices::adjustcolor(fan$col[c], alpha.f = band_alpha), border = NA)
    }
    if (ncol(drawn) > 0) graphics::matlines(time, drawn, type = type, pch = 20, cex = 0.6, col = fan$col[c], lty = 1,
                                            lwd = 0.7)
    graphics::lines(time, fan$mean[, c], type = type, pch = 20, lwd = 2)
  }
  if (isTRUE(legend)) fan_legend(fan)
  invisible()
}

# What a fan of x draws, checked: for the components `components`, the
# times, the quantiles of probs (times x components x probs), the mean
# (times x components), the first `paths` paths (times x components x
# paths), the components' labels and colours.
fan_of <- function(x, components, probs, paths, col, call) {
  time <- drawable_times(x, call)
  if (dim(x)[3] == 0) refuse_in_r("x", "'x' holds no paths, so there is no fan to draw", call)
  which <- component_positions(x, components, call)
  if (!is.numeric(probs) || length(probs) == 0 || length(probs) %% 2 != 0 || anyNA(probs) || is.unsorted(probs) ||
      any(probs < 0 | probs > 1))
    refuse_in_r("probs", "'probs' must be pairs of probabilities from 0 to 1, in increasing order", call)
  check_count(paths, "paths", call, from = 0)
  s <- across_paths(x, seq_len(dim(x)[1]), which, probs, call = call)
  shape <- c(length(time), length(which))
  shown <- seq_len(min(paths, dim(x)[3]))
  list(time = time, which = which, bands = length(probs) / 2, probs = probs,
       quantiles = array(unlist(s[-(1:4)], use.names = FALSE), c(shape, length(probs))),
       mean = matrix(s$mean, shape[1]), paths = plain(x[, which, shown, drop = FALSE]), shown = shown,
       labels = levels(s$component), col = rep_len(col %||% path_colours(dim(x)[2])[which], length(which)))
}

# The bands are translucent: where b of them overlap, a band of the
# component's colour at 1 - (1 - band_alpha)^b.
band_alpha <- 0.3

# Beneath the panels: the mean, each band and the paths, in grey, as every
# component's colour shows them; a band as a broad line of its shade.
fan_legend <- function(fan) {
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  b <- seq_len(fan$bands)
  named <- names(stats::quantile(0, fan$probs))
  shades <- vapply(b, function(k) grDevices::adjustcolor("grey30", alpha.f = 1 - (1 - band_alpha)^k), "")
  graphics::legend("bottom", horiz = TRUE, bty = "n", seg.len = 1.5, cex = 0.9,
                   legend = c("mean", sprintf("%s-%s of paths", named[b], rev(named)[b]), "paths"),
                   col = c("black", shades, "grey30"), lwd = c(2, rep(7, length(b)), 0.7))
}

# The times of x, which a plot draws against: at least two, all finite, and
# components to draw.
drawable_times <- function(x, call) {
  if (dim(x)[2] == 0) refuse_in_r("x", "'x' has no components, so there is nothing to draw", call)
  time <- time(x)
  if (length(time) == 0)
    refuse_in_r("x", "'x' holds no times, so there is nothing to draw against time", call)
  if (length(time) == 1)
    refuse_in_r("x", sprintf("'x' holds a single time (%s): plot() draws against time, and hist() shows the values at one",
                             format(time)), call)
  if (!all(is.finite(time))) {
    row <- which(!is.finite(time))[1]
    refuse_in_r("x", sprintf("'x' has times beyond the range of doubles (row %d is at %s), so none can be drawn", row,
                             format(time[row])), call)
  }
  time
}

# The positions of `components`, numbers or names of components of x.
component_positions <- function(x, components, call) {
  n <- dim(x)[2]
  names <- dimnames(x)[[2]]
  ok <- length(components) > 0 && !anyNA(components) &&
        (is.numeric(components) && all(components >= 1 & components <= n & components == trunc(components)) ||
         is.character(components) && all(components %in% names))
  if (!ok)
    refuse_in_r("components", sprintf("'components' must be numbers from 1 to %d%s, not %s", n,
                                      if (length(names)) sprintf(" or names of components of 'x' (%s)",
                                                                 paste(names, collapse = ", ")) else "",
                                      describe_value(components)), call)
  if (is.character(components)) match(components, names) else as.integer(components)
}

# Lines, and markers on them where there are few times to mark.
line_type <- function(time) if (length(time) <= 30) "o" else "l"

# The range of the finite values, with `room` of its height added on top; a
# unit range when there is no finite value.
finite_range <- function(..., room = 0) {
  v <- c(...)
  v <- v[is.finite(v)]
  r <- if (length(v)) range(v) else c(-1, 1)
  c(r[1], r[2] + room * (r[2] - r[1]))
}

# The Okabe-Ito colours without black, which the mean takes, and without
# yellow, which is hard to see on white: blue, vermillion, bluish green,
# reddish purple, orange, sky blue.
path_colours <- function(k) rep_len(c("#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9"), k)

# ---- ggplot2 ---------------------------------------------------------------
# Registered only once ggplot2 is loaded (NAMESPACE), so that it stays a
# suggestion.

autoplot.ou_path <- function(object, ...) {
  call <- sys.call()
  refuse_unused("autoplot() of a path", call, ...)
  time <- drawable_times(object, call)
  plot <- ggplot2::ggplot(as.data.frame(object), aes_of(x = "time", y = "value", colour = "component")) +
    ggplot2::geom_line() + ggplot2::scale_colour_manual(values = path_colours(dim(object)[2])) +
    ggplot2::labs(x = "time", y = "state")
  if (line_type(time) == "o") plot + ggplot2::geom_point(size = 1) else plot
}

autoplot.ou_paths <- function(object, components = seq_len(dim(object)[2]), probs = c(0.05, 0.25, 0.75, 0.95),
                              paths = 5, col = NULL, ...) {
  call <- sys.call()
  refuse_unused("autoplot() of paths", call, ...)
  fan <- fan_of(object, components, probs, paths, col, call)
  t <- length(fan$time)
  k <- length(fan$which)
  component <- component_factor(fan$labels, t, 1)
  named <- names(stats::quantile(0, probs))
  band_names <- sprintf("%s-%s", named[seq_len(fan$bands)], rev(named)[seq_len(fan$bands)])
  bands <- do.call(rbind, lapply(seq_len(fan$bands), function(b) {
    new_frame(list(time = rep(fan$time, k), component = component, lower = as.vector(fan$quantiles[, , b]),
                   upper = as.vector(fan$quantiles[, , length(probs) + 1 - b]),
                   band = factor(rep(band_names[b], t * k), levels = band_names)), t * k)
  }))
  drawn <- new_frame(list(time = rep(fan$time, k * length(fan$shown)), path = rep(fan$shown, each = t * k),
                          component = component_factor(fan$labels, t, length(fan$shown)),
                          value = as.vector(fan$paths)), t * k * length(fan$shown))
  means <- new_frame(list(time = rep(fan$time, k), component = component, mean = as.vector(fan$mean),
                          line = factor(rep("mean", t * k))), t * k)
  # The bands in each component's colour, translucent as plot() draws them,
  # the inner over the outer; their keys in grey at the shade each band
  # shows, as plot()'s legend has them.
  shades <- 1 - (1 - band_alpha)^seq_len(fan$bands)
  ggplot2::ggplot() +
    ggplot2::geom_ribbon(aes_of(x = "time", ymin = "lower", ymax = "upper", fill = "component", alpha = "band"),
                         data = bands) +
    ggplot2::geom_line(aes_of(x = "time", y = "value", group = "path", colour = "component"), data = drawn,
                       linewidth = 0.3) +
    ggplot2::geom_line(aes_of(x = "time", y = "mean", linetype = "line"), data = means, linewidth = 0.8) +
    ggplot2::facet_wrap(~component, scales = "free_y") +
    ggplot2::scale_fill_manual(values = fan$col, guide = "none") +
    ggplot2::scale_alpha_manual(values = rep(band_alpha, fan$bands),
                                guide = ggplot2::guide_legend(override.aes = list(fill = "grey30", alpha = shades))) +
    ggplot2::scale_colour_manual(values = fan$col, guide = "none") +
    ggplot2::scale_linetype_manual(values = "solid") +
    ggplot2::labs(x = "time", y = NULL, alpha = "across paths", linetype = NULL)
}

# A ggplot2 mapping of columns named as strings.
aes_of <- function(...) do.call(ggplot2::aes, lapply(list(...), as.name))
