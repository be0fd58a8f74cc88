# The model the user writes, checked once.  check_model() turns what was
# passed to ou_euler() or ou_paths() into one record that every other part
# reads: the simulators, the schemes, clusters, progress, print() and the
# fit.  Every refusal is a pathwick_error naming the argument, raised before
# anything is drawn; what is accepted here the compiled code may trust.
#
# The record:
#   n, mu, A, B, x0   the model in double storage (mu keeps its names); B is
#                     n x m (m driving noises) for shared noise, n x n
#                     otherwise; x0 a vector of n, an n x nPaths matrix (one
#                     start a path), or "stationary";
#   noise, method     the scheme (default_scheme() for the parts the call
#                     leaves out); defaulted, the names of those parts;
#   t0, dt, grid      the time axis: row i at t0 + (i - 1) dt, or at grid[i]
#                     when the user gave a grid (dt is NA if it is irregular);
#   nTimes            the time points simulated;
#   rows              the rows kept (NULL: every row);
#   h                 the noise's scale for the Euler step: the user's h, or
#                     sqrt(dt) (dt is then h^2, so that old calls keep their
#                     numbers bit for bit).

check_model <- function(mu, A, B, x0, h = NULL, dt = NULL, nTimes = NULL, horizon = NULL, t0 = NULL, grid = NULL,
                        rows = NULL, times = NULL, at = NULL, noise = NULL, method = NULL, call,
                        simulator = "ou_paths", paths = 1) {
  defaults <- default_scheme(core_units = !is.null(h), simulator)
  defaulted <- c(noise = is.null(noise), method = is.null(method))
  noise <- choose_one(noise %||% defaults[["noise"]], noise_choices, "noise", call)
  method <- choose_one(method %||% defaults[["method"]], method_choices, "method", call)
  lost <- imaginary_parts()
  mu <- level_vector(lost$note(mu, "mu"), call)
  n <- length(mu)
  A <- square_matrix(lost$note(A, "A"), "A", n, call)
  B <- noise_matrix(lost$note(B, "B"), n, noise, call)
  x0 <- start_state(lost$note(x0, "x0"), n, paths, call)
  axis <- model_times(h, dt, nTimes, horizon, t0, grid, call, note = lost$note)
  rows <- kept_rows(list(rows = rows, times = times, at = at), axis, call)
  if (method == "euler" && is.na(axis$dt) && axis$nTimes > 1)
    refuse_in_r("grid", "'grid' is irregular: the Euler schemes need equal steps; use method = \"exact\"", call)
  lost$warn(call)
  c(list(n = n, mu = mu, A = A, B = B, x0 = x0, noise = noise, method = method,
         defaulted = names(defaulted)[defaulted]), axis, list(rows = rows))
}

# The scheme of a call that does not choose it, the one place it is decided.
# A call in the core's unit, h, gets the core's own scheme, per-component
# Euler, with the numbers every release has given.  A call in the model's
# own units (dt, horizon, grid) gets dX = A (X - mu) dt + B dW as written:
# shared noise, by the exact transition, but by the Euler step in
# ou_euler(), whose name says Euler.
default_scheme <- function(core_units, simulator) {
  if (core_units) return(c(noise = "per-component", method = "euler"))
  c(noise = "shared", method = if (simulator == "ou_euler") "euler" else "exact")
}

# The record's fields that a result carries as its attribute "model".
result_fields <- c("mu", "A", "B", "x0", "noise", "method", "t0", "dt", "grid", "rows")

# ---- the model's vectors and matrices -------------------------------------

# The one rule for complex values, wherever the package reads numbers:
# their real parts are used (as_numbers()), and a call whose values had
# imaginary parts other than 0 warns once, naming them.  `note(x, name)`
# sees each value before it is read and returns it; `warn(call)` comes once
# every argument has been checked, so a refused call does not warn.
imaginary_parts <- function() {
  lost <- character()
  list(note = function(x, name) {
         if (is.complex(x) && any(Im(x) != 0, na.rm = TRUE) && !name %in% lost) lost <<- c(lost, name)
         x
       },
       warn = function(call) {
         if (length(lost)) warn_in_r(lost, sprintf("%s: imaginary parts discarded in coercion",
                                                   paste0("'", lost, "'", collapse = ", ")), call)
       })
}

