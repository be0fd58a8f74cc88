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
  \code{\link{ou_path}} and \code{\link{ou_euler}} return their double matrix (times x components)
  with class \code{c("ou_path", "matrix", "array")}, and
  \code{\link{ou_paths}} its double array (times x components x paths) with
  class \code{c("ou_paths", "array")}; both record the model, the scheme
  and the time of each row. Everything that works on a matrix or an array
  works on them: \code{[}, \code{dim}, arithmetic, \code{apply},
  \code{matplot} and the rest. \code{plot()} draws them against time
  (\code{\link{plot.ou_path}}), \code{summary()} gives the mean and
  quantiles across paths at each time (\code{\link{summary.ou_paths}}), and
  \code{as.data.frame()}, \code{as.ts()} and ggplot2's \code{fortify()}
  take them into other tools (\code{\link{as.data.frame.ou_paths}}).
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
    such as \code{digits}; for \code{[}, further indices, which a matrix or
    an array of three dimensions refuses. \code{time}, \code{as.matrix}
    and \code{as.array} take none, and refuse any with an error of class
    \code{"pathwick_error"} that names it (\code{"..."} for unnamed ones).}
}
\details{
  A result has one attribute beside \code{dim}, \code{dimnames} and
  \code{class}: \code{"model"}, a list of the model's \code{mu}, \code{A},
  \code{B} and \code{x0}, the scheme (\code{noise}, \code{method}) and the
  time axis of the rows it holds. A result of every simulated row, or of
  the first rows of equal steps, has the simulated axis: \code{t0}, the time of the first
  row; \code{dt}, the step (\eqn{h^2} when the step was given as \code{h};
  \code{NA} on an irregular grid); \code{grid}, the simulated times when a
  grid was given, else \code{NULL}. Row \eqn{k} is at \code{grid[k]}, or at
  \code{t0 + (k - 1) * dt}: the first row is at \code{t0} itself, also when
  \code{dt} is so large that \code{0 * dt} would not be a number. A full
  path thus carries a few numbers beyond its values, not a vector of times
  as long as itself. Any other rows (kept with \code{rows} or \code{at}, or
  taken with \code{[}) carry their own times as \code{grid}, their first as
  \code{t0}, and their own step as \code{dt}: every 10th row of a path
  simulated with \code{dt = 0.1} has \code{dt = 1}, and rows that are not
  equally spaced (or not in increasing order) have \code{dt = NA}, as an
  irregular grid has. A single row keeps the step it was simulated with.
  \code{rows} is \code{NULL}. Results saved by pathwick 0.3.0 hold the
  simulated axis with the rows of it they hold in \code{rows} (row \eqn{k}
  at \code{grid[rows[k]]} or \code{t0 + (rows[k] - 1) * dt}).
  Results saved by pathwick 0.2.0, which carry attributes \code{"h"} and
  \code{"rows"} instead (row \eqn{k} at \code{(rows[k] - 1) * h^2}), still
  answer \code{time()}, \code{print()} and the rest.

  Subsetting keeps the class while the result's dimensions are still times
  x components, or times x components x paths: while its rows and its
  components both remain dimensions, and only the paths' dimension may be
  dropped. An index keeps its dimension when \code{drop = FALSE} or when it
  selects other than exactly one position. So \code{paths[, , p]} is path
  \code{p} as an \code{"ou_path"}, and so is \code{paths[rows, , ]} of a
  result of one path; \code{paths[rows, , ]} and \code{path[rows, ]} keep
  those rows' times, and \code{paths[1:10, , ]} is the same as the first ten
  rows asked for with \code{rows = 1:10}; \code{x[]} is \code{x}. A subset
  whose rows or components are no longer a dimension, such as
  \code{paths[k, , ]} (components x paths), \code{paths[, j, ]} (times x
  paths), \code{path[, j]}, or \code{paths[, , p]} of a process of one
  component, is the plain matrix or vector a plain array would give (use
  \code{drop = FALSE} to keep the class), and so are \code{t()},
  \code{diff()} and elements taken by a vector or a matrix of indices.
  Arithmetic keeps the class and the times, as it keeps a matrix's
  attributes.

  \code{print()} describes the result in one line: its dimension, the
  scheme (\code{"exact transition, shared noise"}, \code{"Euler, shared
  noise"}, \code{"exact transition, per-component noise"}, or
  \code{"Euler, per-component noise (the core's scheme)"}), the step
  between its rows, its times (\code{"irregular"}, and no step, when they
  are not equally spaced) and its paths, as in
  \code{"2-d OU, exact transition, shared noise, dt = 0.01, 1001 times from
  0 to 10, 500 paths"}.

  \code{as.matrix()} and \code{as.array()} give the plain double matrix or
  array, with only \code{dim} and the components' names, \code{dimnames}:
  the values bit for bit as the compiled code made them.
}
\value{
  \code{time}: the times of the rows, a double vector.

  \code{[}: a path, paths or the plain result, as described above.

  \code{as.matrix}, \code{as.array}, \code{t}, \code{diff}: plain double
  matrices, arrays or vectors.

  \code{print}: \code{x}, invisibly. It prints the line that describes
  \code{x} and the first \code{n} rows of its first path, labelled with
  their times, however long \code{x} is.
}
\seealso{
  \code{\link{plot.ou_path}}, \code{\link{summary.ou_paths}},
  \code{\link{as.data.frame.ou_paths}}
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
                  rows = c(1, 501, 1001), threads = 2)
time(paths)              # 0, 5 and 10
paths                    # dt = 5, the step between the rows it holds
path[seq(1, 1001, 10), ] # every 10th row: dt = 0.1
paths[, , 3]             # path 3
paths[3, , ]             # the values at time 10: components x paths, a plain matrix
attr(paths, "model")$noise
str(as.array(paths))
}
