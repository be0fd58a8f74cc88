\name{ou_fit}
\alias{ou_fit}
\alias{print.ou_fit}
\alias{summary.ou_fit}
\alias{print.summary.ou_fit}
\alias{coef.ou_fit}
\alias{vcov.ou_fit}
\alias{logLik.ou_fit}
\alias{nobs.ou_fit}
\alias{simulate.ou_fit}
\title{Maximum-Likelihood Fit of an Ornstein-Uhlenbeck Process}
\description{
  Estimates the level \eqn{\mu}{mu}, the drift matrix \eqn{A} and the noise
  covariance per unit time \eqn{Q} of
  \eqn{dX = A (X - \mu) dt + \mathrm{noise}}{dX = A (X - mu) dt + noise}
  from one or many observed paths, by maximising the exact likelihood
  (\code{\link{ou_loglik}}). The fit is a model object with the usual
  methods, and \code{simulate()} hands it back to the simulator, on the
  data's times or as scenarios ahead of them; \code{\link{predict.ou_fit}}
  has the forecasts, residuals and diagnostic plots.
}
\usage{
ou_fit(x, noise = NULL, dt = NULL, h = NULL, horizon = NULL, t0 = NULL, grid = NULL,
       threads = NULL, fixed = NULL, time_unit = NULL, error = NULL, start = NULL)

\method{print}{ou_fit}(x, digits = max(3L, getOption("digits") - 3L), \dots)
\method{summary}{ou_fit}(object, \dots)
\method{coef}{ou_fit}(object, \dots)
\method{vcov}{ou_fit}(object, \dots)
\method{logLik}{ou_fit}(object, \dots)
\method{nobs}{ou_fit}(object, \dots)
\method{simulate}{ou_fit}(object, nsim = 1, seed = NULL, \dots, start = c("first", "last"),
         horizon = NULL, dt = NULL, path = 1, conditional = FALSE, at = NULL)
}
\arguments{
  \item{x}{for \code{ou_fit()}, the observations, as for
    \code{\link{ou_loglik}}: data that carry their times (a result of the
    simulators, a \code{ts} or \code{mts}, a \code{zoo} series, a data
    frame with one column of dates), or plain data with its times; many
    paths share the parameters. For \code{print()}, a fit.}
  \item{noise}{\code{"shared"}: \eqn{Q} a full covariance matrix, the model
    \eqn{dX = A (X - \mu) dt + B dW}{dX = A (X - mu) dt + B dW} with
    \eqn{Q = B B^T}{Q = B B^T}; \code{"per-component"}: \eqn{Q} diagonal, the
    components' noise uncorrelated. By default the noise the data record,
    else \code{"shared"}; \code{print()} says which was used and why.}
  \item{dt, h, horizon, t0, grid, threads}{the times of plain data, and the
    threads the likelihood may be summed on, as for \code{\link{ou_loglik}}.
    For \code{simulate(start = "last")}, \code{horizon} is the time to
    simulate ahead of the last observation and \code{dt} the step, by
    default the data's when they are equally spaced (\code{horizon} must be
    a whole number of steps).}
  \item{time_unit}{the unit in which dates (the data's, or \code{grid} and
    \code{t0} given as \code{Date} or \code{POSIXct}) are read as times,
    as for \code{\link{ou_loglik}}: \code{"days"} by default, or
    \code{"hours"}, \code{"minutes"}, \code{"seconds"}, \code{"weeks"},
    \code{"years"}. \eqn{A} and \eqn{Q} are per that unit, and the fit
    records it; the methods take times and steps (\code{predict()}'s
    \code{times}, \code{simulate()}'s \code{horizon} and \code{dt}) as
    numbers in it, and \code{predict()} takes dates too.}
  \item{fixed}{\code{NULL}, or a list of any of \code{mu} (a vector of
    \eqn{n}), \code{A} and \code{Q} (\eqn{n \times n}{n x n} matrices),
    as \code{\link[stats]{arima}(fixed =)} takes them: a number holds that
    entry at its value, \code{NA} leaves it to be estimated; an element left
    out is estimated wholly. Named entries are read by the data's component
    names. \eqn{Q} is held wholly (a symmetric positive definite matrix),
    not at all, or as a diagonal matrix: its off-diagonal entries 0 and each
    variance a positive number or \code{NA} (for per-component noise its
    off-diagonal entries are 0 already, and may only be given as 0 or
    \code{NA}). Other patterns of held covariances would not keep \eqn{Q}
    positive definite, and are refused. See Held entries.}
  \item{error}{\code{NULL} (no measurement error: the exact likelihood of
    the observations themselves); \code{"estimate"}, to estimate a
    measurement error of each component (uncorrelated, one variance a
    component) with the model; or the error's covariance, held at it, as
    \code{\link{ou_loglik}(error =)} takes it (a variance, \eqn{n}
    variances or a matrix). With \code{error} or \code{start} given the
    likelihood is the Kalman filter's, and \code{x} may hold \code{NA}. See
    Measurement error.}
  \item{start}{for \code{ou_fit()}, the law of each path's first state, as
    for \code{\link{ou_loglik}}: by default the stationary law of the fitted
    model where there is error (the first row where there is none). For
    \code{simulate()}, where it starts: \code{"first"}, the first
    observation of the first path, on its times; \code{"last"}, the last
    observation of path \code{path}, at its time.}
  \item{conditional}{for \code{simulate()}: \code{TRUE} draws the state at
    the fit's observation times (and \code{at}) from its law given the data,
    with the fitted parameters; see Paths given the data.}
  \item{at}{with \code{conditional = TRUE}, more times at which to draw the
    state (as \code{\link{ou_smooth}(at =)} takes them).}
  \item{object}{a fit.}
  \item{digits}{significant digits to print.}
  \item{nsim}{the number of paths to simulate.}
  \item{seed}{\code{NULL} to use the generator as it stands, or a seed for
    \code{\link{set.seed}}, as \code{\link[stats]{simulate}} methods take
    it: the generator is restored afterwards.}
  \item{path}{for \code{start = "last"}, which path's last observation the
    scenarios start from, for a fit to several paths.}
  \item{\dots}{for \code{print()}, passed to \code{print()};
    \code{simulate()} takes none, and refuses any, naming it (\code{x0}
    among them: the paths start from an observation), and takes its
    arguments after \code{\dots} by name only; the other methods take none,
    as their generics allow, and leave them unused.}
}
\section{Measurement error}{
  With \code{error = "estimate"} the observations are read as
  \eqn{y_i = X(t_i) + e_i}{y[i] = X(t[i]) + e[i]}, \eqn{e_i \sim N(0, R)}{e[i] ~ N(0, R)}
  with \eqn{R} diagonal, and \eqn{\mu}{mu}, \eqn{A}, \eqn{Q} and \eqn{R} are
  estimated together by maximising the Kalman filter's likelihood (the
  value \code{\link{ou_loglik}(error =)} gives), numerically, with the
  variances of \eqn{R} on the log scale, and the same Newton finish and
  observed information as without error. \code{coef()} adds
  \code{error[i]}, the variance of component \eqn{i}'s error, and
  \code{vcov()} its standard errors by the delta method; \code{fit$error}
  is \eqn{R}; \code{logLik()} counts its entries in \code{df}, and its
  \code{nobs} is the number of rows with anything observed. The search
  starts from a regression of the squared increments over one and two rows
  on their spans \eqn{s} and \eqn{s^2}, whose intercept is \eqn{2R}
  (\eqn{E[(y(t+s) - y(t))^2] = 2R + Qs + O(s^2)}), and from the increments
  as Euler steps with the error's share taken out. Where the data cannot
  tell error from noise (no error in the data, or observations so far apart
  that the two look alike), a warning of class \code{pathwick_warning}
  naming \code{error} says so: when a variance runs to the floor of the
  search (\eqn{10^{-8}}{1e-8} of the component's variance), where it is
  then held, with \code{NA} standard errors, or when its standard error is
  as large as itself. With \code{error} a value, \eqn{R} is held at it.

  A fit with error keeps its data: \code{\link{ou_smooth}(fit)} smooths
  them with the fitted model, \code{residuals()} are the filter's
  standardised innovations and \code{predict()} starts from the filtered
  state at the last observation (\code{\link{predict.ou_fit}}).
}
\section{Paths given the data}{
  \code{simulate(fit, nsim, seed, conditional = TRUE, at =)} draws the
  state at the fit's observation times and at \code{at} from its law given
  the data under the fitted model: the Kalman filter forward, then each
  path backwards from the last row, each state given the one after it
  (forward filtering, backward sampling). Without error the observed
  states are the observations, exactly, and the draws between them
  bridges. The normals come from R's generator on the main thread, in one
  call of \code{rnorm()} before the compiled sampler runs:
  \eqn{n \times}{n x} \code{nsim} for each row, row after row from the
  first, path after path within a row; so the paths are reproducible from \code{seed} (as \code{simulate()} reads it)
  and the same on any number of threads. The result is an array of times
  \eqn{\times}{x} components \eqn{\times}{x} paths with attributes
  \code{time}, \code{subject} and \code{observed} (\code{FALSE} at the
  times of \code{at}), and \code{seed}. Its mean at each time is the
  smoother's (\code{\link{ou_smooth}(fit)}).
}
\details{
  On equally spaced observations the steps follow the regression
  \eqn{x_i = c + M x_{i-1} + e_i}{x[i] = c + M x[i-1] + e[i]} with
  \eqn{M = e^{A\,dt}}{M = expm(A dt)}, \eqn{c = (I - M)\mu}{c = (I - M) mu}
  and a step covariance linear in \eqn{Q}. Its least squares give the
  closed form: \eqn{A = \log(M) / dt}{A = log(M) / dt} (the principal
  logarithm), \eqn{\mu}{mu} from \eqn{c}, and \eqn{Q} by inverting the step
  covariance; for shared noise this is the exact maximum of the likelihood,
  and for one component with either noise (its per-component noise is
  shared noise). Where it does not apply (per-component noise, whose
  \eqn{Q} is restricted; an \eqn{M} with a negative eigenvalue; a \eqn{Q}
  that comes out not positive definite; unequal intervals), the likelihood
  is maximised numerically (\code{\link[stats]{nlminb}}) from the closed form
  or from a regression of the increments, with \eqn{Q} parametrised by a
  triangular factor with a log diagonal (or log variances), so that it stays
  positive definite, and finished by Newton steps until one more step would
  gain less than \eqn{10^{-8}}{1e-8} in log-likelihood (the search stops at
  a relative change of \eqn{10^{-7}}{1e-7} and leaves the rest to them; the
  Hessian of central differences is found once and kept over the steps
  while their predicted gains fall fast). A maximum is judged by
  the gradient and the Hessian there, not by the optimiser's code.
  \code{print()} says which was used, and the unit of time \eqn{A} and
  \eqn{Q} are per: \code{"A (per day)"} for data whose times are dates
  read in days, \code{"A (per unit time)"} for times given as numbers
  (a time series' unit is that of its \code{start} and \code{frequency}:
  years, for monthly data of \code{frequency = 12}); \code{summary()}
  says it under the table.

  On a grid of step \eqn{dt}, \eqn{A} is identified only up to adding
  multiples of \eqn{2\pi i / dt}{2 pi i / dt} to its complex eigenvalues; the
  principal logarithm chooses oscillations slower than the grid's Nyquist
  frequency \eqn{\pi / dt}{pi / dt}.

  The standard errors come from the observed information, the Hessian of
  the exact log-likelihood at the estimates by central differences in the
  coordinates of the maximisation (where it is smooth even for strongly
  correlated noise), carried by the delta method to the parameters
  \code{coef()} names: \code{mu[i]}, \code{A[i,j]} column by
  column, and the free entries of \eqn{Q} (\code{Q[i,j]} for \eqn{i \ge j}{i >= j},
  or the diagonal for per-component noise). \code{\link[stats]{confint}()}
  gives the Wald intervals from them, and \code{\link[stats]{AIC}()} and
  \code{\link[stats]{BIC}()} work from \code{logLik()}, whose \code{nobs} is
  the number of steps (rows that follow another).

  \code{anova()} compares nested fits by their likelihood ratio
  (\code{\link{anova.ou_fit}}).

  \code{simulate()} makes \code{nsim} paths of the fitted model by the exact
  method, with \code{\link{ou_paths}} (on threads, reproducibly), from the
  first observation of the first path and on its times, with
  \code{B = t(chol(Q))} for shared noise and \code{B = diag(sqrt(diag(Q)))}
  for per-component noise. A path of the result can be fitted again: a
  parametric bootstrap. With \code{start = "last"} the paths are scenarios
  ahead of the data: they start at the last observation of path
  \code{path}, at its time, and run over \code{horizon} in steps of
  \code{dt}, by the same exact method; their law at each time is the one
  \code{predict()} gives. Arguments that a start has no use for
  (\code{horizon}, \code{dt} or \code{path} with \code{start = "first"})
  are refused, naming them. The seed is read as \code{stats}' own methods
  read it: \code{simulate(fit, nsim, seed = s)} gives the same paths
  whenever it is called, and leaves the generator as it was.

  \code{predict()} gives the law of the process at times after the last
  observation, with bands, as an \code{"ou_forecast"}; \code{residuals()}
  the standardised innovations and \code{plot()} their diagnostics: see
  \code{\link{predict.ou_fit}}.
}
\value{
  \code{ou_fit()}: an object of class \code{"ou_fit"}, a list that holds
  \item{mu, A, Q}{the estimates, a named vector and matrices, named as the
    data name their components, else \code{x1}, \code{x2}, \dots as the
    simulators' results label them;}
  \item{coefficients, vcov}{the estimated parameters as one named vector,
    and their covariance matrix;}
  \item{fixed}{the entries held, named as \code{coefficients} names
    parameters (empty when none is held);}
  \item{loglik, nobs}{the log-likelihood at the estimates and the number of
    steps;}
  \item{noise, method}{the noise fitted and how the maximum was found;}
  \item{time_unit}{the unit of the data's dates (\code{"days"}, \dots),
    or \code{NULL} for times given as numbers;}
  and what the methods need of the data: its times, first and last rows,
  and its observations (\code{residuals()} and the forecast's plots read
  them).

  \code{summary()}: the estimates with their standard errors and z values.
  \code{coef()}, \code{vcov()}, \code{logLik()}, \code{nobs()}: as for other
  models. \code{simulate()}: the paths, as \code{\link{ou_paths}} returns
  them, with the attribute \code{"seed"} as \code{stats} methods set it.
}
\section{Held entries}{
  With entries held (\code{fixed}), the likelihood is maximised
  numerically over the others, in the same coordinates as an unconstrained
  fit with the held values put in exactly, from the closed form or the
  regression of the increments with the held values in place; the closed
  form serves only a fit that holds nothing (\code{NA} throughout is
  nothing held). Shared noise with \eqn{Q} held diagonal is per-component
  noise's model, and its fit has the same maximum. \code{coef()} lists the
  estimated parameters only, \code{vcov()} is theirs, and
  \code{logLik()}'s \code{df} counts them, so that \code{AIC()} and
  \code{BIC()} charge only for what was estimated; the fit's \code{fixed}
  holds the held entries by the same names, and \code{print()} and
  \code{summary()} show them apart. A fit that holds every entry has no
  parameter to estimate: its log-likelihood is \code{\link{ou_loglik}}'s at
  the held values.
}
\section{Errors}{
  Data that cannot identify the model are refused with an error of class
  \code{"pathwick_error"} that says why, rather than answered with a guess:
  fewer than \eqn{2n + 1} steps; collinear observations (a constant
  component, or components that are exact combinations of others); an
  \eqn{M} with a negative eigenvalue, which no real \eqn{A} gives, when no
  maximum of the likelihood makes sense (the fit runs off towards ever
  faster decay); an \eqn{M} with an eigenvalue 1 (no level to return to); a
  likelihood that is not strictly concave at the best fit. The arguments are
  checked as for \code{\link{ou_loglik}}; a \code{fixed} that does not
  fit the data (a wrong shape, names that are not the data's components, a
  pattern of \eqn{Q} that is not taken) is refused naming \code{fixed}.
}
\seealso{
  \code{\link{ou_loglik}}; \code{\link{anova.ou_fit}}; \code{\link{predict.ou_fit}} for forecasts,
  residuals and diagnostic plots; \code{vignette("getting-started", package = "pathwick")},
  section Fitting.
}
\examples{
mu <- c(level = 1, trend = -1)
A <- matrix(c(-1, 0.4, -0.3, -0.6), 2)
B <- matrix(c(0.5, 0.2, 0, 0.3), 2)
set.seed(1)
x <- ou_euler(mu, A, B, h = 0.1, nTimes = 5001, noise = "shared", method = "exact")
fit <- ou_fit(x, noise = "shared")
fit
summary(fit)
confint(fit)
AIC(fit)

# Forecast from the last observation, and paths of the fitted model
predict(fit, times = time(x)[5001] + c(0.5, 2))$mean
more <- simulate(fit, nsim = 3, seed = 1)
dim(more)
ahead <- simulate(fit, nsim = 3, seed = 1, start = "last", horizon = 2)
time(ahead)[c(1, 21)]

# Plain data on unequally spaced times
# A held at a diagonal matrix, mu at a known level
diagonal <- ou_fit(x, noise = "shared", fixed = list(A = matrix(c(NA, 0, 0, NA), 2)))
coef(diagonal)
ou_fit(x, noise = "shared", fixed = list(mu = c(1, NA)))$fixed
anova(diagonal, fit)

kept <- sort(c(1, sample(2:5001, 400)))
y <- as.matrix(x)[kept, ]
ou_fit(y, grid = time(x)[kept])

# Data with their dates: A and Q per day
daily <- data.frame(day = as.Date("2020-01-01") + 0:999, as.matrix(x)[1:1000, ])
by_day <- ou_fit(daily)
by_day$A
predict(by_day, times = as.Date("2022-10-01"))$mean
}