# Numbers as R users hold them: logical, integer, double, raw, or complex
# (its real part).  NULL if x is none of these.
as_numbers <- function(x) {
  if (is.complex(x)) return(Re(x))
  if (is.logical(x) || is.integer(x) || is.double(x)) return(as.double(x))
  if (is.raw(x)) return(as.double(as.integer(x)))
  NULL
}

finite_or_refuse <- function(x, name, call) {
  bad <- which(!is.finite(x))
  if (length(bad))
    refuse_in_r(name, sprintf("'%s' must be finite, but element %s is %s", name, bad[1],
                              format(x[bad[1]])), call)
  x
}

level_vector <- function(mu, call) {
  values <- if (is.null(dim(mu)) || length(dim(mu)) <= 2 && min(dim(mu)) <= 1) as_numbers(mu)
  if (is.null(values) || is.list(mu))
    refuse_in_r("mu", sprintf("'mu' must be a numeric vector, not %s", what_is(mu)), call)
  structure(finite_or_refuse(values, "mu", call), names = names(mu))
}

# Where the paths start: "stationary" (each from a draw of the stationary
# law, R/schemes.R), an n x paths matrix (path p at column p; paths > 1,
# the simulators' nPaths), or one state for all, as state_vector() reads it.
start_state <- function(x0, n, paths, call) {
  if (identical(x0, "stationary")) return(x0)
  d <- dim(x0)
  # A matrix of several columns, however many rows, is one start a path,
  # so a 1 x 3 start of a one-component model is read as three paths' starts.
  if (length(d) == 2 && (min(d) > 1 || d[1] == n && d[2] > 1)) {
    values <- as_numbers(x0)
    if (is.null(values) || is.list(x0))
      refuse_in_r("x0", sprintf("'x0' must be a numeric vector or matrix, not %s", what_is(x0)), call)
    if (d[1] != n || d[2] != paths)
      refuse_in_r("x0", sprintf(paste("'x0' must be a vector of length %d, a %d x nPaths (%d x %d) matrix of one",
                                      "start a path, or \"stationary\", not %d x %d"), n, n, n, paths, d[1], d[2]), call)
    return(matrix(finite_or_refuse(values, "x0", call), n, paths))
  }
  if (n == 1 && paths > 1 && is.null(d) && length(x0) == paths)
    refuse_in_r("x0", sprintf(paste("'x0' must have length 1 to match 'mu', not %d; for one start a path, give a",
                                    "1 x nPaths matrix, matrix(x0, 1)"), length(x0)), call)
  state_vector(x0, n, call)
}

state_vector <- function(x0, n, call) {
  values <- if (is.null(dim(x0)) || min(dim(x0)) <= 1) as_numbers(x0)
  if (is.null(values) || is.list(x0))
    refuse_in_r("x0", sprintf("'x0' must be a numeric vector, not %s", what_is(x0)), call)
  if (length(values) != n)
    refuse_in_r("x0", sprintf("'x0' must have length %d to match 'mu', not %d", n, length(values)), call)
  finite_or_refuse(values, "x0", call)
}

