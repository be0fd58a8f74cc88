\name{ou_path-class}
\alias{ou_path-class}
\alias{ou_paths-class}
\alias{time.ou_path}
\alias{time.ou_paths}
\alias{[.ou_path}
\alias{[.ou_paths}
\alias{as.matrix.ou_path}
\alias{as.array.ou_paths}
\alias{t.ou_path}
\alias{diff.ou_path}
\alias{diff.ou_paths}
\alias{print.ou_path}
\alias{print.ou_paths}
\title{Paths with Their Time Axis}
\description{
  \code{\link{ou_euler}} returns its double matrix (times x components)
  with class \code{c("ou_path", "matrix", "array")}, and
  \code{\link{ou_paths}} its double array (times x components x paths) with
  class \code{c("ou_paths", "array")}; both carry the time of each row.
  Everything that works on a matrix or an array works on them: \code{[},
  \code{dim}, arithmetic, \code{apply}, \code{matplot} and the rest.
  \code{plot()} draws them against time (\code{\link{plot.ou_path}}) and
  \code{summary()} gives the mean and quantiles across paths at each time
  (\code{\link{summary.ou_paths}}).
}
\usage{
\method{time}{ou_path}(x, \dots)
\method{time}{ou_paths}(x, \dots)

\method{[}{ou_path}(x, i, j, \dots, drop = TRUE)
\method{[}{ou_paths}(x, i, j, k, \dots, drop = TRUE)

\method{as.matrix}{ou_path}(x, \dots)
\method{as.array}{ou_paths}(x, \dots)
\method{t}{ou_path}(x)
\method{diff}{ou_path}(x, \dots)
\method{diff}{ou_paths}(x, \dots)

\method{print}{ou_path}(x, n = 6, \dots)
\method{print}{ou_paths}(x, n = 6, \dots)
}
\arguments{
  \item{x}{a path or paths, as \code{\link{ou_euler}} or
    \code{\link{ou_paths}} return them.}
  \item{i, j, k}{indices of rows, components and paths, as for a matrix or
    an array.}
  \item{drop}{whether dimensions of extent 1 are dropped, as for a matrix or
    an array.}
  \item{n}{the number of rows to print.}
  \item{\dots}{further arguments: for \code{diff}, \code{lag} and
    \code{differences}; for \code{print}, those of \code{\link{print.default}},
    such as \code{digits}; otherwise unused.}
}
\details{
  Row \eqn{i} of a full path is at time \eqn{(i - 1) h^2}; a row kept with
  \code{times} is at the time of its row in the full path, \code{(times[k] -
  1) * h^2}. The axis is stored in two attributes: \code{"h"}, the step
  scale, and, when the rows are not rows 1, 2, \dots of the full path,
  \code{"rows"}, their row numbers in it. So a full path carries a single
  number beyond its values, not a vector of times as long as itself.

  Subsetting keeps the class and the times of the rows taken while the
  result is still times x components (x paths): \code{paths[, , p]} is path
  \code{p} as an \code{"ou_path"} (of a process of one component, a vector,
  as \code{drop} makes it; \code{paths[, , p, drop = FALSE]} keeps the
  array), \code{paths[rows, , ]} and
  \code{path[rows, ]} keep those rows' times, and \code{paths[1:10, , ]} is
  the same as the first ten rows asked for with \code{times = 1:10}. A
  subset whose rows are no longer times, such as \code{paths[k, , ]}
  (components x paths), \code{paths[, j, ]} (times x paths) or
  \code{path[, j]}, is the plain matrix or vector a plain array would give,
  and so are \code{t()} and \code{diff()}. Arithmetic keeps the class and
  the times, as it keeps a matrix's attributes.

  \code{as.matrix()} and \code{as.array()} give the plain double matrix or
  array, with only \code{dim} and the components' names, \code{dimnames}:
  the values bit for bit as the compiled code made them.
}
\value{
  \code{time}: the times of the rows, a double vector.

  \code{[}: a path, paths or the plain result, as described above.

  \code{as.matrix}, \code{as.array}, \code{t}, \code{diff}: plain double
  matrices, arrays or vectors.

  \code{print}: \code{x}, invisibly. It prints a line that describes
  \code{x} and the first \code{n} rows of its first path, labelled with
  their times, however long \code{x} is.
}
\seealso{
  \code{\link{plot.ou_path}}, \code{\link{summary.ou_paths}}
}
\examples{
set.seed(1)
path <- ou_euler(mu = c(a = 1, b = -1), A = -diag(2), B = diag(2), h = 0.1, nTimes = 1001)
path                     # a description and the first rows
head(time(path))         # 0, 0.01, 0.02, ...
path[101:103, ]          # rows 101 to 103, at times 1, 1.01 and 1.02
dim(path); colMeans(path)

set.seed(1)
paths <- ou_paths(c(a = 1, b = -1), -diag(2), diag(2), h = 0.1, nTimes = 1001, nPaths = 20,
                  times = c(1, 501, 1001), threads = 2)
time(paths)              # 0, 5 and 10
paths[, , 3]             # path 3
paths[3, , ]             # the values at time 10: components x paths, a plain matrix
str(as.array(paths))
}
