\name{ou_euler}
\alias{ou_euler}
\title{Simulate a Path of an Ornstein-Uhlenbeck-Type Process}
\description{
  Simulates one sample path of an n-dimensional Ornstein-Uhlenbeck-type
  process by the Euler scheme or by its exact Gaussian transition, drawing
  the noise from R's normal generator.
}
\usage{
ou_euler(mu, A, B, x0 = mu, h, nTimes, times = NULL,
         noise = c("per-component", "shared"), method = c("euler", "exact"))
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
  \item{noise}{how the noise enters: \code{"per-component"}, the default,
    gives each component a noise vector of its own, uncorrelated between
    components whatever \code{B} is; \code{"shared"} gives every
    component the same vector, so that the noise has covariance
    \eqn{B B^T}{B B^T} a unit of time. See Schemes.}
  \item{method}{\code{"euler"}, the default, for the Euler step, or
    \code{"exact"} for the exact Gaussian transition over a step of time
    \code{h^2}. See Schemes.}
}
\details{
  Row 1 is \code{x0}; with the defaults, row \eqn{i} is one Euler step from
  row \eqn{i - 1}:
  \preformatted{x[i, j] = x[i-1, j] + h^2 * sum(A[j, ] * (x[i-1, ] - mu))
                    + h   * sum(B[j, ] * z)}
  with a fresh vector \code{z} of \eqn{n} standard normals for every time
  point and component, drawn in that order; see \link{pathwick-package} for
  the model, the order of draws and what it means for the noise. The other
  schemes are described under Schemes.

  The six arguments of the model may be logical, integer, double, complex
  or raw vectors; they are used as doubles. Only what the path uses is read
  and converted: the leading blocks of \code{A} and \code{B}, the first
  \eqn{n} elements of \code{x0}, the first of \code{h} and \code{nTimes}.
  A complex value loses its imaginary part, with one warning of class
  \code{"pathwick_warning"} a call that names the arguments concerned; under
  \code{options(warn = 2)} it is a refusal, before anything is drawn.
}
\section{Schemes}{
  Three schemes, each a step from row \eqn{i - 1} to row \eqn{i}, all run
  by the same compiled code:
  \describe{
    \item{Per-component Euler (the default).}{The step above, the
      package's reference scheme, unchanged from release to release. It
      draws \eqn{n^2} normals a step, and the noise of different
      components comes from different draws: component \eqn{j}'s noise has
      variance \eqn{h^2 \sum_k B_{jk}^2}{h^2 sum(B[j, ]^2)}, and the
      components' noise is uncorrelated whatever \eqn{B} is. Use it when
      that is the model you mean, or to reproduce paths made with earlier
      releases.}
    \item{Shared-noise Euler (\code{noise = "shared"}).}{The standard
      Euler-Maruyama step of \eqn{dX = A (X - \mu) dt + B dW}{dX = A (X - mu) dt + B dW}:
      \preformatted{x[i, ] = x[i-1, ] + h^2 * A \%*\% (x[i-1, ] - mu) + h * B \%*\% z}
      with one vector \code{z} of \eqn{n} normals a step, drawn in
      component order, so that the noise has covariance \eqn{h^2 B B^T}{h^2 B B^T}
      a step and \eqn{B}'s off-diagonal entries correlate the components.
      It draws \eqn{n} normals a step, \eqn{n} times fewer than the
      default, and is about that much faster. The sums are those of the default,
      over \eqn{k} increasing from 0, every product rounded, with the drift
      joining \code{x[i-1, j]} before the noise: a plain-R loop of the
      same recursion gives the same path bit for bit. Like any Euler
      scheme it is an approximation: its moments differ from the
      process's by a relative error of order \eqn{h^2 \|A\|}{h^2 ||A||}, and it
      diverges when \eqn{h^2} is not small against the fastest time scale
      of \eqn{A} (for a stable \eqn{A}, when \eqn{h^2 |\lambda| > 2}{h^2 |lambda| > 2}
      for a real eigenvalue \eqn{\lambda}{lambda}).}
    \item{Exact transition (\code{method = "exact"}).}{The law of the
      linear SDE over a step of time \eqn{dt = h^2}{dt = h^2}, with no
      discretisation error at any step size:
      \preformatted{x[i, ] = mu + M \%*\% (x[i-1, ] - mu) + L \%*\% z}
      with \eqn{M = e^{A\,dt}}{M = expm(A dt)}, \eqn{L L^T = C}, and
      \eqn{C = \int_0^{dt} e^{A s} Q e^{A^T s} ds}{C = integral from 0 to dt of expm(A s) Q expm(A s)^T ds},
      one vector \code{z} of \eqn{n} normals a step, drawn in component
      order. \code{noise} sets \eqn{Q}: \eqn{B B^T}{B B^T} for
      \code{"shared"}, the process \eqn{dX = A (X - \mu) dt + B dW}{dX = A (X - mu) dt + B dW};
      \code{diag(rowSums(B^2))} for \code{"per-component"}, the process
      the default scheme approximates. The rows of a path are then exact
      samples of the process at times \eqn{0, h^2, 2 h^2, \ldots}{0, h^2, 2 h^2, ...},
      however large \eqn{h}: choose \eqn{h} for the times you need, not for
      accuracy. An unstable \eqn{A} is simulated too; a step whose
      transition exceeds the range of doubles is refused.}
  }
  How the exact transition is computed, once a call before anything is
  drawn: \eqn{M - I} and \eqn{C} come from Van Loan's block exponentials
  (\code{\link[Matrix]{expm}} of \eqn{[[A t, I], [0, 0]]} and of
  \eqn{[[-A t, Q t], [0, A^T t]]}), over a step \eqn{t = dt / 2^k} short
  enough that \eqn{A t} and \eqn{A^T t} have 1-norms of at most 1/2,
  then \eqn{k} doublings reach \eqn{dt}: a block over a long step would hold
  \eqn{e^{-A\,dt}}{expm(-A dt)}, which overflows for a stable \eqn{A}.
  \eqn{M - I} is formed as \eqn{A} times the integral of
  \eqn{e^{A s}}{expm(A s)}, so that it keeps its digits for a small step.
  \eqn{L} is a pivoted Cholesky factor of \eqn{C} (LAPACK's
  \code{dpstrf}, through \code{\link{chol}(pivot = TRUE)}), computed on
  \eqn{C} scaled to unit diagonal so that the rank is judged on
  correlations; it stops at the numerical rank and the block beyond it is
  set to zero. So a singular \eqn{C} is no obstacle: with \eqn{B = 0} the
  path is the deterministic flow, and a component without noise (a zero row
  of \eqn{B}, and none reaching it through \eqn{A}) has a zero row in
  \eqn{L}. \eqn{L} is a lower-triangular factor with its rows permuted,
  so which normal drives which component follows the pivoting. The
  transition costs \eqn{O(n^3)}, a fraction of a millisecond at \eqn{n =
  2} and about 20 ms at \eqn{n = 50} with R's reference BLAS (see the README), which a long path or
  \code{\link{ou_paths}()}, computing it once for all paths, makes small.

  Reproducibility: both Euler schemes give every value bit for bit the same
  on every platform, as described in \link{pathwick-package}. The exact
  step runs the same compiled code on \eqn{M - I} and \eqn{L}, and so is
  bit for bit the same wherever they are; but they are computed with R's
  BLAS and LAPACK and \pkg{Matrix}, whose last bits may differ between
  machines and libraries. An exact path is reproducible from
  \code{set.seed()} on one installation, and agrees to rounding error
  across others.
}
\value{
  A double matrix with \code{nTimes} rows (time points, the first being
  \code{x0}), or \code{length(times)}, and \eqn{n} columns (components),
  named after \code{mu} if it has names. A path of \code{nTimes} rows
  draws \eqn{(nTimes - 1) n^2} normals with the default scheme and
  \eqn{(nTimes - 1) n} with the other two, and leaves the generator where
  those draws leave it.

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
  2147483647"}. \code{noise} and \code{method} are matched as by
  \code{\link{match.arg}}, and refused by name otherwise. The exact method
  refuses non-finite entries of \code{A} or \code{B} and an \code{h} whose
  square is not finite, naming the argument, and a transition beyond the
  range of doubles (an unstable \code{A} over a long step) naming
  \code{A}.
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

# Correlated noise: B B^T has off-diagonal entries, which the default
# scheme ignores.
B2 <- matrix(c(0.8, 0.0,
               0.5, 0.4), 2, byrow = TRUE)
set.seed(2026)
shared <- ou_euler(mu, A, B2, x0 = c(0, 0), h = h, nTimes = 2001, noise = "shared")
cor(diff(shared))

# The exact transition: every row an exact sample, here one a time unit.
set.seed(2026)
yearly <- ou_euler(mu, A, B2, x0 = c(0, 0), h = 1, nTimes = 11, noise = "shared",
                   method = "exact")
yearly

# Refusals name the argument.
try(ou_euler(mu, A = 1:4, B, h = h, nTimes = 10))
try(ou_euler(mu, A, B, h = h, nTimes = 10, method = "exakt"))
}