# An n x n double matrix from what R users pass for one: a matrix of
# numbers, a data frame of numeric columns, a Matrix object, or, for n = 1,
# a single number.  cols = NA takes n x m for any m >= 1; `reason` ends the
# refusal of a matrix of the wrong shape.
square_matrix <- function(x, name, n, call, cols = n, reason = NULL) {
  wanted <- if (is.na(cols)) sprintf("%d x m", n) else shape(n)
  if (inherits(x, "Matrix")) x <- as.matrix(x)
  if (is.data.frame(x)) {
    numeric <- vapply(x, function(col) is.numeric(col) || is.logical(col), NA)
    if (!all(numeric))
      refuse_in_r(name, sprintf("'%s' is a data frame with non-numeric columns (%s)", name,
                                paste(names(x)[!numeric], collapse = ", ")), call)
    x <- as.matrix(x)
  }
  values <- as_numbers(x)
  if (is.null(values) || is.list(x) || is.object(x) && !is.matrix(x))
    refuse_in_r(name, sprintf("'%s' must be a numeric %s matrix, not %s", name, wanted, what_is(x)), call)
  d <- dim(x)
  if (is.null(d) && length(values) == 1 && n == 1) d <- c(1L, 1L)
  if (length(d) != 2)
    refuse_in_r(name, sprintf("'%s' must be a %s matrix to match 'mu' (length %d), not %s", name, wanted, n,
                              if (is.null(d)) sprintf("a vector of length %d", length(values))
                              else sprintf("an array of %d dimensions", length(d))), call)
  if (!isTRUE(prod(as.double(d)) == length(values)))
    refuse_in_r(name, sprintf("'%s' has a dim attribute (%s) that does not fit its length (%d)", name,
                              paste(d, collapse = " x "), length(values)), call)
  if (d[1] != n || (if (is.na(cols)) d[2] < 1 else d[2] != cols))
    refuse_in_r(name, sprintf("'%s' must be %s to match 'mu' (length %d), not %d x %d%s", name, wanted, n,
                              d[1], d[2], reason %||% ""), call)
  matrix(finite_or_refuse(values, name, call), n, d[2], dimnames = dimnames(x))
}

# B: n x n, or n x m for shared noise (m driving noises, m >= 1).  Per-
# component noise draws n normals for each component and needs n x n.
noise_matrix <- function(B, n, noise, call) {
  if (noise == "shared") return(square_matrix(B, "B", n, call, cols = NA))
  d <- dim(B)
  reason <- if (length(d) == 2 && d[1] == n && d[2] != n && d[2] >= 1)
    sprintf(paste(": noise = \"per-component\" gives each component n normals of its own; give noise = \"shared\"",
                  "for %d driving noise%s"), d[2], if (d[2] == 1) "" else "s")
  square_matrix(B, "B", n, call, reason = reason)
}

shape <- function(n) sprintf("%d x %d", n, n)

what_is <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.data.frame(x)) return("a data frame")
  if (is.function(x)) return("a function")
  kind <- if (is.list(x)) "a list" else sprintf("a %s vector", typeof(x))
  if (length(dim(x)) == 2) kind <- sub("vector", "matrix", kind)
  kind
}

# ---- time -----------------------------------------------------------------

# When two times are one time: the one rule of the time axis, which the
# grid, `at`, a horizon, the likelihood's intervals and predict() all follow.
# A time of an axis is made as origin + i * dt (the rows of a step, seq(), a
# horizon counted in steps) from numbers that were rounded when they were
# typed, and is rounded again by the product and the sum: it lies within
# about an ulp of the origin and an ulp of i * dt of its exact value,
# however large i is.  Its slack is twice that, 2 eps (|origin| + |time -
# origin|), with the origin the axis's first time.  Two times are one time
# when they differ by no more than their two slacks; an interval, the
# difference of two times, carries the slack of both.  The slack grows with
# the size of the numbers a time is made of, never with the row number.
# (Each term is scaled by eps before the difference, which so cannot
# overflow.)
# The rule is the compiled code's, time_slack() in src/intervals.h, which the
# likelihood's grouping of intervals runs on too.
time_slack <- function(time, origin) core_time_slack(time, origin)

times_equal <- function(a, b, origin) abs(a - b) <= time_slack(a, origin) + time_slack(b, origin)

interval_slack <- function(from, to, origin) time_slack(from, origin) + time_slack(to, origin)

