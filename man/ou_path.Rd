\name{ou_path}
\alias{ou_path}
\title{One Path of the Ornstein-Uhlenbeck Process as Written}
\description{
  Simulates one sample path of the n-dimensional Ornstein-Uhlenbeck process
  \eqn{dX = A (X - \mu)\,dt + B\,dW}{dX = A (X - mu) dt + B dW} as it is
  written: with time in the model's units (a step \code{dt}, a
  \code{horizon}, a \code{grid}) and neither \code{noise} nor \code{method}
  given, by its exact Gaussian transition, \eqn{B}'s off-diagonal entries
  correlating the components' noise, so that each row is an exact sample of
  the process at its time, whatever the step:
  \preformatted{A <- matrix(c(-1, 0.5, 0, -2), 2); B <- matrix(c(0.8, 0.5, 0, 0.4), 2)
path <- ou_path(mu = c(1, -1), A, B, dt = 0.01, horizon = 10)}
  The path is path 1 of \code{\link{ou_paths}()} called with the same
  arguments from the same generator state.
}
\usage{
ou_path(mu, A, B, x0 = mu, h, nTimes, times = NULL, noise = NULL,
        method = NULL, dt = NULL, horizon = NULL, t0 = NULL, grid = NULL,
        rows = NULL, at = NULL, normals = NULL)
}
\arguments{
  \item{mu, A, B, x0}{the process, as for \code{\link{ou_euler}}.}
  \item{dt, horizon, nTimes, h, t0, grid}{the time axis, as for
    \code{\link{ou_euler}}: a step \code{dt} with a \code{horizon} or
    \code{nTimes}, or a \code{grid} of times, regular or not. \code{h},
    the core's unit, the square root of the step, gives the core's scheme
    by default (see \code{\link{ou_euler}}'s Defaults).}
  \item{rows, at, times}{the rows to keep, as for \code{\link{ou_euler}}.}
  \item{noise, method}{the scheme, as for \code{\link{ou_euler}}.
    \code{NULL}, the default, chooses by the units of the call:
    \code{noise = "shared"}, \code{method = "exact"} in the model's units;
    the core's \code{"per-component"} noise and \code{"euler"} step in
    \code{h}. A part given is as given.}
  \item{normals}{\code{NULL} (R's normals, of the caller's
    \code{normal.kind}) or \code{"fast"}, the package's own, as for
    \code{\link{ou_paths}} (its Fast normals section): then path 1 of
    \code{ou_paths(..., normals = "fast")}.}
}
\details{
  One uniform is drawn with the caller's generator and seeds stream 1 of
  the L'Ecuyer-CMRG streams of \code{\link{ou_paths}} (its Streams
  section); the path draws its normals from that stream, with the caller's
  normal kind. So \code{set.seed(s); ou_path(...)} is
  \code{set.seed(s); ou_paths(..., nPaths = N)[, , 1]} for any \code{N},
  bit for bit, and leaves the generator where that call leaves it, one
  uniform on. \code{\link{ou_euler}} draws its normals from the caller's
  generator itself instead, as the package's core does.

  The exact transition is computed once, before anything is drawn, as
  described under Schemes in \code{\link{ou_euler}}; an irregular grid gets
  one transition for each distinct interval. The path is made on the
  calling thread.
}
\value{
  A double matrix of class \code{c("ou_path", "matrix", "array")}, times
  (the rows kept) x components, named after \code{mu} if it has names, that
  records its model, scheme and time axis (see \link{ou_path-class}):
  \code{print()} names the scheme, \code{time()} gives each row's time,
  \code{plot()} draws it.
}
\section{Errors}{
  As for \code{\link{ou_euler}}: what is not a model is refused, naming the
  argument, before anything is drawn, and the generator does not move.
}
\seealso{
  \code{\link{ou_paths}} for many paths, \code{\link{ou_euler}} for the
  Euler step and the schemes, \link{pathwick-package} for the model.
}
\examples{
mu <- c(level = 1, trend = -1)
A <- matrix(c(-1.0,  0.5,
               0.0, -2.0), 2, byrow = TRUE)
B <- matrix(c(0.8, 0.0,
              0.5, 0.4), 2, byrow = TRUE)

# The process at times 0, 0.01, ..., 10, exactly.
set.seed(7)
path <- ou_path(mu, A, B, x0 = c(0, 0), dt = 0.01, horizon = 10)
path   # "exact transition, shared noise"
plot(path)

# Path 1 of ou_paths() from the same seed.
set.seed(7)
many <- ou_paths(mu, A, B, x0 = c(0, 0), dt = 0.01, horizon = 10, nPaths = 4,
                 threads = 1)
identical(path, many[, , 1])

# The scheme given is the default.
set.seed(7)
identical(path, ou_path(mu, A, B, x0 = c(0, 0), dt = 0.01, horizon = 10,
                        noise = "shared", method = "exact"))

# Irregular observation times, and the values at a few times only.
set.seed(7)
ou_path(mu, A, B, grid = c(0, 0.2, 0.5, 1.5, 4))
set.seed(7)
ou_path(mu, A, B, dt = 0.5, horizon = 100, at = c(25, 50, 100))
}
