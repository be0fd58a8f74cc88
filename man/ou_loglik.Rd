\name{ou_loglik}
\alias{ou_loglik}
\title{The Exact Log-Likelihood of Observed Paths}
\description{
  The exact Gaussian log-likelihood of observed paths under the process
  \eqn{dX = A (X - \mu) dt + \mathrm{noise}}{dX = A (X - mu) dt + noise},
  conditional on each path's first observation, on equally or unequally
  spaced times; or, with \code{error} or \code{start}, of observations of
  the process with measurement error and missing values, one subject or
  many, by the Kalman filter.
}
\usage{
ou_loglik(x, mu, A, B, noise = NULL, dt = NULL, h = NULL, horizon = NULL,
          t0 = NULL, grid = NULL, threads = NULL, error = NULL, start = NULL,
          time_unit = NULL)
}
\arguments{
  \item{x}{the observations: data that carry their times, which are then
    not given again (see Data and their times): a result of
    \code{\link{ou_euler}} or \code{\link{ou_paths}}, a time series
    (\code{\link[stats]{ts}}, or an \code{mts} with a component a column),
    a \code{zoo} series, or a data frame with one column of dates
    (\code{Date} or \code{POSIXct}) and its other columns the components;
    or plain data, a matrix (times x components; a data frame of numbers, or
    a vector for one component), an array (times x components x paths) or a
    list of such paths, whose times are given as the simulators take them
    (below). The paths of a list are independent subjects, each with its own
    rows and times. Values must be finite, or \code{NA} (or \code{NaN}) for a
    missing one where \code{error} or \code{start} is given; without them,
    leave out the rows of missing observations and give the times of the
    others as \code{grid}.}
  \item{mu, A, B}{the model, as for \code{\link{ou_euler}}: the level
    vector, the drift matrix and the diffusion matrix, \eqn{n \times n}{n x n}
    for \eqn{n} components (a number for \eqn{n = 1}).}
  \item{noise}{\code{"shared"}, noise covariance \eqn{Q = B B^T}{Q = B B^T}
    per unit time, the model \eqn{dX = A (X - \mu) dt + B dW}{dX = A (X - mu) dt + B dW};
    or \code{"per-component"}, \eqn{Q = \mathrm{diag}(\mathrm{rowSums}(B^2))}{Q = diag(rowSums(B^2))},
    as the simulators read \code{B}. By default the noise that \code{x}
    records (a result of the simulators says how it was made), else
    \code{"shared"}.}
  \item{dt, h, horizon, t0, grid}{the times of plain data, given in one way:
    the step \code{dt} (or \code{h}, its square root, the core's unit) from
    \code{t0} (default 0), the \code{horizon} of the whole path, or a
    \code{grid} of increasing times, one for each row. The rows fix the
    number of times. A list of plain paths shares these (each path its own
    number of rows with \code{dt}, \code{h} or \code{horizon}), or takes
    a list of grids, one for each path. Not given for data that carry their
    times. \code{grid} and \code{t0} may be dates (\code{Date} or
    \code{POSIXct}), read in \code{time_unit}; the step \code{dt} and the
    \code{horizon} are then numbers in that unit.}
  \item{time_unit}{the unit in which dates are read as times:
    \code{"days"} (the default), \code{"hours"}, \code{"minutes"},
    \code{"seconds"}, \code{"weeks"} or \code{"years"} (of 365.25
    days). Only for times given as dates.}
  \item{threads}{the number of threads the sum may run on, as for
    \code{\link{ou_paths}}: by default the option \code{pathwick.threads}, or
    every core this process may use. Many rows are summed in chunks of a
    fixed size whose sums are added in order, so the value is the same on any
    number of threads. The filter runs the subjects on the threads, each
    subject's likelihood added in their order: the same value too.}
  \item{error}{the covariance \eqn{R}{R} of the measurement error, each
    observation being the state plus an independent \eqn{N(0, R)}{N(0, R)}
    error: a number (the variance of every component), a vector of
    \eqn{n} variances, or an \eqn{n \times n}{n x n} symmetric positive
    semidefinite matrix. \code{NULL} (the default) or 0: none.}
  \item{start}{the law of each subject's state at its first time:
    \code{"first"}, the first row is the state (without error, the row
    complete), and the likelihood is conditional on it;
    \code{"stationary"}, the process's stationary law, mean \code{mu} and
    covariance \eqn{S}{S} solving \eqn{A S + S A^T + Q = 0}{A S + S A' + Q = 0}
    (\code{A} stable: every eigenvalue of negative real part); or
    \code{list(mean =, cov =)}, a normal law. By default \code{"first"}
    where it applies, else \code{"stationary"} where \code{A} is stable.}
}
\details{
  Over an interval \eqn{\delta}{d} an observation follows the one before as
  \deqn{x_i = x_{i-1} + D (x_{i-1} - \mu) + e_i, \quad e_i \sim N(0, C),}{x[i] = x[i-1] + D (x[i-1] - mu) + e[i],  e[i] ~ N(0, C),}
  with \eqn{D = e^{A\delta} - I}{D = expm(A d) - I} and \eqn{C} the integral
  from 0 to \eqn{\delta}{d} of \eqn{e^{As} Q e^{A^T s}}{expm(A s) Q expm(A s)^T},
  the exact transition of the simulators' \code{method = "exact"}. The
  log-likelihood is the sum of these normal log-densities over every row
  that follows another. One transition is computed for each distinct
  interval (intervals that differ only by the rounding of the times are one),
  as a power series over a fraction of the interval doubled back, accurate
  for stiff \code{A} and long intervals; the sum, \eqn{O(n^2)} a row after a
  triangular factor of each \eqn{C}, runs in compiled code.

  The likelihood needs noise in every direction: a \eqn{Q} of less than full
  rank (a zero row of \code{B}, or a \code{B} of low rank with shared noise)
  gives the observations no density, and is refused.

  Components are matched by name where there are names: the paths of a list
  that name their components (column names) are read in the order of the
  first, and a named \code{mu} (or \code{mu[a]}, as \code{coef()} of a fit
  names it), the named rows and columns of \code{A} and the named rows of
  \code{B} are put in the data's order (in \code{mu}'s where the data name
  none). Names of other components are refused. The columns of \code{B}
  are the noise's sources, whose order \eqn{Q} does not see. Complex values
  are read as the simulators read them: their real parts, with one warning
  naming those whose imaginary parts were not 0.

  With \code{error} or \code{start}, the observations are
  \eqn{y_i = X(t_i) + e_i}{y[i] = X(t[i]) + e[i]}, \eqn{e_i \sim N(0, R)}{e[i] ~ N(0, R)},
  any component of any row missing, and the log-likelihood is the sum
  over subjects of the Kalman filter's: the state moves between two rows by
  the exact transition above, and each row adds the normal log-density of
  its observed components given the rows before it (a row with none adds
  nothing). The covariance update is in Joseph's form and the innovation's
  covariance factored by Cholesky's method, in the package's compiled code,
  the same bits under any BLAS. Without error, with complete rows and
  \code{start = "first"}, it is the exact likelihood above, the same value
  to the last bit. \code{\link{ou_smooth}} gives the smoothed states.
}
\section{Data and their times}{
  A time series (\code{ts}) carries its times: its first time is
  \code{start(x)} read as a number (\code{tsp(x)[1]}, so that
  \code{start = c(2000, 3)} with \code{frequency = 12} is 2000 + 2/12),
  and its step is \code{1 / frequency(x)}; it is the matrix of its values
  with \code{dt = 1 / frequency(x), t0 = tsp(x)[1]}. A \code{zoo} series
  (the \pkg{zoo} package, read only when it is installed) carries its
  index, and a data frame its one column of dates: they are the matrix of
  their values with those times as \code{grid}, equally spaced or not.

  Dates are read as numbers in \code{time_unit}, days by default: a
  \code{Date} as its days since 1970-01-01 (\code{as.numeric()} of it), a
  \code{POSIXct} as its seconds since 1970-01-01 UTC divided by the unit's
  length in seconds, whatever its time zone. \eqn{A} and \eqn{Q} are
  then per that unit: a rate per day, a noise covariance per day.
  An index or times of other kinds (numbers, as of \code{zoo}'s
  \code{yearmon}) are numbers in a unit of their own. The times must be
  increasing and known (no \code{NA}).
}
\value{
  The log-likelihood, a number (0 if no row follows another).
}
\section{Errors}{
  A model that does not match the data (\code{mu}, \code{A}, \code{B} not of
  the data's dimension, not finite), a singular noise covariance, times
  given twice or not at all (a time argument given with data that carry
  their times is refused naming it), a \code{grid} not of one time a row or
  not increasing, times that the data carry not increasing or missing, a
  data frame with two columns of dates or with columns that are neither
  numbers nor dates (named), a \code{time_unit} with no dates to read,
  values that are not finite (\code{NA} where the filter does not run), an
  \code{error} that is not a variance, \eqn{n} variances or a covariance
  matrix, and a \code{start} that is not a law (\code{"first"} with error
  or an incomplete first row, \code{"stationary"} for an \code{A} that is
  not stable) are refused with an error of class \code{"pathwick_error"}
  whose field \code{argument} names the argument.
}
\seealso{
  \code{\link{ou_fit}}, which maximises the likelihood without error;
  \code{\link{ou_smooth}}, the states given the observations.
}
\examples{
mu <- c(1, -1)
A <- matrix(c(-1, 0.4, -0.3, -0.6), 2)
B <- matrix(c(0.5, 0.2, 0, 0.3), 2)
set.seed(1)
x <- ou_euler(mu, A, B, h = 0.1, nTimes = 1001, noise = "shared", method = "exact")
ou_loglik(x, mu, A, B)
ou_loglik(x, mu, 2 * A, B)             # a worse model

# Plain data on unequally spaced times
y <- as.matrix(x)[c(1, 3, 4, 8, 20), ]
ou_loglik(y, mu, A, B, grid = c(0, 0.02, 0.03, 0.07, 0.19))

# Measurement error of variance 0.01, an entry and a row missing, from the
# stationary law
z <- as.matrix(x)[1:200, ] + rnorm(400, sd = 0.1)
z[5, 2] <- NA
z[9, ] <- NA
ou_loglik(z, mu, A, B, dt = 0.01, error = 0.01, start = "stationary")

# Two subjects, each on its own times
ou_loglik(list(z[1:50, ], z[51:80, ]), mu, A, B, error = 0.01,
          grid = list((0:49) * 0.01, 3 + (0:29) * 0.02))

# A time series carries its times; so does a data frame with a column of dates
series <- ts(as.matrix(x), start = 0, frequency = 100)
ou_loglik(series, mu, A, B)
daily <- data.frame(day = as.Date("2024-01-01") + 0:19, as.matrix(x)[1:20, ])
ou_loglik(daily, mu, A, B)              # A and B per day
}