# The time axis from the ways a user may give it, exactly one way of giving
# the step: h (the square root of the step, the core's unit), dt, a horizon
# with nTimes, or a grid of times.  Returns list(t0, dt, grid, nTimes, h).
# Arguments not given are NULL; `note` sees each value before it is read
# (check_model() uses it to collect discarded imaginary parts).  `rows_of`
# says who fixes the number of times: NULL, the argument nTimes (the
# simulators); or the name of the data whose rows fix it (the fit's "x"),
# nTimes then being their number of rows, so that a refusal names what the
# caller takes.
model_times <- function(h = NULL, dt = NULL, nTimes = NULL, horizon = NULL, t0 = NULL, grid = NULL, call,
                        note = function(x, name) x, rows_of = NULL) {
  count <- rows_of %||% "nTimes"
  with_count <- function(nTimes) {
    if (is.null(rows_of)) sprintf("'nTimes' = %d", nTimes)
    else sprintf("the %d row%s of '%s'", nTimes, if (nTimes == 1) "" else "s", rows_of)
  }
  if (!is.null(grid)) {
    others <- c(h = !is.null(h), dt = !is.null(dt), nTimes = !is.null(nTimes), horizon = !is.null(horizon),
                t0 = !is.null(t0))
    if (any(others))
      refuse_in_r(names(others)[others][1], sprintf("give either 'grid' or %s, not both",
                  paste0("'", names(others)[others], "'", collapse = " and ")), call)
    return(grid_axis(grid, call))
  }
  if (!is.null(h) && !is.null(dt)) refuse_in_r("dt", "give the step as 'h' or as 'dt', not both", call)
  t0 <- if (is.null(t0)) 0 else one_number(note(t0, "t0"), "t0", call)
  if (!is.null(h)) {
    h <- one_number(note(h, "h"), "h", call, positive = TRUE)
    dt <- h * h
    if (dt == 0 || !is.finite(dt))
      refuse_in_r("h", sprintf("'h' = %s gives a step h^2 = %s outside the range of doubles", format(h),
                               format(dt)), call)
  } else if (!is.null(dt)) {
    dt <- one_number(note(dt, "dt"), "dt", call, positive = TRUE)
  }
  given_dt <- !is.null(dt)
  if (!is.null(nTimes)) {
    if (is.null(rows_of)) nTimes <- time_count(note(nTimes, "nTimes"), call)
    else if (nTimes < 1) refuse_in_r(rows_of, sprintf("'%s' must have at least one row (a time)", rows_of), call)
  }
  if (!is.null(horizon)) horizon <- one_number(note(horizon, "horizon"), "horizon", call, positive = TRUE, zero = TRUE)
  if (is.null(dt)) {
    if (is.null(horizon) || is.null(nTimes))
      refuse_in_r(if (is.null(nTimes)) "nTimes" else "dt",
                  if (is.null(rows_of)) "give the step as 'dt' (or 'h'), with 'nTimes' or a 'horizon'; or 'horizon' with 'nTimes'; or a 'grid' of times"
                  else "give the step as 'dt' (or 'h'), or a 'horizon', or a 'grid' of times",
                  call)
    if (nTimes < 2 || horizon == 0)
      refuse_in_r(if (is.null(rows_of)) "nTimes" else "horizon",
                  sprintf("'horizon' = %s with %s leaves no step", format(horizon), with_count(nTimes)), call)
    dt <- horizon / (nTimes - 1)
  } else if (!is.null(nTimes) && !is.null(horizon)) {
    refuse_in_r("horizon", if (is.null(rows_of)) "give 'nTimes' or a 'horizon' with the step, not both"
                           else sprintf("give the step or a 'horizon', not both: the rows of '%s' fix the number of times",
                                        rows_of), call)
  } else if (!is.null(horizon)) {
    nTimes <- steps_in(horizon, dt, call) + 1
  } else if (is.null(nTimes)) {
    refuse_in_r("nTimes", "give the number of times as 'nTimes', a 'horizon', or a 'grid' of times", call)
  }
  end <- t0 + (nTimes - 1) * dt
  if (!is.finite(end))
    refuse_in_r(count, sprintf("the last time, %s + (%d - 1) * %s, is beyond the range of doubles", format(t0),
                               nTimes, format(dt)), call)
  if (nTimes > 1) check_step_resolved(dt, t0, end, if (!is.null(h)) "h" else if (given_dt) "dt" else count, call)
  list(t0 = t0, dt = dt, grid = NULL, nTimes = as.integer(nTimes), h = if (is.null(h)) sqrt(dt) else h)
}

