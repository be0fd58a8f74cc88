\name{as.data.frame.ou_paths}
\alias{as.data.frame.ou_paths}
\alias{as.data.frame.ou_path}
\alias{fortify.ou_paths}
\alias{fortify.ou_path}
\alias{as.ts.ou_paths}
\alias{as.ts.ou_path}
\title{Paths as Data Frames and Time Series}
\description{
  Paths in the forms other tools read: a data frame in long form, one row a
  value, or in wide form, one row a time (and path); ggplot2's
  \code{fortify()}; and a time series of one path.
}
\usage{
\method{as.data.frame}{ou_paths}(x, row.names = NULL, optional = FALSE, \dots,
              format = c("long", "wide"), stringsAsFactors = FALSE)
\method{as.data.frame}{ou_path}(x, row.names = NULL, optional = FALSE, \dots,
              format = c("long", "wide"), stringsAsFactors = FALSE)

\method{fortify}{ou_paths}(model, data, \dots)
\method{fortify}{ou_path}(model, data, \dots)

\method{as.ts}{ou_paths}(x, \dots)
\method{as.ts}{ou_path}(x, \dots)
}
\arguments{
  \item{x, model}{a path from \code{\link{ou_euler}}, or paths from
    \code{\link{ou_paths}}, or a subset of them that still has times as
    rows (see \link{ou_path-class}).}
  \item{row.names}{\code{NULL} for rows numbered 1, 2, \dots, or the row
    names of the data frame: one for each row, none missing and none twice.}
  \item{optional, stringsAsFactors}{taken for the generic and for callers
    such as \code{\link{data.frame}}, with nothing to act on: the columns
    are named as below, and none holds strings.}
  \item{format}{\code{"long"} or \code{"wide"}.}
  \item{data}{not to be given: a result is its own data.}
  \item{\dots}{for \code{fortify()}, arguments of \code{as.data.frame()},
    such as \code{format}; \code{as.data.frame()} and \code{as.ts()} take
    none, and refuse any, naming it.}
}
\details{
  The long form of many paths has the columns \code{time}, \code{path} (the
  path's third index in \code{x}), \code{component} (a factor of the
  components' names, or \code{x1}, \code{x2}, \dots) and \code{value}, its
  rows running through the times first, then the components, then the
  paths, as the array does: \code{value} is \code{as.vector(x)}. A single
  path (class \code{"ou_path"}) has no path column. The wide form has a row
  for each time and path (each time, for one path): \code{time},
  \code{path} and a column for each component. The values are the array's
  own, bit for bit. \code{fortify()} is the long form unless told
  otherwise, for
  \code{ggplot2::ggplot()}; it is registered when ggplot2 is loaded, which
  pathwick does not need.

  \code{as.ts()} makes the \code{\link{ts}} of one path, whose times must
  be equally spaced: every row of a grid of equal steps, or rows kept at an
  equal stride. It starts at the first time, with \code{deltat} the time
  between rows. Paths of more than one path, an irregular grid of times
  and rows at unequal strides are refused, saying why.
}
\value{
  \code{as.data.frame()}, \code{fortify()}: a data frame.
  \code{as.ts()}: a time series, of class \code{"ts"} (and \code{"mts"} for
  more than one component).
}
\section{Errors}{
  With an error of class \code{"pathwick_error"} that names the argument:
  a \code{format} other than \code{"long"} or \code{"wide"}, row names
  that are not one for each row, none missing or twice, an argument the
  method does not take (\code{"..."} for unnamed ones), and, for
  \code{as.ts()}, more than one path, no times, an irregular grid or rows at
  unequal strides.
}
\seealso{
  \link{ou_path-class}, \code{\link{summary.ou_paths}},
  \code{\link{plot.ou_paths}} (and \code{autoplot()})
}
\examples{
set.seed(1)
paths <- ou_paths(c(a = 1, b = -1), -diag(2), diag(2), h = 0.1, nTimes = 101, nPaths = 3,
                  threads = 2)
long <- as.data.frame(paths)
head(long)
identical(long$value, as.vector(as.array(paths)))
head(as.data.frame(paths, format = "wide"))

series <- as.ts(paths[, , 2])
tsp(series)                     # from 0, 100 rows a unit of time
as.ts(paths[seq(1, 101, by = 10), , 1])

if (requireNamespace("ggplot2", quietly = TRUE)) {
  ggplot2::ggplot(long, ggplot2::aes(time, value, group = path)) +
    ggplot2::geom_line() + ggplot2::facet_wrap(~component)
}
}
