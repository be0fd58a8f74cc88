\name{ou_paths}
\alias{ou_paths}
\alias{ou_stream_seeds}
\title{Many Euler Paths, Reproducibly, Serially or on a Cluster}
\description{
  Simulates \code{nPaths} paths of the same process, each by one call of
  \code{\link{ou_euler}} on a random-number stream of its own, so that the
  result is the same whether the paths are made here or on a cluster of any
  size.
}
\usage{
ou_paths(mu, A, B, x0 = mu, h, nTimes, nPaths, cl = NULL, which = seq_len(nPaths))
ou_stream_seeds(nPaths)
}
\arguments{
  \item{mu, A, B, x0, h, nTimes}{the process and the path length, as for
    \code{\link{ou_euler}}.}
  \item{nPaths}{the number of paths, a whole number from 1 to
    \eqn{2^{31} - 1}.}
  \item{cl}{\code{NULL} to make the paths in this R process, or a cluster
    made by the \pkg{parallel} package (\code{\link[parallel]{makePSOCKcluster}},
    with host names for several machines, or
    \code{\link[parallel]{makeForkCluster}}), whose workers have
    \pkg{pathwick} installed.}
  \item{which}{the paths to make, numbers from 1 to \code{nPaths}: by
    default all. \code{which = p} makes path \code{p} alone, the same path
    as in the whole set.}
}
\details{
  The streams are derived from the caller's generator with R's
  \pkg{parallel} package: one uniform number is drawn with the caller's
  generator and seeds \code{set.seed()} under \code{"L'Ecuyer-CMRG"};
  stream 1 is \code{\link[parallel]{nextRNGStream}} of that state and stream
  \eqn{p + 1} is \code{nextRNGStream()} of stream \eqn{p}. Path \eqn{p} is
  \code{ou_euler()} with \code{.Random.seed} set to stream \eqn{p}; the
  normals are drawn with the caller's \code{normal.kind}.

  So the result depends only on the caller's generator state and the
  arguments, not on \code{cl}: serial, fork and socket clusters of any
  number of workers give identical arrays. Afterwards the caller's
  generator stands where that one uniform draw left it, on every backend,
  and its \code{RNGkind} is as it was. A refused call leaves it untouched.

  Paths are given to the workers one each at a time, so memory holds the
  result and one path per worker. The arguments are sent with every path.

  Speed: a path costs \eqn{n^2} draws a step and comes back from its worker
  as \eqn{8n} bytes a step, so the smaller \eqn{n}, the larger the share of
  the time spent sending paths back; each round of paths also waits for its
  slowest worker. When all the machines are little-endian, a cluster made
  with \code{makePSOCKcluster(..., useXDR = FALSE)} sends paths faster.
}
\value{
  \code{ou_paths}: a double array of \code{nTimes} x \eqn{n} x
  \code{length(which)}: slice \code{[, , p]} is path \code{which[p]}, with
  columns named after \code{mu} if it has names.

  \code{ou_stream_seeds}: a list of \code{nPaths} \code{.Random.seed}
  vectors, the streams \code{ou_paths()} would use after the same
  generator state; it advances the caller's generator as \code{ou_paths()}
  does.
}
\seealso{
  \code{\link{ou_euler}}, \code{\link[parallel]{nextRNGStream}}
}
\examples{
mu <- c(0, 1); A <- -diag(2); B <- 0.5 * diag(2)
set.seed(1)
paths <- ou_paths(mu, A, B, h = 0.1, nTimes = 200, nPaths = 8)
dim(paths)
apply(paths[200, , ], 1, mean)   # across paths, at the last time point

# Path 5 alone is path 5 of the set.
set.seed(1)
p5 <- ou_paths(mu, A, B, h = 0.1, nTimes = 200, nPaths = 8, which = 5)
identical(p5[, , 1], paths[, , 5])

# The same array on a cluster of two workers.
\donttest{
cl <- parallel::makePSOCKcluster(2)
set.seed(1)
on_cluster <- ou_paths(mu, A, B, h = 0.1, nTimes = 200, nPaths = 8, cl = cl)
parallel::stopCluster(cl)
identical(on_cluster, paths)
}
}