# The rows of a regular axis must be distinct times: a step within the
# slack of an interval at the axis's far end (where the slack is largest)
# gives rows that do not increase, or not beyond rounding.  A step beyond
# it is more than twice any rounding of t0 + i * dt, so that the rows'
# times increase strictly.
check_step_resolved <- function(dt, t0, end, argument, call) {
  slack <- interval_slack(end, end, t0)
  if (dt <= slack)
    refuse_in_r(argument, sprintf(paste("'%s': a step of %s is below the resolution of the times from t0 = %s to %s",
                                        "(%s there): the rows would not be distinct times"),
                                  argument, format(dt), format(t0), format(end), format(slack, digits = 3)), call)
}

# A user's grid: finite times, each after the one before by more than
# their rounding (times_equal()), equally spaced or not.  `argument` names
# where the times came from in a refusal (the data's own times, for x).
grid_axis <- function(grid, call, argument = "grid") {
  values <- if (is.null(dim(grid))) as_numbers(grid)
  if (is.null(values) || is.complex(grid) || length(values) > .Machine$integer.max)
    refuse_in_r(argument, sprintf("'%s' must be a numeric vector of increasing times, not %s", argument, what_is(grid)),
                call)
  if (length(values) == 0)
    refuse_in_r(argument, sprintf("'%s' must hold at least one time, not %s", argument, describe_value(grid)), call)
  # One compiled pass finds the first fault of each kind and whether the
  # steps are equal (grid_step()); the refusals are ranked as below.
  count <- length(values) - 1
  dt <- grid_step(values[1], values[count + 1], count)
  verdict <- core_grid_verdict(values, dt, if (count) interval_slack(values[1], values[count + 1], values[1]) / count
                                           else 0)
  at <- as.integer(verdict[2])
  switch(verdict[1] + 1, NULL,
         refuse_in_r(argument, sprintf("'%s' must be finite, but element %s is %s", argument, at, format(values[at])),
                     call),
         refuse_in_r(argument, sprintf("'%s' must be increasing, but element %d (%s) follows %s", argument, at + 1,
                                       format(values[at + 1]), format(values[at])), call),
         refuse_in_r(argument, sprintf("'%s': the interval from element %d (%s) to element %d (%s) is beyond the range of doubles",
                                       argument, at, format(values[at]), at + 1, format(values[at + 1])), call),
         refuse_in_r(argument, sprintf("'%s' must be increasing beyond the rounding of its times, but element %d follows %s by only %s",
                                       argument, at + 1, format(values[at], digits = 15),
                                       format(values[at + 1] - values[at], digits = 3)), call))
  if (verdict[3] == 0) dt <- NA_real_
  list(t0 = values[1], dt = dt, grid = values, nTimes = length(values), h = if (is.na(dt)) NA_real_ else sqrt(dt))
}

# The mean step of a grid from `first` to `last` in `count` steps, which
# is its step when each step lies within its interval's slack of it, plus
# the slack of the whole span shared out over the steps (grid_verdict() in
# src/intervals.h checks that).  A grid made by seq() or as t0 + i * dt is
# regular; a grid of one time has no step, and is regular for every scheme.
grid_step <- function(first, last, count) {
  if (count == 0) return(NA_real_)
  dt <- (last - first) / count
  if (!is.finite(dt)) dt <- (last / 2 - first / 2) / count * 2  # steps within the doubles, their span beyond them
  dt
}

# The whole number of steps of dt in a horizon: k steps when k * dt is the
# horizon up to rounding (times_equal(), lengths from 0).
steps_in <- function(horizon, dt, call) {
  steps <- horizon / dt
  k <- round(steps)
  if (!times_equal(horizon, k * dt, 0))
    refuse_in_r("horizon", sprintf("'horizon' = %s is not a whole number of steps of %s (%s steps)",
                                   format(horizon, digits = 15), format(dt, digits = 15), format(steps, digits = 15)),
                call)
  if (k + 1 > .Machine$integer.max)
    refuse_in_r("horizon", sprintf("'horizon' = %s holds %s steps of %s, more than a path can have", format(horizon),
                                   format(k), format(dt)), call)
  k
}

