\name{ou_stationary}
\alias{ou_stationary}
\alias{print.ou_stationary}
\title{The Stationary Law of a Stable Process}
\description{
  The stationary mean and covariance of
  \eqn{dX = A (X - \mu) dt + B dW}{dX = A (X - mu) dt + B dW} for a stable
  drift \code{A}: the normal law the process settles into from any start.
}
\usage{
ou_stationary(mu, A, B, noise = c("shared", "per-component"))

\method{print}{ou_stationary}(x, ...)
}
\arguments{
  \item{mu, A, B}{the model, as for \code{\link{ou_paths}}: the level
    vector, the drift matrix, every eigenvalue of which must have a
    negative real part, and the diffusion matrix.}
  \item{noise}{\code{"shared"} (the default), \eqn{Q = B B^T}{Q = B B^T}:
    the SDE as written; or \code{"per-component"},
    \eqn{Q = \mathrm{diag}(\mathrm{rowSums}(B^2))}{Q = diag(rowSums(B^2))},
    as for \code{\link{ou_moments}}.}
  \item{x}{a result of \code{ou_stationary()}.}
  \item{...}{goes to \code{print()} of the mean and the covariance.}
}
\details{
  The stationary mean is \code{mu}, and the covariance \eqn{S} is the
  solution of the Lyapunov equation \eqn{A S + S A^T + Q = 0}{A S + S A^T + Q = 0},
  the limit of the exact transition's covariance \eqn{C(t)} as \eqn{t}
  grows. It is computed as that limit, in the package's compiled code:
  \eqn{S = C(T)} for the first \eqn{T = 2^k}, \eqn{k \ge 0}, at which
  \eqn{C(2T) = C(T) + M C M^T}{C(2T) = C(T) + M C M^T} changes no bit of
  \eqn{C(T)}. So \eqn{S} is symmetric and positive semidefinite, the same
  bits under any BLAS, and what \code{\link{ou_moments}} gives over an
  interval of \eqn{T} or any longer power of two. Its residual in the
  Lyapunov equation is within about
  \eqn{\epsilon \|A\| \|S\|}{eps ||A|| ||S||}, what rounding \eqn{S} to
  doubles alone may leave, and its error is of the order of a direct solve's
  of the equation's linear system, for stiff, non-normal and nearly
  unstable \code{A} too.
}
\value{
  A list of class \code{"ou_stationary"}: \code{mean}, the vector
  \code{mu}, and \code{cov}, the \eqn{n \times n}{n x n} covariance, named
  as the components are (the names of \code{mu}, else \code{x1},
  \code{x2}, ...).
}
\section{Errors}{
  An \code{A} that is not stable (an eigenvalue with real part
  \eqn{\ge 0}{>= 0}, the largest of which the message gives), or whose law
  is beyond the range of doubles, is refused with an error of class
  \code{"pathwick_error"} whose field \code{argument} is \code{"A"}; what
  is not a model is refused naming its argument.
}
\seealso{
  \code{\link{ou_moments}}, the law at given times from a known state.
}
\examples{
mu <- c(1, -1)
A <- matrix(c(-1, 0.4, -0.3, -0.6), 2)
B <- matrix(c(0.5, 0.2, 0, 0.3), 2)
law <- ou_stationary(mu, A, B)
law
# The Lyapunov equation's residual
max(abs(A \%*\% law$cov + law$cov \%*\% t(A) + tcrossprod(B)))
# The moments from any start approach it
ou_moments(mu, A, B, x0 = c(5, 5), times = 50)$cov[, , 1] - law$cov
}
