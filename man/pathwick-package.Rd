\name{pathwick-package}
\alias{pathwick-package}
\alias{pathwick}
\alias{cOUEuler}
\docType{package}
\title{Simulate and Fit Multivariate Ornstein-Uhlenbeck Processes}
\description{
  \pkg{pathwick} simulates sample paths of the \eqn{n}-dimensional
  Ornstein-Uhlenbeck process
  \deqn{dX = A (X - \mu)\,dt + B\,dW}{dX = A (X - mu) dt + B dW}
  in compiled code, by Euler schemes or by its exact Gaussian transition,
  and fits it to observed paths by exact maximum likelihood. The noise comes
  from R's own normal generator, so every path is reproducible from
  \code{\link{set.seed}}.

  \code{\link{ou_path}} simulates one path, \code{\link{ou_paths}} many,
  on threads, on a cluster or on a future plan, each on a random-number
  stream of its own; both simulate the model as written, by its exact
  transition, when time is given in the model's units. \code{\link{ou_euler}}
  makes one path by the Euler step, drawing straight from R's generator. \code{\link{ou_loglik}} gives the exact log-likelihood
  of observed paths, and \code{\link{ou_fit}} the maximum-likelihood
  estimates with their standard errors, \code{predict()} and
  \code{simulate()}. Results know the time of each row: \code{plot()},
  \code{summary()} and \code{as.data.frame()} (\link{ou_path-class}).
  \code{vignette("getting-started", package = "pathwick")} shows them at
  work, and \code{vignette("performance", package = "pathwick")} what they
  cost.
}
\section{The model}{
  \eqn{\mu}{mu} (length \eqn{n}) is the level the process is pulled
  towards, \eqn{A} (\eqn{n \times n}{n x n}) the drift matrix, whose
  eigenvalues have negative real parts for a process that settles, and
  \eqn{B} (\eqn{n \times n}{n x n}) the diffusion matrix: the noise has
  covariance \eqn{B B^T}{B B^T} a unit of time. A path starts at
  \eqn{x_0}{x0} (by default \eqn{\mu}{mu}).

  Time is in the model's units, the \eqn{t} of \eqn{dt}. Row 1 of a path
  is at \code{t0} (0 by default); the rows that follow are at a step
  \code{dt}, given with a \code{horizon} (\code{dt = 0.01, horizon = 10}:
  1001 times from 0 to 10) or a number of times \code{nTimes}, or a
  \code{horizon} with \code{nTimes}; or at the times of a \code{grid},
  equally spaced or, for the exact method, not. \code{at =} keeps only the
  rows at the times asked for, \code{rows =} by their numbers. \code{h},
  the package's original unit, is the square root of the step (\code{h =
  0.1} is \code{dt = 0.01}): calls written with \code{h} keep the core's
  scheme (below) and give the numbers they always gave.
}
\section{Which scheme}{
  A call in the model's units (\code{dt}, \code{horizon}, \code{grid})
  that chooses neither \code{noise} nor \code{method} simulates
  \eqn{dX = A (X - \mu) dt + B dW}{dX = A (X - mu) dt + B dW} as written:
  \code{ou_path()} and \code{ou_paths()} by the exact transition,
  \code{ou_euler()} by the Euler step, both with shared noise. A call in
  \code{h} gets the core's per-component Euler scheme, as in every release.
  \code{print()} of a result names its scheme.
  \describe{
    \item{\code{noise = "shared", method = "exact"}}{The model as written,
      with no discretisation error: each row is an exact sample of the
      process at its time, for any step, coarse or irregular, and for stiff
      or unstable \eqn{A}. The default of \code{ou_path()} and
      \code{ou_paths()} in the model's units.}
    \item{\code{noise = "shared", method = "euler"}}{The usual
      Euler-Maruyama step of the model, one vector of \eqn{n} normals a
      step, on a fine grid: its moments are off by a relative error of order
      \eqn{dt \|A\|}{dt ||A||}. The default of \code{ou_euler()} in the
      model's units.}
    \item{\code{noise = "per-component", method = "euler"}}{The core's
      scheme, the package's reference, unchanged from release to release
      and the default of calls in \code{h}: each component draws a noise
      vector of its own, \eqn{n^2} normals a step, so the components' noise
      is uncorrelated whatever \eqn{B} is, and \eqn{B} sets only each
      component's variance, \eqn{dt \sum_k B_{jk}^2}{dt sum(B[j, ]^2)}.
      Give it to reproduce the numbers that calls in \code{dt},
      \code{horizon} or \code{grid} gave before 0.4.0.}
  }
  The Schemes section of \code{\link{ou_euler}} gives each step and how
  the exact transition is computed.
}
\section{What the user can rely on}{
  \describe{
    \item{The same seed, the same numbers.}{\code{ou_euler()} draws with
      R's normal generator, the kinds \code{\link{RNGkind}} chose, in a
      fixed order: time point by time point and, with per-component noise,
      component by component, \eqn{n} normals each; with shared noise and
      the exact method, \eqn{n} a time point in component order. A path
      draws the normals of its steps up to the last row kept, exactly those
      \code{rnorm()} of that count would draw, and leaves the generator
      where those draws leave it.}
    \item{Many paths move the caller's generator by one uniform.}{
      \code{ou_paths()} draws one uniform with the caller's generator,
      whatever the number of paths, threads or workers; it seeds the
      L'Ecuyer-CMRG streams, and path \eqn{p} is drawn from stream
      \eqn{p} with the caller's normal kind. The array is the same bit for
      bit on one thread or many, on a cluster or a future plan, and
      \code{which = p} makes path \eqn{p} alone. \code{ou_path()} is path 1
      of \code{ou_paths()} from the same generator state, and moves it by
      the same one uniform.}
    \item{A refused call moves nothing.}{Every argument is checked before
      anything is allocated or drawn; what is refused raises an error of
      class \code{"pathwick_error"} whose element \code{argument} names the
      argument, and the generator stays as it was. Warnings have class
      \code{"pathwick_warning"}.}
    \item{Bit for bit on every platform.}{The Euler schemes round every
      operation (no fused multiply-add), the sums running over \eqn{k} in
      increasing order, so every value that is not \code{NaN} is the same on
      every machine and compiler; \code{NA} and \code{NaN} may trade places,
      as in R's own arithmetic (see \code{\link{NA}}). The exact method is
      reproducible on one installation, and agrees to rounding error across
      others (see \code{\link{ou_euler}}).}
    \item{Results are plain arrays.}{A path is a double matrix, times x
      components (named after \code{mu}), and many paths a times x
      components x paths array, which also carry their model, scheme and
      time axis: \code{time(x)} gives the time of each row, and
      \code{as.matrix()} and \code{as.array()} the bare values. Everything
      else treats them as the matrix or array they are.}
    \item{Interrupts.}{A long call stops within a fraction of a second of
      Ctrl-C (or Esc in the GUIs), releasing what it holds; an interrupted
      \code{ou_euler()} leaves the generator where the draws made so far
      have moved it, an interrupted \code{ou_paths()} where its one uniform
      did.}
  }
}
\section{The compiled core, cOUEuler}{
  \code{.Call(pathwick:::cOUEuler, mu, A, B, x0, h, nTimes)} is the entry
  point the package was built around, kept as it always was: per-component
  Euler in the step scale \code{h}, on R's generator. \code{ou_euler(mu, A,
  B, x0, h = h, nTimes = nTimes)} gives the same numbers for every model it
  accepts, with its own checks and the time axis attached; the entry point
  keeps rules of its own.

  \emph{Arguments.} \code{mu}, \code{A}, \code{B}, \code{x0}, \code{h} and
  \code{nTimes} may be logical, integer, double, complex or raw vectors;
  only the elements a path uses are read, as doubles (\code{NA} stays
  \code{NA}; a complex number gives its real part, or \code{NA} if either
  part is \code{NaN}). With \eqn{n} the length of \code{mu}, \code{A} and
  \code{B} must be matrices of at least \eqn{n \times n}{n x n}, of which
  the leading \eqn{n \times n}{n x n} block is used; \code{x0} must have at
  least \eqn{n} elements, of which the first \eqn{n} are used; of \code{h}
  and \code{nTimes} the first element is used, \code{nTimes} truncated
  towards zero. Values are not checked: \code{NA}, \code{NaN}, infinite,
  zero or negative entries, \code{h} included, go into the arithmetic as
  they are.

  \emph{The recursion.} Row 1 is \code{x0[1:n]}, and for rows \eqn{i = 2,
  \dots, nTimes}{i = 2, ..., nTimes} and each component \eqn{j},
  \deqn{x_{i,j} = \Big(h^2 \sum_k (x_{i-1,k} - \mu_k) A_{jk} + x_{i-1,j}\Big) + h \sum_k B_{jk} z^{(i,j)}_k,}{x[i, j] = (h^2 * sum_k (x[i-1, k] - mu[k]) * A[j, k] + x[i-1, j]) + h * sum_k B[j, k] * z(i, j)[k],}
  each sum over \eqn{k = 1, \dots, n}{k = 1, ..., n} in increasing order
  from 0, every product rounded, \eqn{h^2} computed once as \code{h * h}.
  The noise vector \eqn{z^{(i,j)}}{z(i, j)} of component \eqn{j} at time point
  \eqn{i} is \eqn{n} normals from R's \code{norm_rand()}, all drawn before
  that component's arithmetic, time point by time point and component by
  component: a path draws \eqn{(nTimes - 1) n^2} normals, the draws of
  \code{rnorm((nTimes - 1) * n^2)}, and leaves the generator there.

  \emph{The result.} A double matrix of \code{nTimes} rows and \eqn{n}
  columns, with no other attribute.

  \emph{Refusals}, in this order, each a \code{"pathwick_error"} whose
  element \code{argument} names the argument, raised before anything is
  allocated or drawn:
  \enumerate{
    \item \code{mu}, then \code{A}, then \code{B}, not of one of the
      types above: \code{"not compatible with requested type"};
      \code{A} or \code{B} of such a type but not a matrix (a \code{dim} of
      length 2), checked right after its type: \code{"not a matrix"}.
      These two texts are fixed, with no argument's name in them.
    \item \code{A}, then \code{B}: a \code{dim} with a negative entry or
      claiming more elements than the matrix holds, \code{"'A' has a dim
      attribute that does not fit its length (4)"}; fewer than \eqn{n}
      rows or columns, \code{"'A' must be at least 2 x 2 (the length of
      'mu')"}.
    \item \code{x0}: \code{"'x0' must be a numeric vector"}, \code{"'x0'
      must be at least as long as 'mu' (2)"}.
    \item \code{h} of none of the types above or of length 0: \code{"'h'
      must be a number"}.
    \item \code{nTimes} of none of the types, of length 0, or whose first
      element, truncated, is not from 1 to 2147483647 (\code{NA} and
      \code{NaN} included): \code{"'nTimes' must be a number from 1 to
      2147483647"}; \code{nTimes * n} above 2147483647: \code{"'nTimes' *
      length(mu) must not exceed 2147483647"}.
  }
  Imaginary parts dropped in the conversion are reported by one warning of
  class \code{"pathwick_warning"}, once every check has passed and before
  anything is drawn, naming the arguments: \code{"'mu', 'A': imaginary
  parts discarded in coercion"}. An interrupt leaves the generator where
  the draws made so far have moved it.
}
\seealso{
  \code{\link{ou_path}}, \code{\link{ou_euler}}, \code{\link{ou_paths}}, \code{\link{ou_fit}},
  \code{\link{ou_loglik}}, \link{ou_path-class}
}
\examples{
# dX = A (X - mu) dt + B dW, exactly, at times 0, 0.01, ..., 10.
mu <- c(level = 1, trend = -1)
A <- matrix(c(-1, 0.5, 0, -2), 2, byrow = TRUE)
B <- matrix(c(0.8, 0, 0.3, 0.6), 2, byrow = TRUE)
set.seed(42)
path <- ou_path(mu, A, B, dt = 0.01, horizon = 10)
path   # "exact transition, shared noise"
path[1:3, ]
range(time(path))

# An Euler path draws exactly the normals rnorm() would: n a step with
# shared noise, the default of ou_euler() in dt.
set.seed(1); p <- ou_euler(mu, A, B, dt = 0.01, nTimes = 11)
after_path <- .Random.seed
set.seed(1); invisible(rnorm(10 * 2))
identical(after_path, .Random.seed)

# Many paths move the caller's generator by one uniform.
set.seed(1)
many <- ou_paths(mu, A, B, dt = 0.01, nTimes = 11, nPaths = 50, threads = 2)
after_paths <- .Random.seed
set.seed(1); invisible(runif(1))
identical(after_paths, .Random.seed)

# The compiled core: per-component Euler in h, the same numbers as ou_euler().
set.seed(1); core <- .Call(pathwick:::cOUEuler, c(1, -1), -diag(2), diag(2), c(0, 0), 0.1, 5)
set.seed(1); same <- ou_euler(c(1, -1), -diag(2), diag(2), c(0, 0), h = 0.1, nTimes = 5)
identical(core, as.matrix(same))
e <- tryCatch(.Call(pathwick:::cOUEuler, 0, 1, 1, 0, 0.1, 5), error = identity)
c(class(e)[1], e$argument, conditionMessage(e))
}
\keyword{package}