one_number <- function(x, name, call, positive = FALSE, zero = FALSE) {
  value <- if (is.null(dim(x)) && length(x) == 1) as_numbers(x)
  ok <- !is.null(value) && is.finite(value) && (!positive || value > 0 || zero && value == 0)
  if (!ok) {
    wanted <- if (positive && zero) "finite number >= 0" else if (positive) "finite number > 0"
              else "finite number"
    refuse_in_r(name, sprintf("'%s' must be one %s, not %s", name, wanted, describe_value(x)), call)
  }
  value
}

# nTimes read as the core reads it: a logical, raw or complex number too.
time_count <- function(x, call) {
  check_count(x, "nTimes", call, value = if (is.null(dim(x)) && length(x) == 1) as_numbers(x), article = "one")
}

# "10.7", "c(10, 20)", "\"5\"", "NULL": what came, shortly.
describe_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (!is.atomic(x)) return(what_is(x))
  if (length(x) == 0) return(sprintf("an empty %s vector", typeof(x)))
  text <- paste(deparse(if (length(x) > 4) x[1:4] else x, width.cutoff = 50L, nlines = 1L), collapse = "")
  if (length(x) > 4) text <- sprintf("%s... (length %d)", sub("\\)$", "", text), length(x))
  text
}

# ---- rows kept ------------------------------------------------------------

# The rows to keep, given by number (`rows`, or its old name `times`) or by
# time (`at`): NULL for every row.
kept_rows <- function(keep, axis, call) {
  given <- names(Filter(Negate(is.null), keep))
  if (length(given) == 0) return(NULL)
  if (length(given) > 1)
    refuse_in_r(given[2], sprintf("give the rows to keep by one of %s, not both",
                                  paste0("'", given, "'", collapse = " and ")), call)
  name <- given
  x <- keep[[name]]
  values <- if (is.null(dim(x))) as_numbers(x)
  if (is.null(values) || is.complex(x))
    refuse_in_r(name, sprintf("'%s' must be a numeric vector, not %s", name, what_is(x)), call)
  if (length(values) == 0)
    refuse_in_r(name, sprintf("'%s' must hold at least one %s, not %s", name, if (name == "at") "time" else "row number",
                              describe_value(x)), call)
  rows <- if (name == "at") rows_at_times(values, axis, call) else values
  if (anyNA(rows) || any(rows < 1 | rows > axis$nTimes | rows != trunc(rows)) || is.unsorted(rows, strictly = TRUE))
    refuse_in_r(name, if (name == "at") "'at' must be increasing times of the path"
                      else sprintf("'%s' must be increasing row numbers from 1 to nTimes (%d)", name, axis$nTimes), call)
  rows <- as.integer(rows)
  if (name == "times") warn_times_renamed(call)
  if (length(rows) == axis$nTimes) NULL else rows
}

# The rows at times `at`, which must be times of the axis (times_equal()):
# the nearest row, as the axis computes its time, within the two times'
# slack.
rows_at_times <- function(at, axis, call) {
  finite_or_refuse(at, "at", call)
  if (is.null(axis$grid)) {
    rows <- round((at - axis$t0) / axis$dt) + 1
    inside <- !is.na(rows) & rows >= 1 & rows <= axis$nTimes
    rows[!inside] <- 1
    times <- axis$t0 + ifelse(rows == 1, 0, (rows - 1) * axis$dt)
  } else {
    rows <- pmax(1, pmin(findInterval(at, axis$grid), length(axis$grid)))
    nearer <- rows < length(axis$grid) & abs(axis$grid[pmin(rows + 1, length(axis$grid))] - at) < abs(axis$grid[rows] - at)
    rows <- rows + nearer
    inside <- rows <= axis$nTimes
    rows[!inside] <- 1
    times <- axis$grid[rows]
  }
  off <- !inside | !times_equal(at, times, axis$t0)
  if (any(off))
    refuse_in_r("at", sprintf("'at' must be times of the path, from %s to %s; %s is not one", format(axis$t0),
                              format(if (is.null(axis$grid)) axis$t0 + (axis$nTimes - 1) * axis$dt else axis$grid[axis$nTimes]),
                              format(at[off][1], digits = 15)), call)
  rows
}
