\name{pathwick-package}
\alias{pathwick-package}
\alias{pathwick}
\docType{package}
\title{Reproducible Euler Paths of Ornstein-Uhlenbeck Processes}
\description{
  \pkg{pathwick} simulates sample paths of an n-dimensional
  Ornstein-Uhlenbeck-type process by the Euler scheme, or by its exact
  Gaussian transition, in compiled code. The
  noise comes from R's own normal generator, so every path is reproducible
  from \code{\link{set.seed}}. \code{\link{ou_euler}} simulates one path,
  \code{\link{ou_paths}} many, on threads or on a cluster, each on a
  random-number stream of its own. Their results know the time of each row:
  \code{plot()} draws them against time and \code{summary()} gives the mean
  and quantiles across paths (\link{ou_path-class}), and
  \code{vignette("getting-started", package = "pathwick")} shows both.
}
\section{The model}{
  For a level vector \eqn{\mu} of length \eqn{n}, a drift matrix \eqn{A}, a
  diffusion matrix \eqn{B}, a step scale \eqn{h} and a start \eqn{x_0}, row
  1 of a path is \eqn{x_0} and every later row \eqn{i} follows from the row
  before it:
  \deqn{x_{i,j} = x_{i-1,j} + h^2 \sum_k A_{jk} (x_{i-1,k} - \mu_k) + h \sum_k B_{jk} z^{(i,j)}_k,}{x[i, j] = x[i-1, j] + h^2 sum_k A[j, k] (x[i-1, k] - mu[k]) + h sum_k B[j, k] z(i, j)[k],}
  for each component \eqn{j}. The drift is scaled by \eqn{h^2} and the noise
  by \eqn{h}: \eqn{h} is the square root of the time step, so a path of
  \code{nTimes} rows spans the time \eqn{(nTimes - 1) h^2}. The process is
  pulled towards \eqn{\mu} when the eigenvalues of \eqn{A} have negative real
  parts.

  Each component of each step has a noise vector \eqn{z^{(i,j)}} of
  \eqn{n} standard normals of its own: a step draws \eqn{n^2} normals, not
  \eqn{n}. This is the scheme the package defines, fixed so that a path is
  the same in every release. It has a consequence worth knowing: the noise
  terms of different components come from different draws, so they are
  uncorrelated whatever \eqn{B} is, and component \eqn{j}'s noise has
  variance \eqn{h^2 \sum_k B_{jk}^2}{h^2 sum(B[j, ]^2)}. \eqn{B} sets how
  much noise each component gets, not how the noise of components is
  correlated. Two other schemes are on offer: Euler with one noise vector a
  step shared by the components (\code{noise = "shared"}), whose noise has
  covariance \eqn{h^2 B B^T}{h^2 B B^T}, and the exact transition of the
  process over a step (\code{method = "exact"}); the Schemes section of
  \code{\link{ou_euler}} says when to use which.

  All arithmetic is in IEEE double precision with every operation rounded
  (no fused multiply-add on any platform), the sums running over \eqn{k} in
  increasing order, so that every value of a path that is not \code{NaN} is
  bit for bit the same on every machine and compiler. Where a value is
  \code{NaN} (from \code{NA}, \code{NaN} or infinite input), whether it
  shows as \code{NA} or \code{NaN} may differ between compilers, as it may
  in R's own arithmetic (see \code{\link{NA}}): which of two \code{NaN}
  operands a product passes on depends on their order, which compilers may
  swap.
}
\section{Reproducibility}{
  The draws are made with R's \code{norm_rand()}, that is with the uniform
  and normal generators chosen by \code{\link{RNGkind}}, in a fixed order:
  time point by time point, within a time point component by component,
  within a component the \eqn{n} entries of its noise vector. A path of
  \code{nTimes} rows draws \eqn{(nTimes - 1) n^2} normals, exactly those
  \code{rnorm((nTimes - 1) * n^2)} would draw, and leaves the generator where
  those draws leave it; with the other schemes, \eqn{(nTimes - 1) n}, a
  vector of \eqn{n} a time point. So \code{set.seed(s)} before a call gives the same
  path every time, and a script's later random numbers do not depend on
  whether it simulated with \pkg{pathwick} or with a plain-R loop of the
  same recursion.
}
\section{Limits}{
  \code{mu}, \code{A}, \code{B}, \code{x0}, \code{h} and \code{nTimes} may be
  logical, integer, double, complex or raw; they are used as doubles.
  \code{A} and \code{B} must be matrices of at least \eqn{n \times n}{n x n}
  (only that leading block is used), \code{x0} must have at least \eqn{n}
  elements and \code{nTimes}, truncated towards zero, must be from 1 to
  \eqn{2^{31} - 1}, with \code{nTimes * n} at most \eqn{2^{31} - 1}. Input
  outside these limits is refused with an error of class
  \code{"pathwick_error"} that names the argument, before anything is
  allocated or drawn; a refused call leaves the generator as it was.

  A long simulation can be interrupted (Ctrl-C, or Esc in the GUIs): the
  engine checks by the work done, draws and arithmetic alike, every few
  milliseconds at any dimension, releases everything it holds, and leaves
  the generator where the draws made so far have moved it.
}
\seealso{
  \code{\link{ou_euler}}, \code{\link{ou_paths}}
}
\examples{
# A 2-dimensional process pulled towards (1, -1).
set.seed(42)
path <- ou_euler(mu = c(1, -1), A = -diag(2), B = 0.5 * diag(2),
                 x0 = c(0, 0), h = 0.1, nTimes = 500)
dim(path)
colMeans(path[-(1:100), ])

# The generator advances by (nTimes - 1) * n^2 draws.
set.seed(1); p <- ou_euler(0, matrix(-1), matrix(1), h = 0.1, nTimes = 11)
after_path <- .Random.seed
set.seed(1); invisible(rnorm(10))
identical(after_path, .Random.seed)
}
\keyword{package}
