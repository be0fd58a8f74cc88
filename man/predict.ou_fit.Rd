\name{predict.ou_fit}
\alias{predict.ou_fit}
\alias{residuals.ou_fit}
\alias{plot.ou_fit}
\alias{ou_forecast}
\alias{print.ou_forecast}
\alias{as.data.frame.ou_forecast}
\alias{plot.ou_forecast}
\alias{autoplot.ou_forecast}
\title{Forecasts, Residuals and Diagnostic Plots of a Fit}
\description{
  \code{predict()} gives the law of a fitted Ornstein-Uhlenbeck process at
  times after its last observation, with bands; \code{residuals()} the
  standardised one-step innovations of the data, independent standard
  normals under the fitted model; \code{plot()} of a fit draws the
  diagnostics of them, and \code{plot()} or \code{autoplot()} of a forecast
  its fan after the data. For scenarios (paths) ahead of the data, see
  \code{simulate(fit, start = "last")} in \code{\link{ou_fit}}.
}
\usage{
\method{predict}{ou_fit}(object, times, path = 1, level = 0.95, \dots)

\method{residuals}{ou_fit}(object, \dots)

\method{plot}{ou_fit}(x, components = seq_along(x$mu), lag.max = NULL, col = NULL, \dots)

\method{print}{ou_forecast}(x, digits = max(3L, getOption("digits") - 3L), \dots)

\method{as.data.frame}{ou_forecast}(x, row.names = NULL, optional = FALSE, \dots)

\method{plot}{ou_forecast}(x, col = NULL, xlab = "time", ylab = "state",
     legend = if (ncol(x$mean) > 1) "top", ylim = NULL, \dots)

\method{autoplot}{ou_forecast}(object, col = NULL, \dots)
}
\arguments{
  \item{object}{a fit from \code{\link{ou_fit}}; for \code{autoplot()}, a
    forecast.}
  \item{x}{a fit for \code{plot.ou_fit()}; a forecast, the result of
    \code{predict()}, for the other methods.}
  \item{times}{times at or after the last observation of the path, in the
    data's time units, in any order (for a fit of dates, numbers in its
    \code{time_unit}, or dates, read in it); a time that is the last observation's
    up to rounding (as \code{\link{ou_euler}} compares times) is that
    time.}
  \item{path}{which path's last observation to predict from, for a fit to
    several paths.}
  \item{level}{the probability of each band, between 0 and 1.}
  \item{components}{the components to draw, by number or name; each has a
    row of three panels.}
  \item{lag.max}{the largest lag of the autocorrelation, in steps; by
    default \eqn{10 \log_{10} N}{10 log10(N)} for \eqn{N} innovations, as
    for \code{\link[stats]{acf}}.}
  \item{col}{the components' colours, recycled; by default the colours
    \code{\link{plot.ou_path}} gives them.}
  \item{digits}{significant digits to print.}
  \item{row.names}{\code{NULL}, or a name for each row of the data frame.}
  \item{optional}{taken for the generic; unused.}
  \item{xlab, ylab, legend, ylim}{as for \code{\link{plot.ou_path}}.}
  \item{\dots}{for \code{plot()} of a forecast, graphical parameters
    passed to \code{\link{plot.default}}; for \code{print()}, passed to
    \code{print()}. The other methods take none, and refuse any, naming
    it.}
}
\details{
  Given the last observation \eqn{x} of path \code{path} at time
  \eqn{t_0}{t0}, the process at \eqn{t_0 + \tau}{t0 + tau} is normal with mean
  \eqn{\mu + e^{A\tau}(x - \mu)}{mu + expm(A tau) (x - mu)} and the
  covariance \eqn{C(\tau)}{C(tau)} the noise builds up over \eqn{\tau}{tau},
  computed by the exact transition the likelihood uses. Each component's
  band is its mean plus and minus \code{qnorm((1 + level) / 2)} standard
  deviations: pointwise bands, one component at a time.

  For a fit with measurement error (\code{\link{ou_fit}(error =)}) the
  state at the last observation is not \eqn{x} but the Kalman filter's
  law given the data up to it, mean \eqn{m} and covariance \eqn{P}: the
  forecast's mean is \eqn{\mu + e^{A\tau}(m - \mu)}{mu + expm(A tau) (m - mu)}
  and its covariance
  \eqn{C(\tau) + e^{A\tau} P e^{A^T\tau}}{C(tau) + expm(A tau) P expm(A tau)^T}.

  \code{residuals()}: over an interval \eqn{\delta}{delta} between
  observations, the step is
  \eqn{x_i = x_{i-1} + D (x_{i-1} - \mu) + e_i}{x[i] = x[i-1] + D (x[i-1] - mu) + e[i]}
  with \eqn{D = e^{A\delta} - I}{D = expm(A delta) - I} and
  \eqn{e_i \sim N(0, C)}{e[i] ~ N(0, C)}. The residual of row \eqn{i} is
  \eqn{L^{-1} e_i}{L^-1 e[i]} with \eqn{L} the lower Cholesky factor of
  \eqn{C} (\code{t(chol(C))}): under the fitted model the residuals are
  independent \eqn{N(0, I)}{N(0, I)}, and they are the terms of the
  likelihood the fit maximised. A path's first row has none.

  For a fit with measurement error, \code{residuals()} are the filter's
  standardised innovations: for each row, its observed entries \eqn{o} less
  their prediction from the rows before,
  \eqn{L^{-1}(y_o - m_o)}{L^-1 (y[o] - m[o])} with \eqn{L} the lower
  Cholesky factor of \eqn{P_{oo} + R_{oo}}{P[o, o] + R[o, o]} (the
  prediction's covariance and the error's), \code{NA} where nothing was
  observed; a path's first row has one too, from the start law.

  \code{plot()} of a fit draws, for each component, the residuals against
  time with the band \eqn{\pm 1.96}{+-1.96} that holds 95\% of standard
  normals; their autocorrelation at lags 1 to \code{lag.max} (in steps,
  from the pairs within one path), with the band
  \eqn{\pm 1.96 / \sqrt{N}}{+-1.96 / sqrt(N)} of independent innovations; and
  their normal QQ plot against the line \eqn{y = x}. The layout
  (\code{par(mfrow)}) is restored afterwards.

  \code{plot()} of a forecast draws the last part of the path (the
  observations within twice the forecast's span before its last one, and
  at least the last 20), then each component's band and mean (dashed) in the
  component's colour, and a dotted line at the last observation;
  \code{autoplot()} makes the same picture with ggplot2, when ggplot2 is
  installed.
}
\value{
  \code{predict()}: an object of class \code{"ou_forecast"}, a list that
  holds
  \item{time}{the times;}
  \item{mean, sd, lower, upper}{matrices of times x components: the means,
    standard deviations and the bands' ends;}
  \item{cov}{the covariance matrices, components x components x times;}
  \item{level, path, origin}{the bands' probability, the path and the time
    of its last observation;}
  \item{history}{the path's last part, for the plots: \code{time} and
    \code{values} (rows x components);}
  \item{times}{the times again, under the name the list of pathwick 0.3.0
    gave them, so that code reading \code{$times}, \code{$mean} and
    \code{$cov} still works.}
  \code{as.data.frame()}: one row for each time and component, the times
  first: \code{time}, \code{component} (a factor), \code{mean}, \code{sd},
  \code{lower}, \code{upper}.

  \code{residuals()}: a matrix with a row for each observation, all paths'
  rows one path after the other as the fit read them, and a column for each
  component, \code{NA} in each path's first row; its attributes
  \code{"time"} and \code{"path"} give each row's time and path.

  \code{plot()}: \code{NULL}, invisibly. \code{autoplot()}: a ggplot.
}
\section{Errors}{
  Refusals are errors of class \code{"pathwick_error"} naming the argument:
  times before the last observation, a \code{level} that is not a
  probability, components the fit does not have, and arguments a method
  does not take. \code{residuals()} and \code{plot()} of a fit need the data
  the fit keeps, which a fit made before pathwick 0.4.0 did not: such a fit
  is refused naming \code{object}; fit the data again.
}
\seealso{
  \code{\link{ou_fit}}, whose \code{simulate(start = "last")} gives paths
  ahead of the data; \code{vignette("getting-started", package = "pathwick")},
  section Forecasts and residuals.
}
\examples{
mu <- c(level = 1, trend = -1)
A <- matrix(c(-1, 0.4, -0.3, -0.6), 2)
B <- matrix(c(0.5, 0.2, 0, 0.3), 2)
set.seed(1)
x <- ou_euler(mu, A, B, h = 0.1, nTimes = 2001, noise = "shared", method = "exact")
fit <- ou_fit(x, noise = "shared")

# The law over the next 3 time units, with 90\% bands
end <- time(x)[2001]
ahead <- predict(fit, times = end + seq(0, 3, by = 0.25), level = 0.9)
head(as.data.frame(ahead))
plot(ahead)

# Standardised innovations: near independent N(0, 1) for a model that fits
z <- residuals(fit)
colMeans(z, na.rm = TRUE)
plot(fit)

# Scenarios ahead of the last observation, which the forecast describes
paths <- simulate(fit, nsim = 200, seed = 1, start = "last", horizon = 3)
rbind(simulated = rowMeans(paths[dim(paths)[1], , ]), predicted = ahead$mean[13, ])
}
