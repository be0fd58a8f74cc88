\name{ou_euler}
\alias{ou_euler}
\title{Simulate an Euler Path of an Ornstein-Uhlenbeck-Type Process}
\description{
  Simulates one sample path of an n-dimensional Ornstein-Uhlenbeck-type
  process by the Euler scheme, drawing the noise from R's normal generator.
}
\usage{
ou_euler(mu, A, B, x0 = mu, h, nTimes, times = NULL)
}
\arguments{
  \item{mu}{the level vector; its length is the dimension \eqn{n}. Its
    names, if any, name the columns of the result.}
  \item{A}{the drift matrix, at least \eqn{n \times n}{n x n}; only its
    leading \eqn{n \times n}{n x n} block is used.}
  \item{B}{the diffusion matrix, at least \eqn{n \times n}{n x n}; only its
    leading block is used.}
  \item{x0}{the initial state: the first row of the path. Elements beyond
    the first \eqn{n} are ignored.}
  \item{h}{the step scale, the square root of the time step: the drift is
    scaled by \code{h^2}, the noise by \code{h}. Only its first element is
    used.}
  \item{nTimes}{the number of time points, the initial state included;
    truncated towards zero, and only its first element is used.}
  \item{times}{the rows of the path to keep, increasing numbers from 1 to
    \code{nTimes}; \code{NULL}, the default, keeps every row. The path and
    its draws are those of all \code{nTimes} rows: \code{times = nTimes}
    keeps the terminal value, in memory for one row.}
}
\details{
  Row 1 is \code{x0}; row \eqn{i} is one Euler step from row \eqn{i - 1}:
  \preformatted{x[i, j] = x[i-1, j] + h^2 * sum(A[j, ] * (x[i-1, ] - mu))
                    + h   * sum(B[j, ] * z)}
  with a fresh vector \code{z} of \eqn{n} standard normals for every time
  point and component, drawn in that order; see \link{pathwick-package} for
  the model, the order of draws and what it means for the noise.

  The six arguments of the model may be logical, integer, double, complex
  or raw vectors; they are used as doubles. Only what the path uses is read
  and converted: the leading blocks of \code{A} and \code{B}, the first
  \eqn{n} elements of \code{x0}, the first of \code{h} and \code{nTimes}.
  A complex value loses its imaginary part, with one warning of class
  \code{"pathwick_warning"} a call that names the arguments concerned; under
  \code{options(warn = 2)} it is a refusal, before anything is drawn.
}
\value{
  A double matrix with \code{nTimes} rows (time points, the first being
  \code{x0}), or \code{length(times)}, and \eqn{n} columns (components),
  named after \code{mu} if it has names. A path of \code{nTimes} rows draws \eqn{(nTimes - 1) n^2}
  normals and leaves the generator where those draws leave it.

  The matrix has class \code{c("ou_path", "matrix", "array")} and knows the
  time of each row, \eqn{(i - 1) h^2} for row \eqn{i} of the full path:
  \code{time(path)} gives them, \code{plot(path)} draws the path against
  them, and it is a matrix for everything else (see \link{ou_path-class}).
}
\section{Errors}{
  Input outside the limits the simulation needs is refused, before anything
  is allocated or drawn, with an error of class \code{"pathwick_error"}
  whose \code{argument} element names the argument and whose message says
  what is wrong: for \code{mu}, \code{A} or \code{B} of another type, such as
  a character vector, a list or \code{NULL}, \code{"'A': not compatible with
  requested type"}; for \code{A} or \code{B} without two dimensions,
  \code{"'A': not a matrix"}; otherwise for instance \code{"'x0' must be at
  least as long as 'mu' (3)"} or \code{"'nTimes' must be a number from 1 to
  2147483647"}.
}
\seealso{
  \code{\link{ou_paths}} for many paths, \link{pathwick-package} for the
  model, \code{\link{plot.ou_path}} for the plot.
}
\examples{
mu <- c(level = 1, trend = -1)
A <- matrix(c(-1.0,  0.5,
               0.0, -2.0), 2, byrow = TRUE)
B <- diag(c(0.8, 0.6))
h <- 0.05                      # time step h^2 = 0.0025
set.seed(2026)
path <- ou_euler(mu, A, B, x0 = c(0, 0), h = h, nTimes = 2001)
head(path)

plot(path)                     # against time(path): 0, 0.0025, ..., 5
abline(h = mu, lty = 3)

# The same seed gives the same path.
set.seed(2026)
identical(path, ou_euler(mu, A, B, x0 = c(0, 0), h = h, nTimes = 2001))

# Only the terminal value, from the same draws.
set.seed(2026)
ou_euler(mu, A, B, x0 = c(0, 0), h = h, nTimes = 2001, times = 2001)

# Refusals name the argument.
try(ou_euler(mu, A = 1:4, B, h = h, nTimes = 10))
}
