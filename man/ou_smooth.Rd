\name{ou_smooth}
\alias{ou_smooth}
\alias{print.ou_smooth}
\alias{as.data.frame.ou_smooth}
\title{The Smoothed States of Observations With Measurement Error}
\description{
  The mean and covariance of the state of
  \eqn{dX = A (X - \mu) dt + \mathrm{noise}}{dX = A (X - mu) dt + noise} at
  each observation's time given all the observations of its subject
  (the Rauch-Tung-Striebel smoother after the Kalman filter), the
  observations being the state plus measurement error, any of their
  entries missing.
}
\usage{
ou_smooth(x, mu, A, B, noise = NULL, dt = NULL, h = NULL, horizon = NULL,
          t0 = NULL, grid = NULL, threads = NULL, error = NULL, start = NULL,
          at = NULL)

\method{print}{ou_smooth}(x, ...)

\method{as.data.frame}{ou_smooth}(x, row.names = NULL, optional = FALSE,
              level = 0.95, ...)
}
\arguments{
  \item{x}{the observations, as for \code{\link{ou_loglik}}, \code{NA}
    where missing: a matrix (times x components), an array of paths, a
    result of the simulators, or a list of these, one subject each; or a
    fit of \code{\link{ou_fit}}, whose model is smoothed on its own data
    (with its error and start law), when only \code{at} may be given too.
    For the methods, a result of \code{ou_smooth()}.}
  \item{mu, A, B, noise}{the model, as for \code{\link{ou_loglik}}.}
  \item{dt, h, horizon, t0, grid}{the times of plain data, as for
    \code{\link{ou_loglik}} (\code{grid} may be a list, one grid for each
    subject).}
  \item{threads}{the number of threads the subjects may run on: the result
    is the same for any number.}
  \item{error, start}{the measurement error's covariance and the law of the
    first state, as for \code{\link{ou_loglik}}. Without error the
    smoothed mean of an observed component is the observation itself.}
  \item{at}{times at which the state is wanted besides the observations'
    (a vector for every subject, or a list of one for each subject), not
    before a subject's first observation: each is a row with nothing
    observed. The result holds the observations' times and these, in
    order.}
  \item{level}{the probability of the normal interval between
    \code{lower} and \code{upper}.}
  \item{row.names, optional, ...}{unused; for the generics.}
}
\details{
  The filter runs forwards through each subject's rows, the state moving
  between two rows by the exact transition over their interval; the
  smoother runs back, with the gain \eqn{G = P_i M^T P_{i+1|i}^{-1}}{G = P[i] M' P[i+1|i]^-1}.
  Both run in compiled code, the same bits under any BLAS and on any
  number of threads.
}
\value{
  An object of class \code{"ou_smooth"}, a list: \code{time}, the time of
  each row (subject after subject); \code{mean}, the smoothed means (rows x
  components); \code{cov}, their covariances (components x components x
  rows); \code{subject}, the subject of each row; \code{observed},
  \code{FALSE} for the rows of \code{at}; \code{loglik}, the
  log-likelihood (\code{\link{ou_loglik}}'s with the same arguments); and
  \code{start}, the kind of start law used. \code{as.data.frame()} gives one
  row for each time and component: \code{time}, \code{component},
  \code{mean}, \code{sd}, \code{lower} and \code{upper} (and
  \code{subject} first where there are several, \code{observed} last
  where \code{at} added times).
}
\section{Errors}{
  As for \code{\link{ou_loglik}}: refusals of class \code{"pathwick_error"}
  whose field \code{argument} names the argument.
}
\seealso{
  \code{\link{ou_loglik}}.
}
\examples{
mu <- c(1, -1)
A <- matrix(c(-1, 0.4, -0.3, -0.6), 2)
B <- matrix(c(0.5, 0.2, 0, 0.3), 2)
set.seed(1)
times <- cumsum(runif(60, 0.05, 0.3))
x <- ou_euler(mu, A, B, grid = times, noise = "shared", method = "exact")
y <- as.matrix(x) + rnorm(120, sd = 0.15)
y[c(10, 11, 12), ] <- NA
y[20, 1] <- NA
s <- ou_smooth(y, mu, A, B, noise = "shared", grid = times, error = 0.15^2)
s
head(as.data.frame(s))

# Between the observations too
fine <- ou_smooth(y, mu, A, B, noise = "shared", grid = times, error = 0.15^2,
                  at = seq(1, 5, by = 0.01))
band <- subset(as.data.frame(fine), component == "x1")
plot(band$time, band$mean, type = "l", xlab = "time", ylab = "x1")
lines(band$time, band$lower, lty = 2)
lines(band$time, band$upper, lty = 2)
points(times, y[, 1])
}
