\name{anova.ou_fit}
\alias{anova.ou_fit}
\title{Likelihood-Ratio Comparison of Nested Ornstein-Uhlenbeck Fits}
\description{
  Compares fits of \code{\link{ou_fit}} to the same data, each nested in the
  next (the one before is the next with some of its parameters held, by
  \code{fixed =}), by the likelihood-ratio test.
}
\usage{
\method{anova}{ou_fit}(object, \dots)
}
\arguments{
  \item{object}{a fit, the one that estimates fewest parameters.}
  \item{\dots}{further fits of the same data and noise, each estimating
    more parameters than the one before, in which it is nested.}
}
\details{
  For each fit after the first, the statistic is twice the log-likelihood
  it gains over the one before, \eqn{2 (l_1 - l_0)}{2 (l1 - l0)}, referred
  to the chi-square law with as many degrees of freedom as it estimates
  more parameters (\code{Pr(>Chisq)}, \code{pchisq(Chisq, df, lower.tail =
  FALSE)}). The law holds asymptotically, for held values inside the
  parameters' range. One held value on the edge is provided for: a
  measurement-error variance held at 0 (\code{ou_fit(error = 0)}) against a
  fit that estimates it. Each such variance is estimated at 0 about half
  the time, so with \eqn{k} of them the statistic follows the mixture of
  chi-squares of \eqn{d - k + j} degrees of freedom, \eqn{j} binomial with
  \eqn{k} trials of probability 1/2 (Self and Liang, 1987; a chi-square of
  0 degrees is 0), and the heading says so. With two or more such
  variances the binomial weights assume their estimates nearly independent
  of each other (their correlation in \code{vcov()} of the larger fit near
  0); where they are strongly correlated the true weights differ, and the
  p-value is an approximation, too small or too large.

  A fit without measurement error is the likelihood of each step given the
  row before; a fit with error, that of every observed row through the
  Kalman filter. To compare them, fit the first with \code{error = 0} and
  the other's \code{start}; fits from different start laws are refused.

  A fit \eqn{a} is nested in \eqn{b} when \eqn{b} estimates every parameter
  \eqn{a} estimates, and \eqn{a} holds every parameter \eqn{b} holds, at the
  same value. Fits of different data (other rows, values or times; compared
  by the number of steps and a fingerprint of the data), of different noise
  (to compare uncorrelated noise with correlated, fit shared noise with
  \eqn{Q} held diagonal), in another order, or not nested are refused with
  an error of class \code{"pathwick_error"} naming the argument.
}
\value{
  A data frame of class \code{c("anova", "data.frame")}, a row for each
  fit: \code{Df}, the parameters it estimates; \code{logLik}; \code{Df
  difference}, \code{Chisq} and \code{Pr(>Chisq)} against the fit before
  (\code{NA} in the first row). Its \code{"heading"} names the fits by
  their calls, as \code{print()} shows.
}
\seealso{
  \code{\link{ou_fit}} and its \code{fixed} argument; \code{\link[stats]{anova}}.
}
\examples{
mu <- c(level = 1, trend = -1)
A <- matrix(c(-1, 0, 0, -0.6), 2)
B <- matrix(c(0.5, 0.2, 0, 0.3), 2)
set.seed(1)
x <- ou_euler(mu, A, B, h = 0.1, nTimes = 3001, noise = "shared", method = "exact")
full <- ou_fit(x, noise = "shared")
diagonal <- ou_fit(x, noise = "shared", fixed = list(A = matrix(c(NA, 0, 0, NA), 2)))
known <- ou_fit(x, noise = "shared", fixed = list(mu = mu, A = matrix(c(NA, 0, 0, NA), 2)))
anova(known, diagonal, full)

# Is the noise correlated? Shared noise with Q held diagonal.
uncorrelated <- ou_fit(x, noise = "shared", fixed = list(Q = diag(NA_real_, 2)))
anova(uncorrelated, full)
}
