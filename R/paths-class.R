# The results of ou_euler() and ou_paths(): the plain double matrix (times x
# components) or array (times x components x paths) with a light class in
# front of the base ones, c("ou_path", "matrix", "array") or
# c("ou_paths", "array"), so that every matrix and array method still
# applies, and the time axis in two attributes: "h", the step scale, and,
# when the rows are not rows 1, 2, ... of the full path, "rows", their
# numbers.  Row k is at time (rows[k] - 1) * h^2.  The axis costs nothing
# for a full path, which would otherwise carry a vector as long as itself.

# x with the class its dimensions call for and the time axis of rows `rows`
# (NULL for all) of paths of step scale h, as the compiled code reads h.
with_time_axis <- function(x, h, rows = NULL) {
  h <- if (is.complex(h)) Re(h[[1]]) else as.double(h[[1]])
  if (!is.null(rows)) rows <- as.integer(rows)
  if (identical(rows, seq_along(rows))) rows <- NULL
  class <- if (length(dim(x)) == 2) c("ou_path", "matrix", "array") else c("ou_paths", "array")
  structure(x, h = h, rows = rows, class = class)
}

time.ou_path <- function(x, ...) ((attr(x, "rows") %||% seq_len(dim(x)[1])) - 1) * attr(x, "h")^2
time.ou_paths <- time.ou_path

as.matrix.ou_path <- function(x, ...) plain(x)
as.array.ou_paths <- function(x, ...) plain(x)

plain <- function(x) {
  attr(x, "h") <- NULL
  attr(x, "rows") <- NULL
  unclass(x)
}

# The positions that `index` selects along dimension `along` of x, as `[`
# reads it: numbers, negative numbers, logicals or dimnames.  Positive
# numbers are their own positions: x[, , p] costs nothing for the paths it
# leaves out.
positions <- function(x, along, index) {
  if (is.numeric(index) && !anyNA(index) && all(index >= 1)) return(as.integer(index))
  at <- seq_len(dim(x)[along])
  names(at) <- dimnames(x)[[along]]
  unname(at[index])
}

# The row numbers in the full path of the rows that i selects.
rows_at <- function(x, i) {
  at <- positions(x, 1, i)
  if (is.null(attr(x, "rows"))) at else attr(x, "rows")[at]
}

# Subsetting keeps the class and the time axis of the rows kept as long as
# the result is still times x components (x paths); otherwise it is the
# plain result, as for a plain matrix or array.
`[.ou_path` <- function(x, i, j, ..., drop = TRUE) {
  indices <- nargs() - !missing(drop)
  out <- NextMethod()
  if (indices < 3 || !is.matrix(out)) return(out)
  with_time_axis(out, attr(x, "h"), if (missing(i)) attr(x, "rows") else rows_at(x, i))
}

`[.ou_paths` <- function(x, i, j, k, ..., drop = TRUE) {
  indices <- nargs() - !missing(drop)
  out <- NextMethod()
  if (indices < 4) return(out)
  rows <- if (missing(i)) attr(x, "rows") else rows_at(x, i)
  times <- if (missing(i)) dim(x)[1] else length(rows)
  # The dimensions of the result while its rows are still times: 3, or 2
  # when a single path is taken and its dimension dropped.
  one_path <- !missing(k) && length(positions(x, 3, k)) == 1
  times_kept <- if (!isTRUE(drop)) 3 else if (times == 1) 0 else if (one_path) 2 else 3
  if (times_kept >= 2 && length(dim(out)) == times_kept) with_time_axis(out, attr(x, "h"), rows) else out
}

# Transposed, rows are components: a plain matrix.  So are the increments.
t.ou_path <- function(x) t(plain(x))
diff.ou_path <- function(x, ...) diff(plain(x), ...)
diff.ou_paths <- function(x, ...) diff(plain(x), ...)

print.ou_path <- function(x, n = 6, ...) {
  cat(describe(x), "\n", sep = "")
  show_rows(x, n, ...)
  invisible(x)
}

print.ou_paths <- function(x, n = 6, ...) {
  paths <- dim(x)[3]
  cat(describe(x), "\n", sep = "")
  if (paths > 0) {
    cat(", , 1\n")
    show_rows(x, n, ...)
    if (paths > 1) cat(sprintf("(and %d more %s)\n", paths - 1, if (paths == 2) "path" else "paths"))
  }
  invisible(x)
}

# "2 paths of 3 components at 101 times from 0 to 1"
describe <- function(x) {
  d <- dim(x)
  count <- function(k, what) sprintf("%d %s%s", k, what, if (k == 1) "" else "s")
  time <- time(x)
  when <- if (length(time) == 0) "at no time" else if (length(time) == 1) paste("at time", format(time))
          else sprintf("at %d times from %s to %s", length(time), format(time[1]), format(time[length(time)]))
  paths <- if (length(d) == 3) paste(count(d[3], "path"), "of") else "A path of"
  paste(paths, count(d[2], "component"), when)
}

# The first n rows of the first path of x, labelled with their times.
show_rows <- function(x, n, ...) {
  d <- dim(x)
  shown <- seq_len(min(n, d[1]))
  first <- if (length(d) == 3) x[shown, , 1, drop = FALSE] else x[shown, , drop = FALSE]
  print(matrix(plain(first), length(shown), d[2], dimnames = list(format(time(first)), dimnames(x)[[2]])), ...)
  if (d[1] > length(shown)) cat(sprintf("(and %d more times)\n", d[1] - length(shown)))
}

# Across paths, at each time and component: a data frame with one row per
# time and component, the components one after the other.
summary.ou_paths <- function(object, probs = c(0.05, 0.25, 0.5, 0.75, 0.95), na.rm = FALSE, ...) {
  call <- sys.call()
  if (!is.numeric(probs) || anyNA(probs) || any(probs < 0 | probs > 1))
    refuse_in_r("probs", "'probs' must be probabilities from 0 to 1", call)
  d <- dim(object)
  by_path <- matrix(aperm(object, c(3, 1, 2)), d[3], d[1] * d[2])  # a column per time and component
  statistics <- function(v) {
    if (!na.rm && anyNA(v)) return(rep(NA_real_, 2 + length(probs)))
    c(mean(v, na.rm = TRUE), stats::sd(v, na.rm = TRUE), stats::quantile(v, probs, names = FALSE, na.rm = TRUE))
  }
  values <- vapply(seq_len(ncol(by_path)), function(c) statistics(by_path[, c]), numeric(2 + length(probs)))
  values <- matrix(values, ncol = 2 + length(probs), byrow = TRUE,
                   dimnames = list(NULL, c("mean", "sd", names(stats::quantile(0, probs)))))
  labels <- dimnames(object)[[2]] %||% as.character(seq_len(d[2]))
  component <- factor(rep(seq_len(d[2]), each = d[1]), levels = seq_len(d[2]), labels = labels)
  data.frame(time = rep(time(object), d[2]), component = component, values, check.names = FALSE)
}
