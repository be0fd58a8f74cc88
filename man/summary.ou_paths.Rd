\name{summary.ou_paths}
\alias{summary.ou_paths}
\title{Mean and Quantiles Across Paths at Each Time}
\description{
  Summarises many paths at each time and component: the mean, standard
  deviation and quantiles across the paths.
}
\usage{
\method{summary}{ou_paths}(object, probs = c(0.05, 0.25, 0.5, 0.75, 0.95), na.rm = FALSE, \dots)
}
\arguments{
  \item{object}{paths from \code{\link{ou_paths}}, or a subset of them that
    still has times as rows (see \link{ou_path-class}).}
  \item{probs}{the probabilities of the quantiles, from 0 to 1.}
  \item{na.rm}{whether \code{NA} and \code{NaN} values are left out. If
    not, a time and component with any of them has \code{NA} for all its
    numbers.}
  \item{\dots}{unused.}
}
\details{
  The quantiles are those of \code{\link{quantile}} (its default, type 7),
  the standard deviation that of \code{\link{sd}}, each over the paths
  \code{object[i, j, ]} of time \eqn{i} and component \eqn{j}. A single
  path (\code{object[, , p]}, class \code{"ou_path"}) has no paths to
  summarise across: \code{summary()} of it is that of a matrix, a summary of
  each component over time.
}
\value{
  A data frame with a row per time and component, the components one after
  the other, and the columns
  \item{time}{the time of the row, as \code{\link[=time.ou_paths]{time}(object)}.}
  \item{component}{a factor of the components' names, or numbers if they
    have none.}
  \item{mean, sd}{the mean and standard deviation across the paths.}
  \item{5\%, 25\%, \dots}{the quantiles, named as \code{\link{quantile}}
    names them.}
}
\section{Errors}{
  \code{probs} other than numbers from 0 to 1 is refused with an error of
  class \code{"pathwick_error"}.
}
\seealso{
  \code{\link{plot.ou_paths}}, which draws these quantiles as bands.
}
\examples{
set.seed(1)
paths <- ou_paths(mu = c(a = 1, b = -1), A = -diag(2), B = diag(2), h = 0.1, nTimes = 101,
                  nPaths = 500, threads = 2)
s <- summary(paths)
head(s)
s[s$time == 1, ]                               # at time 1, both components
summary(paths, probs = c(0.025, 0.975))[101, ] # component a at time 1
}
