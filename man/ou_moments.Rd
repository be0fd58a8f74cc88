\name{ou_moments}
\alias{ou_moments}
\alias{print.ou_moments}
\alias{as.data.frame.ou_moments}
\title{The Exact Mean and Covariance of the Process at Given Times}
\description{
  The mean and covariance of \eqn{X(t)} for
  \eqn{dX = A (X - \mu) dt + B dW}{dX = A (X - mu) dt + B dW} started from the
  known state \code{x0} at time \code{t0}, at any times at or after it:
  the law of the process at those times, exactly, with no simulation.
}
\usage{
ou_moments(mu, A, B, x0 = mu, times, t0 = 0, noise = c("shared", "per-component"))

\method{print}{ou_moments}(x, n = 6, ...)
\method{as.data.frame}{ou_moments}(x, row.names = NULL, optional = FALSE, ..., stringsAsFactors = FALSE)
}
\arguments{
  \item{mu, A, B}{the model, as for \code{\link{ou_paths}}: the level
    vector, the drift matrix and the diffusion matrix,
    \eqn{n \times n}{n x n} for \eqn{n} components (a number for
    \eqn{n = 1}). \code{A} need not be stable.}
  \item{x0}{the state at \code{t0}, of length \eqn{n}.}
  \item{times}{the times of the moments: finite numbers at or after
    \code{t0}, in any order, repeated or not, equally spaced or not.}
  \item{t0}{the time of \code{x0}, one finite number.}
  \item{noise}{\code{"shared"} (the default), noise covariance
    \eqn{Q = B B^T}{Q = B B^T} per unit time: the SDE as written; or
    \code{"per-component"}, \eqn{Q = \mathrm{diag}(\mathrm{rowSums}(B^2))}{Q = diag(rowSums(B^2))},
    the noise of the simulators' default, each component's own.}
  \item{x}{a result of \code{ou_moments()}.}
  \item{n}{the number of times that \code{print()} shows.}
  \item{row.names}{\code{NULL}, or one distinct name for each row.}
  \item{optional, stringsAsFactors}{taken, as base's data frame methods
    pass them, and not used.}
  \item{...}{for \code{print()}, passed to \code{print()} of the matrices;
    \code{as.data.frame()} refuses arguments it has no use for.}
}
\details{
  Over an interval \eqn{\delta = t - t_0}{d = t - t0},
  \deqn{E\,X(t) = \mu + M (x_0 - \mu), \qquad \mathrm{Cov}\,X(t) = C,}{E X(t) = mu + M (x0 - mu),   Cov X(t) = C,}
  with \eqn{M = e^{A\delta}}{M = expm(A d)} and \eqn{C} the integral from 0
  to \eqn{\delta}{d} of \eqn{e^{As} Q e^{A^T s}}{expm(A s) Q expm(A s)^T}:
  the exact transition that \code{\link{ou_paths}(..., method = "exact")}
  steps by, computed in the package's compiled code once for each distinct
  interval, the same bits under any BLAS. The mean is formed as the exact
  step forms it, \eqn{x_0 + (M - I)(x_0 - \mu)}{x0 + (M - I)(x0 - mu)}.
  At \code{t0} the mean is \code{x0} and the covariance zero.
}
\value{
  A list of class \code{"ou_moments"}: \code{time}, the times;
  \code{mean}, a matrix of one row a time and one column a component,
  named as the components are (the names of \code{mu}, else
  \code{x1}, \code{x2}, ...); \code{cov}, an array
  \eqn{n \times n}{n x n} x times, the covariance at each time.
  \code{as.data.frame()} gives one row a time and component, the times
  first: \code{time}, \code{component} (a factor), \code{mean} and
  \code{sd}, the standard deviation.
}
\section{Errors}{
  What is not a model (\code{mu}, \code{A}, \code{B}, \code{x0} of the
  wrong shape, not numbers, not finite), times that are not finite or
  before \code{t0}, and moments beyond the range of doubles (an unstable
  \code{A} over a long interval) are refused with an error of class
  \code{"pathwick_error"} whose field \code{argument} names the argument.
}
\seealso{
  \code{\link{ou_stationary}}, the law these approach for a stable
  \code{A}; \code{\link{ou_paths}}, paths whose values at each time have
  this law.
}
\examples{
mu <- c(level = 1, rate = -1)
A <- matrix(c(-1, 0.4, -0.3, -0.6), 2)
B <- matrix(c(0.5, 0.2, 0, 0.3), 2)
m <- ou_moments(mu, A, B, x0 = c(3, 0), times = c(0, 0.5, 1, 2, 5, 10))
m
head(as.data.frame(m))
m$cov[, , 3]

# The sample of exact paths at t = 2 against its law.
set.seed(1)
x <- ou_paths(mu, A, B, x0 = c(3, 0), dt = 0.5, horizon = 2, nPaths = 2000,
              noise = "shared", method = "exact")
rbind(sample = colMeans(t(x[5, , ])), exact = m$mean[4, ])
}
