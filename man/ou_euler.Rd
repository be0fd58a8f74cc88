\name{ou_euler}
\alias{ou_euler}
\title{Simulate a Path of an Ornstein-Uhlenbeck-Type Process by the Euler Step}
\description{
  Simulates one sample path of an n-dimensional Ornstein-Uhlenbeck process
  \eqn{dX = A (X - \mu)\,dt + B\,dW}{dX = A (X - mu) dt + B dW}, by the
  Euler scheme or by its exact Gaussian transition, drawing the noise from
  R's normal generator:
  \preformatted{A <- matrix(c(-1, 0.5, 0, -2), 2); B <- matrix(c(0.8, 0.5, 0, 0.4), 2)
path <- ou_euler(mu = c(1, -1), A, B, dt = 0.01, horizon = 10)
plot(path)}
  gives the Euler-Maruyama path of that SDE as written, \eqn{B}'s
  off-diagonal entries correlating the components' noise, at times 0,
  0.01, ..., 10. Time is in the model's units: a step \code{dt} with a
  \code{horizon} or a number of times \code{nTimes}, or a \code{grid} of
  times. For exact samples of the process at those times, with no
  discretisation error, use \code{\link{ou_path}()}.

  Calls that give the step as \code{h}, the square root of \code{dt} (the
  unit of the package's core and of earlier releases), keep the core's own
  scheme and its numbers: per-component Euler, each component's noise its
  own. See Defaults.
}
\usage{
ou_euler(mu, A, B, x0 = mu, h, nTimes, times = NULL,
         noise = NULL, method = NULL, dt = NULL, horizon = NULL, t0 = NULL,
         grid = NULL, rows = NULL, at = NULL)
}
\arguments{
  \item{mu}{the level vector, of finite numbers; its length is the
    dimension \eqn{n}. Its names, if any, name the columns of the result.}
  \item{A}{the drift matrix, \eqn{n \times n}{n x n}, finite: a matrix of
    numbers (double, integer or logical), a data frame of numeric columns,
    a \pkg{Matrix} object, or for \eqn{n = 1} a single number.}
  \item{B}{the diffusion matrix, \eqn{n \times n}{n x n}, taken as \code{A}
    is; with \code{noise = "shared"}, \eqn{n \times m}{n x m} for \eqn{m \ge 1}{m >= 1}
    driving noises (\eqn{W} then \eqn{m}-dimensional: a one-factor model
    of three components is a \eqn{3 \times 1}{3 x 1} \code{B}, no padding
    needed). Per-component noise gives each component \eqn{n} normals of
    its own and needs \eqn{n \times n}{n x n}: another shape is refused,
    naming \code{B}.}
  \item{x0}{the initial state, of length \eqn{n}: the first row of the
    path. By default \code{mu}. \code{"stationary"} starts the path from a
    draw of the stationary law \eqn{N(\mu, S)}{N(mu, S)} of the process
    (\code{\link{ou_stationary}}, with \eqn{Q} as the scheme reads
    \code{B}; refused, naming \code{x0}, for an \code{A} that is not
    stable): \eqn{n} normals drawn before the first step make the first
    row \eqn{\mu + L_S z}{mu + L_S z}, \eqn{L_S L_S^T = S}{L_S L_S^T = S}
    the factor the exact method uses for a covariance.}
  \item{dt}{the time step, one positive number.}
  \item{horizon}{the time the path spans, from \code{t0}: with \code{dt},
    a whole number of steps of it; with \code{nTimes} (and no step given),
    the step is \code{horizon / (nTimes - 1)}.}
  \item{nTimes}{the number of time points, the initial state included: one
    whole number from 1.}
  \item{h}{the step as the package's core writes it, the square root of
    the time step: \code{h = 0.1} is \code{dt = h^2 = 0.01}. Give the step
    by one of \code{dt}, \code{h}, \code{horizon} with \code{nTimes}, or
    \code{grid}.}
  \item{t0}{the time of the first row, by default 0.}
  \item{grid}{the times of the rows, increasing, instead of a step:
    \code{x0} is at \code{grid[1]}. An irregular grid needs
    \code{method = "exact"}, which computes one transition for each
    distinct interval; a regular one (such as \code{seq(0, 10, by = 0.1)})
    serves every scheme.}
  \item{rows}{the rows of the path to keep, increasing row numbers from 1
    to \code{nTimes}; \code{NULL}, the default, keeps every row. The path
    and its draws are those of all the rows up to the last one kept:
    \code{rows = nTimes} keeps the terminal value, in memory for one row.}
  \item{at}{the rows to keep given by their times, which must be times of
    the path (up to rounding): \code{at = c(1, 5, 10)} with \code{dt =
    0.01}.}
  \item{times}{the old name of \code{rows}, which it means: row numbers,
    not times. Giving it warns, once a session, with a warning of class
    \code{"pathwick_warning"} naming \code{times}, that it means
    \code{rows} and that times are given as \code{at}; the result is the
    same.}
  \item{noise}{how the noise enters: \code{"shared"} gives every component
    the same vector of normals a step, so that the noise has covariance
    \eqn{B B^T}{B B^T} a unit of time, the model written above;
    \code{"per-component"}, the core's scheme, gives each component a
    noise vector of its own, uncorrelated between components whatever
    \code{B} is. \code{NULL}, the default, chooses by the units of the
    call (see Defaults): \code{"shared"} in the model's units,
    \code{"per-component"} in \code{h}, where a warning, once a session,
    says so when \code{B} has off-diagonal entries. See Schemes.}
  \item{method}{\code{"euler"} for the Euler step, or \code{"exact"}
    for the exact Gaussian transition over each interval. \code{NULL}, the
    default, is \code{"euler"}. See Schemes.}
}
\details{
  Row 1 is \code{x0}; in the model's units, row \eqn{i} is one Euler step
  of the SDE from row \eqn{i - 1} (shared-noise Euler, under Schemes).
  In \code{h}, row \eqn{i} is the core's Euler step:
  \preformatted{x[i, j] = x[i-1, j] + dt * sum(A[j, ] * (x[i-1, ] - mu))
                    + h  * sum(B[j, ] * z)}
  with \code{dt = h^2}, and a fresh vector \code{z} of \eqn{n} standard
  normals for every time point and component, drawn in that order; see
  \link{pathwick-package} for the model, the order of draws and what it
  means for the noise.

  Calls made with \code{h}, as in earlier releases, give the same numbers
  as they did. \code{dt} and \code{h} give the same numbers
  when \code{dt} is exactly \code{h^2} (\code{h = 0.5}, \code{dt = 0.25});
  otherwise \code{dt = 0.01} and \code{h = 0.1} differ in the last bits,
  \code{0.1^2} being 0.010000000000000002.

  Two times are one time when they differ by no more than the rounding of
  \code{t0 + i * dt} explains: a few units in the last place of the first
  time and of the time's distance from it, however far along the path. By
  this rule \code{at} finds its rows (\code{at = 0.3} is row 4 with
  \code{dt = 0.1}, whose time is 0.30000000000000004), a \code{horizon}
  is a whole number of steps, a grid is regular (as \code{seq()} makes
  one at any origin), and \code{ou_loglik()} and \code{ou_fit()} tell
  intervals apart. A step, or a step of a grid, within that rounding (\code{dt
  = 1e-10} from \code{t0 = 1e10}) is refused: the rows would not be
  distinct times.

  A complex value loses its imaginary part, with one warning of class
  \code{"pathwick_warning"} a call that names the arguments concerned; under
  \code{options(warn = 2)} it is a refusal, before anything is drawn. An
  Euler path that leaves the range of doubles (a step too long for
  \code{A}) warns, once a call, with the time it happened.

  In an interactive session, a call that runs for more than a few seconds
  shows a progress bar (\pkg{cli}); it is cleared when the call ends or is
  interrupted, and \code{options(pathwick.progress = FALSE)} turns it off.
}
\section{Defaults}{
  A call that gives neither \code{noise} nor \code{method} gets, by the
  units it gives time in:
  \tabular{lll}{
    \strong{time given as} \tab \strong{\code{ou_euler()}} \tab \strong{\code{ou_path()}, \code{ou_paths()}} \cr
    \code{dt}, \code{horizon}, \code{grid} \tab Euler, shared noise \tab exact transition, shared noise \cr
    \code{h} \tab Euler, per-component noise \tab Euler, per-component noise
  }
  The first row is the SDE as written. The second is the core's scheme,
  with the numbers of every release. A part given is as given, the other
  part defaulted as above: \code{noise = "per-component", method =
  "euler"} gives the core's scheme in the model's units, the numbers
  \code{dt} calls gave before 0.4.0. \code{print()} of a result says which
  scheme made it.
}
\section{Schemes}{
  Three schemes, each a step from row \eqn{i - 1} to row \eqn{i}, all run
  by the same compiled code:
  \describe{
    \item{Per-component Euler (\code{noise = "per-component"}, the default in \code{h}).}{The core's
      step above, the package's reference scheme, unchanged from release to release. It
      draws \eqn{n^2} normals a step, and the noise of different
      components comes from different draws: component \eqn{j}'s noise has
      variance \eqn{h^2 \sum_k B_{jk}^2}{h^2 sum(B[j, ]^2)}, and the
      components' noise is uncorrelated whatever \eqn{B} is. Use it when
      that is the model you mean, or to reproduce paths made with earlier
      releases.}
    \item{Shared-noise Euler (\code{noise = "shared"}, the default in the model's units).}{The standard
      Euler-Maruyama step of \eqn{dX = A (X - \mu) dt + B dW}{dX = A (X - mu) dt + B dW}:
      \preformatted{x[i, ] = x[i-1, ] + h^2 * A \%*\% (x[i-1, ] - mu) + h * B \%*\% z}
      with one vector \code{z} of \eqn{m} normals a step (\eqn{m} the
      columns of \eqn{B}, \eqn{n} for a square one), drawn in order, so
      that the noise has covariance \eqn{h^2 B B^T}{h^2 B B^T}
      a step and \eqn{B}'s off-diagonal entries correlate the components.
      It draws \eqn{m} normals a step (\eqn{n} times fewer than the
      core's scheme for \eqn{m = n}), and is about that much faster. The sums are those of the core's scheme,
      over \eqn{k} increasing from 0, every product rounded, with the drift
      joining \code{x[i-1, j]} before the noise: a plain-R loop of the
      same recursion gives the same path bit for bit. Like any Euler
      scheme it is an approximation: its moments differ from the
      process's by a relative error of order \eqn{h^2 \|A\|}{h^2 ||A||}, and it
      diverges when \eqn{h^2} is not small against the fastest time scale
      of \eqn{A} (for a stable \eqn{A}, when \eqn{h^2 |\lambda| > 2}{h^2 |lambda| > 2}
      for a real eigenvalue \eqn{\lambda}{lambda}).}
    \item{Exact transition (\code{method = "exact"}).}{The law of the
      linear SDE over each interval \eqn{dt} of the time axis, with no
      discretisation error at any step size:
      \preformatted{x[i, ] = mu + M \%*\% (x[i-1, ] - mu) + L \%*\% z}
      with \eqn{M = e^{A\,dt}}{M = expm(A dt)}, \eqn{L L^T = C}, and
      \eqn{C = \int_0^{dt} e^{A s} Q e^{A^T s} ds}{C = integral from 0 to dt of expm(A s) Q expm(A s)^T ds},
      one vector \code{z} of \eqn{n} normals a step, drawn in component
      order. \code{noise} sets \eqn{Q}: \eqn{B B^T}{B B^T} for
      \code{"shared"}, the process \eqn{dX = A (X - \mu) dt + B dW}{dX = A (X - mu) dt + B dW},
      \eqn{n \times n}{n x n} whatever \eqn{B}'s \eqn{m} columns, so that
      the exact method draws \eqn{n} normals a step for any \eqn{m}, and an
      \eqn{n \times m}{n x m} \eqn{B} gives the paths of \eqn{B} padded
      with zero columns;
      \code{diag(rowSums(B^2))} for \code{"per-component"}, the process
      the core's scheme approximates. The rows of a path are then exact
      samples of the process at the times of the path, however long the
      step: choose \code{dt} or the \code{grid} for the times you need, not
      for accuracy. On an irregular grid each distinct interval has its
      transition, computed once. An unstable \eqn{A} is simulated too; a step whose
      transition exceeds the range of doubles is refused.}
  }
  How the exact transition is computed, once a call before anything is
  drawn, in the package's compiled code: over a step \eqn{t = dt / 2^k}
  short enough that \eqn{A t} has 1- and infinity-norms of at most 1/2,
  \eqn{M - I} and \eqn{C} are summed from their power series (20 terms,
  beyond which a term is below \eqn{2^{-61}}{2^-61} of the first), then
  \eqn{k} doublings, \eqn{D(2t) = 2 D + D^2}{D(2t) = 2 D + D^2} and
  \eqn{C(2t) = C + M C M^T}{C(2t) = C + M C M^T}, reach \eqn{dt}, so
  that a stable \eqn{A} over a long step neither overflows nor loses its
  slow modes to its fast ones. \eqn{M - I} is summed directly, not as
  \eqn{M} minus the identity, so that it keeps its digits for a small step.
  \eqn{L} is a pivoted Cholesky factor of \eqn{C} scaled to unit diagonal,
  so that the rank is judged on correlations: at each step the pivot is the
  component of the largest diagonal left (the lowest-numbered of equal
  ones), and the factor stops at the numerical rank, once no diagonal left
  is above \eqn{n} times the machine epsilon. So a singular \eqn{C} is no
  obstacle: with \eqn{B = 0} the path is the deterministic flow, and a
  component without noise (a zero row of \eqn{B}, and none reaching it
  through \eqn{A}) has a zero row in \eqn{L}. \eqn{L} is a
  lower-triangular factor with its rows permuted, so which normal drives
  which component follows the pivoting. The transition costs
  \eqn{O(n^3)}, a few microseconds at \eqn{n = 2} and a few milliseconds
  at \eqn{n = 50}, which a long path or \code{\link{ou_paths}()},
  computing it once for all paths, makes small.

  Reproducibility: both Euler schemes give every value bit for bit the same
  on every platform, as described in \link{pathwick-package}. So does the
  exact method: its transition uses no BLAS or LAPACK, rounds every product
  before it is added, and sums in a fixed order, so that neither the
  libraries installed nor a compiler's fused multiply-adds change a bit.
}
\value{
  A double matrix with \code{nTimes} rows (time points, the first being
  \code{x0}), or as many as the rows kept, and \eqn{n} columns
  (components), named after \code{mu} if it has names. A path of
  \code{nTimes} rows draws \eqn{(nTimes - 1) n^2} normals with the core's
  scheme, \eqn{(nTimes - 1) m} with shared-noise Euler and
  \eqn{(nTimes - 1) n} with the exact method (none after the last
  row kept), after the \eqn{n} of \code{x0 = "stationary"}, and leaves the
  generator where those draws leave it.

  The matrix has class \code{c("ou_path", "matrix", "array")} and records
  what made it: its model, scheme and time axis. \code{time(path)} gives the
  time of each row, \code{print()} says what it is, \code{plot(path)} draws
  it against time, \code{as.data.frame()} gives it in long form, and it is
  a matrix for everything else (see \link{ou_path-class}).
}
\section{Errors}{
  What is not a model is refused, before anything is allocated or drawn,
  with an error of class \code{"pathwick_error"} whose \code{argument}
  element names the argument and whose message says what was expected and
  what came: \code{"'A' must be 2 x 2 to match 'mu' (length 2), not 3 x 3"},
  \code{"'h' must be one finite number > 0, not -0.1"}, \code{"'nTimes' must
  be one whole number from 1 to 2147483647, not 10.7"}, non-finite entries
  of \code{mu}, \code{A}, \code{B} or \code{x0}, two ways of giving the
  step at once. \code{noise} and \code{method} are matched as by
  \code{\link{match.arg}}, and refused by name otherwise. The exact method
  refuses a transition beyond the range of doubles (an unstable \code{A}
  over a long step) naming \code{A}.
}
\seealso{
  \code{\link{ou_path}} for one exact path, \code{\link{ou_paths}} for many paths, \link{pathwick-package} for the
  model, \code{\link{plot.ou_path}} for the plot.
}
\examples{
# dX = A (X - mu) dt + B dW as written, by the Euler step, at times
# 0, 0.01, ..., 10.
mu <- c(level = 1, trend = -1)
A <- matrix(c(-1.0,  0.5,
               0.0, -2.0), 2, byrow = TRUE)
B <- matrix(c(0.8, 0.0,
              0.5, 0.4), 2, byrow = TRUE)
set.seed(2026)
path <- ou_euler(mu, A, B, x0 = c(0, 0), dt = 0.01, horizon = 10)
path   # "Euler, shared noise"
plot(path)
abline(h = mu, lty = 3)

# The same seed gives the same path; the scheme given is the default.
set.seed(2026)
identical(path, ou_euler(mu, A, B, x0 = c(0, 0), dt = 0.01, horizon = 10,
                         noise = "shared", method = "euler"))

# The exact transition, keeping the values at whole times only.
set.seed(2026)
ou_euler(mu, A, B, x0 = c(0, 0), dt = 0.001, horizon = 10, method = "exact",
         at = 0:10)

# Observation times of one's own, irregular: the exact method.
set.seed(2026)
ou_euler(mu, A, B, x0 = c(0, 0), grid = c(0, 0.2, 0.5, 1.5, 4), method = "exact")

# The package's reference scheme, as in earlier releases: h is the square
# root of the step, and each component's noise is its own.
set.seed(2026)
ou_euler(mu, A, diag(c(0.8, 0.6)), x0 = c(0, 0), h = 0.05, nTimes = 2001)
# The same scheme in the model's units, said so.
set.seed(2026)
ou_euler(mu, A, diag(c(0.8, 0.6)), x0 = c(0, 0), dt = 0.0025, nTimes = 2001,
         noise = "per-component", method = "euler")

# Refusals name the argument and say what came.
try(ou_euler(mu, A = diag(3), B, dt = 0.01, nTimes = 10))
try(ou_euler(mu, A, B, dt = 0.01, nTimes = 10, method = "exakt"))
}
