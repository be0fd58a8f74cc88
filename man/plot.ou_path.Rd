\name{plot.ou_path}
\alias{plot.ou_path}
\alias{plot.ou_paths}
\title{Plot Paths Against Time}
\description{
  Draws one path as a line per component against time, or many paths as a
  fan for each component: bands between quantiles across the paths, a few
  of the paths themselves and their mean.
}
\usage{
\method{plot}{ou_path}(x, col = NULL, lty = 1, xlab = "time", ylab = "state",
     legend = if (dim(x)[2] > 1) "topright", \dots)

\method{plot}{ou_paths}(x, components = seq_len(min(dim(x)[2], 4)),
     probs = c(0.05, 0.25, 0.75, 0.95), paths = 5, col = NULL, xlab = "time",
     ylab = NULL, ylim = NULL, \dots)
}
\arguments{
  \item{x}{a path from \code{\link{ou_euler}}, or paths from
    \code{\link{ou_paths}}, or a subset of them that still has times as
    rows (see \link{ou_path-class}), with at least two times.}
  \item{col}{the components' colours, recycled; \code{NULL}, the default,
    gives each component a colour of the Okabe-Ito palette
    (\code{\link{palette.colors}}), the same in both plots.}
  \item{lty}{the components' line types, recycled.}
  \item{xlab, ylab}{the axis labels. For many paths, \code{ylab} is by
    default each component's name, or \code{"component j"}.}
  \item{legend}{where to put the legend that names the components: a
    keyword of \code{\link{legend}}, such as \code{"bottomright"}, or
    \code{NULL} for none.}
  \item{components}{the components to draw, by number or name; each has a
    panel of its own.}
  \item{probs}{the probabilities of the quantiles that bound the bands, in
    increasing order and in pairs: the first and last bound the outer band,
    the second and last but one the next, and so on.}
  \item{paths}{the number of paths drawn as lines, the first ones of
    \code{x}.}
  \item{ylim}{the range of the vertical axis, the same for every panel; by
    default each panel's covers its bands, paths and mean.}
  \item{\dots}{further graphical parameters, such as \code{main} or
    \code{lwd}, passed to \code{\link{matplot}} for one path and to
    \code{\link{plot.default}} for each panel of many.}
}
\details{
  The time of each row is \code{\link[=time.ou_path]{time}(x)}: \eqn{(i - 1)
  h^2} for row \eqn{i} of a full path, the times of the kept rows
  otherwise.

  For many paths the bands are the quantiles of \code{\link{summary.ou_paths}},
  drawn translucent, so that inner bands show darker; the mean across
  paths is the black line. With more than one component the panels are laid
  out by \code{\link{n2mfrow}}, and the device's layout is restored
  afterwards.
}
\value{
  \code{NULL}, invisibly.
}
\section{Errors}{
  Paths of a single time (\code{times = nTimes}, say) have nothing to draw
  against time and are refused, as are components that \code{x} does not
  have and \code{probs} that are not pairs of probabilities in increasing
  order, with an error of class \code{"pathwick_error"} that names the
  argument.
}
\seealso{
  \code{\link{summary.ou_paths}}, \link{ou_path-class}
}
\examples{
mu <- c(level = 1, trend = -1)
A <- matrix(c(-1.0,  0.5,
               0.0, -2.0), 2, byrow = TRUE)
B <- diag(c(0.8, 0.6))

set.seed(2026)
path <- ou_euler(mu, A, B, x0 = c(0, 0), h = 0.05, nTimes = 2001)
plot(path, main = "One path")
abline(h = mu, lty = 3)

set.seed(2026)
paths <- ou_paths(mu, A, B, x0 = c(0, 0), h = 0.05, nTimes = 2001, nPaths = 200, threads = 2)
plot(paths)
plot(paths, components = "trend", probs = c(0.1, 0.9), paths = 0)
}
