# Paths against time: one path as a line per component; many as a fan per
# component, made of quantile bands across the paths, a few of the paths
# themselves and their mean.

plot.ou_path <- function(x, col = NULL, lty = 1, xlab = "time", ylab = "state",
                         legend = if (dim(x)[2] > 1) "topright", ...) {
  needs_times(x, sys.call())
  col <- col %||% path_colours(dim(x)[2])
  graphics::matplot(time(x), plain(x), type = "l", col = col, lty = lty, xlab = xlab, ylab = ylab, ...)
  if (!is.null(legend)) graphics::legend(legend, legend = component_labels(x), col = col, lty = lty, bty = "n")
  invisible()
}

plot.ou_paths <- function(x, components = seq_len(min(dim(x)[2], 4)), probs = c(0.05, 0.25, 0.75, 0.95),
                          paths = 5, col = NULL, xlab = "time", ylab = NULL, ylim = NULL, ...) {
  call <- sys.call()
  needs_times(x, call)
  which <- positions(x, 2, components)
  if (length(which) == 0 || anyNA(which))
    refuse_in_r("components", "'components' must be numbers or names of components of 'x'", call)
  if (!is.numeric(probs) || length(probs) %% 2 != 0 || anyNA(probs) || is.unsorted(probs) ||
      any(probs < 0 | probs > 1))
    refuse_in_r("probs", "'probs' must be pairs of probabilities from 0 to 1, in increasing order", call)
  col <- rep_len(col %||% path_colours(dim(x)[2])[which], length(which))
  shown <- x[, which, , drop = FALSE]
  bands <- summary(shown, probs = probs)
  drawn <- plain(shown)[, , seq_len(min(paths, dim(x)[3])), drop = FALSE]
  time <- time(x)
  if (length(which) > 1) {
    old <- graphics::par(mfrow = grDevices::n2mfrow(length(which)), mar = c(4, 4, 2, 1) + 0.1)
    on.exit(graphics::par(old))
  }
  for (k in seq_along(which)) {
    at <- bands[as.integer(bands$component) == k, ]
    q <- as.matrix(at[, 4 + seq_along(probs)])
    graphics::plot(range(time), ylim %||% range(q, at$mean, drawn[, k, ], finite = TRUE), type = "n",
                   xlab = xlab, ylab = ylab %||% component_labels(x)[which[k]], ...)
    if (dim(drawn)[3] > 0) graphics::matlines(time, drawn[, k, ], col = col[k], lty = 1, lwd = 0.5)
    for (b in seq_len(length(probs) / 2)) {
      graphics::polygon(c(time, rev(time)), c(q[, b], rev(q[, length(probs) + 1 - b])),
                        col = grDevices::adjustcolor(col[k], alpha.f = 0.3), border = NA)
    }
    graphics::lines(time, at$mean, lwd = 2)
  }
  invisible()
}

# The Okabe-Ito colours but black, one a component.
path_colours <- function(k) rep_len(unname(grDevices::palette.colors(NULL, "Okabe-Ito"))[-1], k)

component_labels <- function(x) dimnames(x)[[2]] %||% paste("component", seq_len(dim(x)[2]))

needs_times <- function(x, call) {
  if (dim(x)[1] < 2)
    refuse_in_r("x", "'x' holds a single time; plot() draws against time, hist() shows the values at one", call)
}
