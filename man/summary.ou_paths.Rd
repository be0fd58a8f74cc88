\name{summary.ou_paths}
\alias{summary.ou_paths}
\title{Mean and Quantiles Across Paths at Each Time}
\description{
  Summarises many paths at each time and component: the mean, standard
  deviation and quantiles across the paths.
}
\usage{
\method{summary}{ou_paths}(object, probs = c(0.05, 0.25, 0.5, 0.75, 0.95), na.rm = FALSE,
        at = NULL, threads = NULL, \dots)
}
\arguments{
  \item{object}{paths from \code{\link{ou_paths}}, or a subset of them that
    still has times as rows (see \link{ou_path-class}).}
  \item{probs}{the probabilities of the quantiles, from 0 to 1.}
  \item{na.rm}{whether \code{NA} and \code{NaN} values are left out. If
    not, a time and component with any of them has \code{NA} for all its
    numbers.}
  \item{at}{\code{NULL} for every time of \code{object}, or the times at
    which to summarise: times that \code{object} holds, up to rounding
    (\code{at = 5} finds the row whose time differs from 5 in its last bits).}
  \item{threads}{the threads to compute on, as for \code{\link{ou_paths}}:
    by default the option \code{pathwick.threads}, or every core this
    process may use. The numbers are the same on any number.}
  \item{\dots}{none is taken: any other argument is refused, naming it.}
}
\details{
  The quantiles are those of \code{\link{quantile}} (its default, type 7),
  the standard deviation that of \code{\link{sd}}, each over the paths
  \code{object[i, j, ]} of time \eqn{i} and component \eqn{j}. They are
  computed in compiled code from the array as it is, without a copy of it,
  on \code{threads} threads, with the same numbers on any number of them:
  the order statistics by selection, not by sorting, the sums in long
  double as R's are. The numbers agree with those of \code{mean()},
  \code{sd()} and \code{quantile()} to a relative \eqn{10^{-12}} or better
  (the sums are added in another order). A single
  path (\code{object[, , p]}, class \code{"ou_path"}) has no paths to
  summarise across: \code{summary()} of it is that of a matrix, a summary of
  each component over time.
}
\value{
  A data frame with a row per time and component, the components one after
  the other, and the columns
  \item{time}{the time of the row, as \code{\link[=time.ou_paths]{time}(object)}.}
  \item{component}{a factor of the components' names, or \code{x1},
    \code{x2}, \dots if they have none; a name that comes twice, as in
    \code{summary(x[, c(1, 1), ])}, is made unique by
    \code{\link{make.unique}}, so that every component has a level of its
    own.}
  \item{mean, sd}{the mean and standard deviation across the paths.}
  \item{5\%, 25\%, \dots}{the quantiles, named as \code{\link{quantile}}
    names them.}
}
\section{Errors}{
  \code{probs} other than numbers from 0 to 1, an \code{na.rm} other than
  \code{TRUE} or \code{FALSE}, \code{at} other than times that
  \code{object} holds, \code{threads} other than a whole number from 1,
  and an argument \code{summary()} does not take are refused with an error of class
  \code{"pathwick_error"} that names the argument.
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
summary(paths, at = c(0.5, 1))                 # at two times
}
