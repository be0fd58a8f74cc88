# The results of ou_euler(), ou_path() and ou_paths(): the plain double matrix (times x
# components) or array (times x components x paths) with a light class in
# front of the base ones, c("ou_path", "matrix", "array") or
# c("ou_paths", "array"), so that every matrix and array method still
# applies, and one attribute beside dim and dimnames, "model": the model's
# mu, A, B and x0, the scheme (noise, method) and the time axis of the rows
# the result holds (t0, dt, grid, rows).  A result of every simulated row,
# or of its first rows, keeps the simulated axis: row k at t0 + (k - 1) * dt,
# or at grid[k], so that a full path carries no vector as long as itself.
# Any other choice of rows (rows =, at =, `[`) records their own times as
# the grid, with their own step as dt (NA when they are not equally
# spaced): kept_axis() is the one rule.  rows is NULL; results of 0.3.0
# carried the simulated axis with the rows it held, row k at grid[rows[k]]
# or t0 + (rows[k] - 1) * dt, and results of 0.2.0 "h" and "rows" instead,
# with row k at (rows[k] - 1) * h^2: result_model() reads both as a record.

path_class <- c("ou_path", "matrix", "array")
paths_class <- c("ou_paths", "array")

# A result from the engine's values and the checked model record: the
# components named as mu is, the record's fields that a result keeps, the
# time axis that of the rows kept.
ou_result <- function(values, record) {
  model <- lapply(stats::setNames(nm = result_fields), function(field) record[[field]])
  model["rows"] <- list(NULL)
  if (!is.null(names(model$mu)))
    dimnames(values) <- c(list(NULL, names(model$mu)), if (length(dim(values)) == 3) list(NULL))
  with_model(values, kept_axis(model, record$rows))
}

# x, a matrix or an array of 3 dimensions, as a result of that model.
with_model <- function(x, model) {
  structure(x, model = model, class = if (length(dim(x)) == 2) path_class else paths_class)
}

result_model <- function(x) {
  attr(x, "model") %||% list(mu = NULL, A = NULL, B = NULL, x0 = NULL, noise = NULL, method = NULL,
                             t0 = 0, dt = attr(x, "h")^2, grid = NULL, rows = attr(x, "rows"))
}

# The times of the rows at positions `positions` of a result whose record
# is `model`.
row_times <- function(model, positions) {
  rows <- if (is.null(model$rows)) positions else model$rows[positions]
  if (!is.null(model$grid)) return(model$grid[rows])
  # Row 1 is at t0 itself: 0 * dt is NaN for a step that overflowed to Inf.
  model$t0 + ifelse(rows == 1L, 0, (rows - 1) * model$dt)
}

# The record of the rows at positions `positions` (NULL: all) of a result
# whose record is `model`: the same axis for its first rows on equal steps,
# else their times as the grid, with dt their step when they are increasing
# and equally spaced (by grid_axis(), the rule for a user's grid) and NA when
# they are not.  Fewer than two rows have no step of their own and keep the
# step they were simulated with.
kept_axis <- function(model, positions) {
  if (is.null(positions)) return(model)
  positions <- as.integer(positions)
  if (is.null(model$grid) && is.null(model$rows) && identical(positions, seq_along(positions))) return(model)
  times <- row_times(model, positions)
  dt <- model$dt
  if (length(times) > 1)
    dt <- if (all(is.finite(times)) && !is.unsorted(times, strictly = TRUE)) grid_axis(times, NULL)$dt else NA_real_
  model$t0 <- if (length(times)) times[1] else model$t0
  model$dt <- dt
  model["grid"] <- list(times)
  model["rows"] <- list(NULL)
  model
}

time.ou_path <- function(x, ...) {
  refuse_unused("time() of a result", sys.call(), ...)
  row_times(result_model(x), seq_len(dim(x)[1]))
}
time.ou_paths <- time.ou_path

as.matrix.ou_path <- function(x, ...) {
  refuse_unused("as.matrix() of a path", sys.call(), ...)
  plain(x)
}
as.array.ou_paths <- function(x, ...) {
  refuse_unused("as.array() of paths", sys.call(), ...)
  plain(x)
}

