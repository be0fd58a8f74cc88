\name{plot.ou_path}
\alias{plot.ou_path}
\alias{plot.ou_paths}
\alias{autoplot.ou_path}
\alias{autoplot.ou_paths}
\title{Plot Paths Against Time}
\description{
  Draws one path as a line per component against time, or many paths as a
  fan for each component: bands between quantiles across the paths, a few
  of the paths themselves and their mean, with a legend. \code{plot()} uses
  base graphics; \code{autoplot()} makes the same picture with ggplot2,
  when ggplot2 is installed.
}
\usage{
\method{plot}{ou_path}(x, col = NULL, lty = 1, xlab = "time", ylab = "state",
     legend = if (dim(x)[2] > 1) "top", ylim = NULL, \dots)

\method{plot}{ou_paths}(x, components = seq_len(dim(x)[2]),
     probs = c(0.05, 0.25, 0.75, 0.95), paths = 5, col = NULL, xlab = "time",
     ylab = NULL, ylim = NULL, legend = TRUE, \dots)

\method{autoplot}{ou_path}(object, \dots)

\method{autoplot}{ou_paths}(object, components = seq_len(dim(object)[2]),
     probs = c(0.05, 0.25, 0.75, 0.95), paths = 5, col = NULL, \dots)
}
\arguments{
  \item{x, object}{a path from \code{\link{ou_euler}}, or paths from
    \code{\link{ou_paths}}, or a subset of them that still has times as
    rows (see \link{ou_path-class}), with at least two finite times.}
  \item{col}{the components' colours, recycled; \code{NULL}, the default,
    gives each component a colour of the Okabe-Ito palette
    (\code{\link{palette.colors}}) without its black, which the mean takes,
    and its yellow, which is hard to see on white; the same in both plots.}
  \item{lty}{the components' line types, recycled.}
  \item{xlab, ylab}{the axis labels. For many paths, \code{ylab} is by
    default each component's name, or \code{"x1"}, \code{"x2"}, \dots.}
  \item{legend}{for one path, where to put the legend that names the
    components: a keyword of \code{\link{legend}}, such as
    \code{"bottomright"}, or \code{NULL} (or \code{FALSE}) for none; at the
    top, the default,
    the vertical axis gets room for it above the lines. For many paths,
    \code{TRUE} draws a legend of the mean, the bands and the paths beneath
    the panels, \code{FALSE} none.}
  \item{ylim}{the range of the vertical axis, the same for every panel; by
    default each panel's covers its finite values: bands, paths and mean.}
  \item{components}{the components to draw, by number or name; each has a
    panel of its own. All of them by default; a component named twice is
    drawn twice.}
  \item{probs}{the probabilities of the quantiles that bound the bands, in
    increasing order and in pairs: the first and last bound the outer band,
    the second and last but one the next, and so on.}
  \item{paths}{the number of paths drawn as lines, the first ones of
    \code{x}; 0 for none.}
  \item{\dots}{further graphical parameters, such as \code{main} or
    \code{lwd}, passed to \code{\link{matplot}} for one path and to
    \code{\link{plot.default}} for each panel of many. \code{autoplot()}
    takes none, and refuses any, naming it.}
}
\details{
  The time of each row is \code{\link[=time.ou_path]{time}(x)}. Where 30
  times or fewer are drawn, the lines carry a marker at each time.

  For many paths the bands are the quantiles of \code{\link{summary.ou_paths}},
  drawn translucent in the component's colour, so that inner bands show
  darker; the mean across paths is the black line. The panels are laid out
  by \code{\link{n2mfrow}} on the whole device, which is set back as it was
  afterwards. \code{autoplot()} draws the panels as facets, the bands and
  the paths as \code{plot()} does, in the components' colours, with a
  legend of the bands in grey at the shade each shows.

  The polygons of the bands have a vertex at every time: nothing is
  thinned, so that what is drawn is what \code{summary()} computes.
}
\value{
  \code{plot()}: \code{NULL}, invisibly. \code{autoplot()}: a
  \code{ggplot} object.
}
\section{Errors}{
  With an error of class \code{"pathwick_error"} that names the argument,
  the plots refuse paths of no time or a single time (\code{times =
  nTimes}, say), which have nothing to draw against time, times beyond the
  range of doubles, many paths of which there are none, components that
  \code{x} does not have, \code{probs} that are not pairs of probabilities
  in increasing order and a \code{paths} that is not a whole number from 0
  to 2147483647.
}
\seealso{
  \code{\link{summary.ou_paths}}, \link{ou_path-class},
  \code{\link{as.data.frame.ou_paths}}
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
plot(paths[seq(1, 2001, by = 100), , ])   # 21 times: markers on the lines

if (requireNamespace("ggplot2", quietly = TRUE)) {
  ggplot2::autoplot(paths)
}
}
