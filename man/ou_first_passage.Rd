\name{ou_first_passage}
\alias{ou_first_passage}
\alias{print.ou_first_passage}
\alias{summary.ou_first_passage}
\alias{print.summary.ou_first_passage}
\alias{quantile.ou_first_passage}
\alias{as.data.frame.ou_first_passage}
\alias{plot.ou_first_passage}
\alias{autoplot.ou_first_passage}
\title{First-Passage Times of OU Paths}
\description{
  The first time at which a component of the process, or a linear
  combination of its components, reaches a level or leaves a band, for
  many paths. The times are found as the paths are made, on threads: a path
  stops at its first crossing, only its time is kept, and crossings between
  the grid's times are found too, so that a coarse grid gives the times a
  fine one would.
}
\usage{
ou_first_passage(mu, A, B, x0 = mu, level, component = 1, weights = NULL,
                 direction = c("either", "up", "down"), lower = NULL, upper = NULL,
                 dt = NULL, horizon = NULL, nPaths,
                 noise = NULL, method = NULL,
                 threads = NULL, h, nTimes, t0 = NULL, grid = NULL,
                 which = seq_len(nPaths), cl = NULL)

\method{summary}{ou_first_passage}(object, probs = c(0.1, 0.25, 0.5, 0.75, 0.9), ...)
\method{quantile}{ou_first_passage}(x, probs = c(0.1, 0.25, 0.5, 0.75, 0.9), ...)
\method{as.data.frame}{ou_first_passage}(x, row.names = NULL, optional = FALSE, ...)
\method{plot}{ou_first_passage}(x, exact = NULL, level = 0.95, ...)
\method{autoplot}{ou_first_passage}(object, exact = NULL, level = 0.95, ...)
}
\arguments{
  \item{mu, A, B, x0}{the process, as for \code{\link{ou_euler}}.}
  \item{level}{the level to reach, one finite number; or give a band by
    \code{lower} and \code{upper} instead. For \code{plot()} and
    \code{autoplot()}, the confidence of the band drawn, between 0 and 1.}
  \item{component}{the component watched, a whole number from 1 to
    \eqn{n}.}
  \item{weights}{instead of \code{component}, \eqn{n} numbers, not all
    zero: the value watched is \eqn{w = \sum_k weights_k X_k}{w = sum(weights * X)}.}
  \item{direction}{how the level is reached: \code{"up"} (\eqn{w \ge
    level}{w >= level}), \code{"down"} (\eqn{w \le level}{w <= level}), or
    \code{"either"}, from the side the path starts on.}
  \item{lower, upper}{a band, \code{lower < upper}: the path's time is the
    first at which \eqn{w \le lower}{w <= lower} or \eqn{w \ge
    upper}{w >= upper}.}
  \item{dt, horizon, nTimes, h, t0, grid}{the time axis, as for
    \code{\link{ou_paths}}; a path not crossed by its last time, the
    horizon, has time \code{NA}.}
  \item{nPaths, which, threads}{as for \code{\link{ou_paths}}.}
  \item{cl}{as for \code{\link{ou_paths}}: \code{NULL} to watch the paths
    in this R process, a cluster of the \pkg{parallel} package, or
    \code{"future"}. The paths are cut into the same batches as there,
    each path from its own stream, so the times are the serial ones; the
    workers are asked before anything is drawn.}
  \item{noise, method}{the scheme, as for \code{\link{ou_paths}}: by default
    the SDE as written (shared noise, the exact transition) in the model's
    units, the core's per-component Euler scheme in \code{h}.}
  \item{object, x}{a result of \code{ou_first_passage()}.}
  \item{probs}{probabilities, from 0 to 1.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{exact}{for \code{plot()} and \code{autoplot()}: \eqn{P(T \le t)}{P(T <= t)} to compare
    with, as a function of time or a curve (anything
    \code{\link{xy.coords}} reads).}
  \item{...}{for \code{plot()}, graphical parameters; the other methods
    take none.}
}
\value{
  An object of class \code{"ou_first_passage"}, a list: \code{path} (the
  path numbers, \code{which}), \code{time} (each path's first-passage time,
  \code{NA} where it did not cross by the horizon, \code{t0} where it
  starts beyond the level or outside the band), \code{side} (a factor,
  \code{"lower"} or \code{"upper"}: the barrier crossed, \code{"upper"} for
  a level reached from below), \code{t0}, \code{horizon}, \code{barrier}
  and \code{model}.

  \code{summary()} gives the fraction of paths reached by the horizon, the
  mean and the quantiles of the times reached, each with a standard error
  (binomial for the fraction; \eqn{sd / \sqrt{k}}{sd / sqrt(k)} for the
  mean of \eqn{k} times; for a quantile, half the distance between the
  order statistics one binomial standard error either side of it).
  \code{quantile()} gives the quantiles of the first-passage time over
  all paths, as the inverse of its empirical distribution function: a
  quantile beyond the horizon is \code{NA}. \code{as.data.frame()} gives
  columns \code{path}, \code{time} and \code{side}. \code{plot()} draws
  the empirical distribution function from \code{t0} to the horizon with a
  confidence band at \code{level} (Dvoretzky-Kiefer-Wolfowitz), and
  \code{exact} over it; \code{autoplot()}, once \pkg{ggplot2} is loaded,
  draws the same as a \code{ggplot}: the distribution function as steps,
  the band's edges as dotted steps, \code{exact} as a line.
}
\section{Crossings between the grid's times}{
  Between two times of the grid at which \eqn{w} is inside, at \eqn{w_0}
  and \eqn{w_1}, \eqn{w} is taken to be a Brownian bridge whose variance
  over the step is \eqn{s^2 = weights^T Q\, weights\, \Delta t}{s2 =
  weights' Q weights dt}, the quadratic variation of \eqn{w}, with
  \eqn{Q} the noise's covariance a unit of time (\eqn{B B^T} for shared
  noise, the squared lengths of the rows of \eqn{B} for per-component
  noise), for every scheme. It reaches a barrier \eqn{b} in between with
  probability \eqn{p = \exp(-2 (b - w_0)(b - w_1) / s^2)}{p = exp(-2 (b -
  w0) (b - w1) / s2)}. For the time an OU process first reaches its mean,
  that bridge is exact after a change of time up to a factor \eqn{1 +
  O(\theta^2 \Delta t^2)} of its variance: on a grid of \code{dt = 0.1} the
  fraction reached by each time matches the closed form within the
  binomial error of \eqn{10^5} paths.

  Path \eqn{p} draws its normals from its own L'Ecuyer-CMRG stream
  exactly as path \eqn{p} of \code{\link{ou_paths}} does: for the same
  seed a passage's path is that path, row for row, up to its crossing.
  The crossing's uniforms come from the first substream of that stream
  (\code{parallel::nextRNGSubStream()} of it, \eqn{2^{76}}{2^76} draws on,
  by R's \code{runif()} under every normal kind), one at a time and only
  where a step needs one: in a step that ends inside where either
  barrier's exponent \eqn{-2 (b - w_0)(b - w_1) / s^2}{-2 (b - w0) (b -
  w1) / s2} is not below \eqn{-30} (elsewhere both chances are below the
  least uniform the substream gives, and nothing is drawn), one uniform
  \eqn{u}, the crossing of the lower barrier being \eqn{u <
  p_{lower}}{u < p(lower)} and of the upper \eqn{u < p_{lower} +
  p_{upper}}{u < p(lower) + p(upper)}; and, in the step in which it crossed
  (at its end or between), one more uniform, from which the time within
  the step is drawn by the bridge's law of its first passage given its
  end, inverted by 40 bisections of the step. Nothing more is drawn, and
  every path is reproducible bit for bit; the caller's generator moves by
  one uniform, as in \code{\link{ou_paths}}, and a refused call moves
  nothing.

  Under \code{"Inversion"} the paths run on threads in vector lanes, as
  \code{\link{ou_paths}} runs them, each lane taking the next path once
  its own has crossed, each path drawing the same numbers as alone; under \code{"Box-Muller"} on threads one at a time; under the
  other normal kinds, through R's generator on the main thread. The result
  does not depend on \code{threads}, the lanes or \code{cl}.
}
\seealso{
  \code{\link{ou_paths}} for the paths themselves.
}
\examples{
## An OU process of rate 1 and noise 1 started 1 above its mean: the time it
## first reaches the mean has a closed form to compare with.
set.seed(1)
fp <- ou_first_passage(mu = 0, A = -1, B = 1, x0 = 1, level = 0, dt = 0.1,
                       horizon = 4, nPaths = 10000, noise = "shared",
                       method = "exact", threads = 2)
fp
summary(fp)
quantile(fp, c(0.5, 0.9))
law <- function(t) 2 * pnorm(-1 / sqrt((exp(2 * t) - 1) / 2))
plot(fp, exact = law)

## The first time a pair's spread X1 - X2 leaves the band (-0.5, 0.5).
spread <- ou_first_passage(mu = c(0, 0), A = matrix(c(-1, 0.5, 0.5, -1), 2),
                           B = diag(2), weights = c(1, -1), lower = -0.5,
                           upper = 0.5, dt = 0.05, horizon = 2, nPaths = 1000,
                           noise = "shared", method = "exact", threads = 2)
table(as.data.frame(spread)$side, useNA = "ifany")
}