plain <- function(x) {
  attr(x, "model") <- NULL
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

# Subsetting keeps the class while the result's dimensions are still times x
# components, or times x components x paths: while the rows dimension and
# the components dimension are both kept, and nothing but the paths
# dimension is dropped.  A dimension is kept when drop = FALSE, or when its
# index selects other than exactly one position.  Everything else (a row,
# a component, elements by a vector or a matrix of indices) is the plain
# subset a plain matrix or array gives.  x[] is x.
`[.ou_path` <- function(x, i, j, ..., drop = TRUE) {
  indices <- nargs() - !missing(drop)
  if (indices <= 2 && missing(i)) return(x)
  out <- NextMethod()
  if (indices != 3) return(out)
  rows <- if (!missing(i)) positions(x, 1, i)
  extent <- c(if (missing(i)) dim(x)[1] else length(rows), if (missing(j)) dim(x)[2] else length(positions(x, 2, j)))
  still_times(out, x, rows, extent, drop)
}

`[.ou_paths` <- function(x, i, j, k, ..., drop = TRUE) {
  indices <- nargs() - !missing(drop)
  if (indices <= 2 && missing(i)) return(x)
  out <- NextMethod()
  if (indices != 4) return(out)
  rows <- if (!missing(i)) positions(x, 1, i)
  extent <- c(if (missing(i)) dim(x)[1] else length(rows), if (missing(j)) dim(x)[2] else length(positions(x, 2, j)),
              if (missing(k)) dim(x)[3] else length(positions(x, 3, k)))
  still_times(out, x, rows, extent, drop)
}

# `out`, the subset of x whose indices select `extent` positions along each
# dimension and, along the first, the positions `rows` (NULL: all), as a
# result again if its dimensions are still times x components (x paths).
still_times <- function(out, x, rows, extent, drop) {
  kept <- if (identical(as.logical(drop)[1], FALSE)) seq_along(extent) else which(extent != 1)
  if (length(kept) < 2 || !identical(kept, seq_along(kept))) return(out)
  with_model(out, kept_axis(result_model(x), rows))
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

# "2-d OU, exact transition, shared noise, dt = 0.01, 1001 times from 0 to 10,
# 500 paths":
# the scheme is left out for results of 0.2.0, which do not record it.
describe <- function(x) {
  d <- dim(x)
  model <- result_model(x)
  irregular <- !is.null(model$grid) && is.na(model$dt)
  time <- time(x)
  count <- length(time)
  times <- if (count == 0) "no times" else if (count == 1) paste("at time", format(time))
           else sprintf("%d %stimes from %s to %s", count, if (irregular) "irregular " else "",
                        format(time[1]), format(time[count]))
  paths <- if (length(d) == 3) d[3] else 1L
  paste(c(sprintf("%d-d OU", d[2]), scheme_label(model$noise, model$method),
          if (!irregular) paste("dt =", format(model$dt)), times,
          sprintf("%d path%s", paths, if (paths == 1) "" else "s")), collapse = ", ")
}

scheme_label <- function(noise, method) {
  if (is.null(method)) return(NULL)
  paste0(if (method == "exact") "exact transition" else "Euler", ", ",
         if (noise == "shared") "shared noise" else "per-component noise",
         if (method == "euler" && noise == "per-component") " (the core's scheme)")
}

# The first n rows of the first path of x, labelled with their times.
show_rows <- function(x, n, ...) {
  d <- dim(x)
  shown <- seq_len(min(n, d[1]))
  first <- if (length(d) == 3) x[shown, , 1, drop = FALSE] else x[shown, , drop = FALSE]
  print(matrix(plain(first), length(shown), d[2], dimnames = list(format(time(first)), dimnames(x)[[2]])), ...)
  if (d[1] > length(shown)) cat(sprintf("(and %d more times)\n", d[1] - length(shown)))
}

# The components' names, or x1, x2, ... for components without: one label
# each, made unique, so that x[, c(1, 1), ] has two components, not one.
component_names <- function(x) {
  make.unique(dimnames(x)[[2]] %||% paste0("x", seq_len(dim(x)[2])))
}
