# The exact Gaussian likelihood of observed paths of
#   dX = A (X - mu) dt + noise,   noise covariance Q per unit time,
# conditional on each path's first observation.  Over an interval of length
# dt an observation follows the one before as
#   x[i] = x[i-1] + D (x[i-1] - mu) + e,   e ~ N(0, C),
# with D = expm(A dt) - I and C the covariance the noise builds up over dt;
# one transition is computed for each distinct interval, and the sum over
# observations runs in compiled code (src/likelihood.cpp).

ou_loglik <- function(x, mu, A, B, noise = NULL, dt = NULL, h = NULL, horizon = NULL, t0 = NULL, grid = NULL,
                      threads = NULL, error = NULL, start = NULL, time_unit = NULL) {
  call <- sys.call()
  list(x, mu, A, B)  # a missing argument is reported from this call
  # Measurement error, missing values or a law of the first state: the
  # Kalman filter (R/observe.R).
  if (!is.null(error) || !is.null(start))
    return(observed_loglik(x, mu, A, B, noise, list(h = h, dt = dt, horizon = horizon, t0 = t0, grid = grid,
                                                     time_unit = time_unit), threads, error, start, call))
  lost <- imaginary_parts()
  data <- observed_paths(x, noise, list(h = h, dt = dt, horizon = horizon, t0 = t0, grid = grid, time_unit = time_unit),
                         threads, call, lost$note)
  model <- checked_parameters(lost$note(mu, "mu"), lost$note(A, "A"), lost$note(B, "B"), data, call)
  lost$warn(call)
  loglik_value(data, model$mu, model$A, model$Q, call)
}

# mu, A and Q of the model that ou_loglik() is asked about, checked as the
# simulators check them and against the data's dimension n.  A likelihood
# needs noise in every direction: with a singular Q the observations have no
# density to evaluate.
checked_parameters <- function(mu, A, B, data, call) {
  n <- data$n
  mu <- level_vector(mu, call)
  if (length(mu) != n)
    refuse_in_r("mu", sprintf("'mu' must have one level for each of the %d component%s of 'x', not %d", n,
                              if (n == 1) "" else "s", length(mu)), call)
  A <- square_matrix(A, "A", n, call)
  B <- square_matrix(B, "B", n, call)
  # mu's levels as a fit's coefficients name them, mu[a], name component a.
  if (!is.null(names(mu)) && all(grepl("^mu\\[.*\\]$", names(mu))))
    names(mu) <- sub("^mu\\[(.*)\\]$", "\\1", names(mu))
  # The data's names, else mu's, say which component is which.
  named <- if (!is.null(data$names)) list(names = data$names, by = "x")
           else if (!is.null(given_names(names(mu)))) list(names = given_names(names(mu)), by = "mu")
  if (!is.null(named)) {
    mu <- mu[by_component(names(mu), named, "mu", "its levels", call)]
    A <- A[by_component(rownames(A), named, "A", "its rows", call), by_component(colnames(A), named, "A", "its columns", call),
           drop = FALSE]
    # B's columns are the noise's sources, whose order Q = B B^T does not see.
    B <- B[by_component(rownames(B), named, "B", "its rows", call), , drop = FALSE]
  }
  Q <- noise_covariance(B, data$noise)
  if (!all(is.finite(Q))) refuse_in_r("B", "'B': the noise's covariance overflows", call)
  check_full_noise(Q, data$noise, call)
  list(mu = as.vector(mu), A = unname(A), Q = unname(Q))
}

# Names that name every component (none missing or empty), made unique as
# the results' components are (component_names()); else NULL.
given_names <- function(labels) {
  if (is.null(labels) || anyNA(labels) || any(labels == "")) return(NULL)
  make.unique(labels)
}

# The order that puts what `labels` name in the order of named$names, all of
# it where `labels` name nothing; names that are not those components are
# refused, naming `argument`.
by_component <- function(labels, named, argument, what, call) {
  labels <- given_names(labels)
  n <- length(named$names)
  if (is.null(labels)) return(seq_len(n))
  at <- match(named$names, labels)
  if (anyNA(at))
    refuse_in_r(argument, sprintf("'%s' names %s %s, but '%s' names the components %s", argument, what,
                                  paste(labels, collapse = ", "), named$by, paste(named$names, collapse = ", ")), call)
  at
}

check_full_noise <- function(Q, noise, call) {
  n <- nrow(Q)
  if (noise == "per-component") {
    silent <- which(diag(Q) == 0)
    if (length(silent))
      refuse_in_r("B", sprintf(paste("'B': component %d has no noise (a zero row of B); the likelihood needs",
                                     "noise in every component"), silent[1]), call)
    return(invisible())
  }
  values <- eigen(Q, symmetric = TRUE, only.values = TRUE)$values
  if (values[n] <= n * .Machine$double.eps * values[1])
    refuse_in_r("B", sprintf(paste("'B' must be of full rank for the likelihood: the noise covariance B B^T",
                                   "is singular (%d x %d, rank %d), so the observations have no density"),
                             n, n, sum(values > n * .Machine$double.eps * values[1])), call)
}

# The log-likelihood of the data at mu, A and Q (checked), from the compiled
# sum; a singular step covariance that Q's check let through (a component
# with noise of the order of rounding beside the others) is refused naming B.
loglik_value <- function(data, mu, A, Q, call) {
  if (length(data$intervals) == 0) return(0)  # no row follows another
  step <- exact_transitions(A, Q, data$intervals, call)
  singular <- list(argument = "B", message = paste("'B': the noise's covariance over an interval is singular to",
                                                   "working precision (a component with very little noise beside",
                                                   "the others?)"))
  core_loglik(data$values, data$steps, mu, step$D, step$C, data$threads, call, restate = list(C = singular))
}

# D = M - I and C over each interval, refused naming A when they leave the
# range of doubles (an unstable A over a long interval): the compiled code
# looks at each as it makes it.
exact_transitions <- function(A, Q, intervals, call) core_transitions(A, Q, intervals, call, finite = TRUE)

# The observations of x, checked, with their times, as the likelihood reads
# them: `values`, all paths' rows one path after the other (rows x n);
# `steps`, for each row 0 where a path begins, else the number of the
# distinct interval from the row before, whose lengths are `intervals`; and
# what the methods of a fit need: the component names, the noise and where
# it came from ("given", "recorded" by the data, or "default"), each path's
# first and last rows and times, and `grid`, the times of the first path
# when they are not equally spaced (else NULL, and `spacing` their step),
# and `time_unit`, the unit of times given as dates (NULL for plain
# numbers: R/timed.R); and the threads the sum may run on.  `note` sees x
# and the time arguments before they are read (imaginary_parts()).  With
# missing TRUE, NA entries are kept (for the Kalman filter), and where most
# intervals are groups of their own, `by_row` is list(intervals, steps) as
# interval_steps() gives them (else NULL): the filter's transitions, one for
# each row in order of row.  `times` holds
# every row's time when they are not equally spaced.
observed_paths <- function(x, noise, times, threads, call, note = function(x, name) x, missing = FALSE) {
  threads <- threads_wanted(threads, call)$count
  segments <- path_segments(x, times, call, note)
  n <- ncol(segments[[1]]$values)
  if (!all(vapply(segments, function(s) ncol(s$values), 1L) == n))
    refuse_in_r("x", "the paths of 'x' must all have the same number of components", call)
  if (n == 0) refuse_in_r("x", "'x' must have at least one component", call)
  names <- segment_names(segments, call)
  if (!is.null(names)) segments <- lapply(segments, function(b) {
    at <- by_component(colnames(b$values), list(names = names, by = "x"), "x", "its components", call)
    if (!identical(at, seq_len(n))) b$values <- b$values[, at, drop = FALSE]
    b
  })
  values <- if (length(segments) == 1) segments[[1]]$values else do.call(rbind, lapply(segments, `[[`, "values"))
  if (!identical(colnames(values), names)) colnames(values) <- names  # no copy of x to set what it has
  if (!is.double(values)) storage.mode(values) <- "double"
  if (missing) check_no_infinite(values, call) else check_finite_rows(values, call)
  per_path <- function(field) unlist(lapply(segments, function(s) rep(s[[field]], length(s$lengths))))
  lengths <- unlist(lapply(segments, `[[`, "lengths"))
  if (any(lengths == 0)) refuse_in_r("x", "each path of 'x' must have at least one row", call)
  first <- cumsum(c(1L, lengths[-length(lengths)]))
  total <- sum(lengths)
  spacing <- unique(unlist(lapply(segments, `[[`, "spacing")))
  if (length(spacing) == 1 && all(vapply(segments, function(s) !is.null(s$spacing), NA))) {
    intervals <- if (total > length(lengths)) spacing else double()
    steps <- rep.int(1L, total)
    steps[first] <- 0L
  } else {
    spacing <- NULL
    grids <- unlist(lapply(segments, function(s) rep(list(s$times %||% (s$start + (seq_len(s$lengths[1]) - 1) * s$spacing)),
                                                   length(s$lengths))), recursive = FALSE)
    row_times <- if (length(grids) == 1 && is.null(attributes(grids[[1]]))) grids[[1]] else unlist(grids)
    groups <- interval_steps(row_times, vapply(grids, length, 1L), by_row = missing)
    if (groups$row > 0) refuse_in_r(segments[[1]]$time_argument, "the times of each path must be increasing", call)
    intervals <- groups$lengths
    steps <- groups$steps
  }
  noise <- data_noise(noise, segments, call)
  list(values = values, steps = steps, intervals = intervals, n = n, names = names,
       noise = noise$noise, noise_source = noise$source, first = first, last = first + lengths - 1L,
       start = per_path("start"), end = per_path("end"), spacing = spacing, grid = if (is.null(spacing)) grids[[1]],
       times = if (is.null(spacing)) row_times, time_unit = data_time_unit(segments, times$time_unit, call),
       threads = threads, by_row = if (is.null(spacing) && !is.null(groups$row_lengths))
         list(intervals = groups$row_lengths, steps = groups$row_steps))
}

# The components' names, as the first path that names them gives them (NULL
# if none does): every path that names its components is then read by name,
# and must name the same ones.
segment_names <- function(segments, call) {
  labels <- lapply(segments, function(b) given_names(colnames(b$values)))
  named <- Filter(Negate(is.null), labels)
  if (length(named) == 0) return(NULL)
  for (other in named[-1])
    if (!setequal(other, named[[1]]))
      refuse_in_r("x", sprintf("the paths of 'x' name different components (%s; %s)", paste(named[[1]], collapse = ", "),
                               paste(other, collapse = ", ")), call)
  named[[1]]
}

# Whether every entry of v is finite, without a logical vector of its
# length: a finite sum means finite entries, and only a sum that is not
# (finite entries may overflow it) is looked at entry by entry.
all_finite <- function(v) is.finite(sum(v)) || all(is.finite(v))

# A finite sum means finite values; only otherwise is the culprit looked for.
check_finite_rows <- function(values, call) {
  if (is.finite(sum(values))) return(invisible())
  bad <- which(!is.finite(values))
  if (length(bad) == 0) return(invisible())  # finite values whose sum overflows
  refuse_in_r("x", sprintf(paste("'x' must be finite: row %d holds %s (leave out the rows of missing",
                                 "observations and give the times of the others)"),
                           (bad[1] - 1) %% nrow(values) + 1, format(values[bad[1]])), call)
}

# Intervals equal but for the rounding of the times they are differences
# of are one interval, of their mean length: two intervals are one when
# they differ by no more than their two slacks (`slack`, from
# interval_slack()), so that a regular grid, however its times were
# rounded, has one interval.  Sorted once, the intervals are swept in
# order of length: each joins the group being swept when it is one with
# the group's shortest interval, else it begins the next group.  The sweep
# is the compiled code's (src/intervals.h); a single group's length is
# mean() of the intervals.  list(lengths = the groups' lengths in order of
# length, index = each interval's group).
interval_groups <- function(gaps, slack) {
  groups <- core_interval_groups(as.double(gaps), as.double(slack))
  if (length(groups$lengths) == 1) groups$lengths <- mean(gaps)
  groups
}

# The same from the paths' times, one path after the other, path p
# `lengths[p]` of them, each interval's slack by interval_slack() from its
# path's first time: list(steps = for each row 0 where a path begins, else
# the group of the interval from the row before, lengths = the groups'
# lengths, row = the first row whose time is not after the one before,
# else 0).  With by_row TRUE, where most intervals are groups of their own,
# also row_lengths and row_steps (core_interval_steps()): a transition for
# each row, in order of row, which the filter reads one after the other
# rather than each row's group's out of order; else they are NULL.
interval_steps <- function(times, lengths, by_row = FALSE) {
  groups <- core_interval_steps(as.double(times), as.integer(lengths), by_row)
  if (length(groups$lengths) == 1) groups$lengths <- mean(diff(times)[groups$steps[-1] > 0])
  groups
}

# The noise the likelihood is for: as given, else as the data record it
# (one for all its paths), else shared noise, the model dX = A (X - mu) dt
# + B dW.
data_noise <- function(noise, segments, call) {
  if (!is.null(noise)) return(list(noise = choose_one(noise, noise_choices, "noise", call), source = "given"))
  recorded <- unique(unlist(lapply(segments, `[[`, "noise")))
  if (length(recorded) > 1)
    refuse_in_r("noise", sprintf("the paths of 'x' were made with different noise (%s): give 'noise'",
                                 paste0('"', recorded, '"', collapse = " and ")), call)
  if (length(recorded) == 1) return(list(noise = recorded, source = "recorded"))
  list(noise = "shared", source = "default")
}

# x as a list of segments of paths that share their times, each
# list(values = the paths' rows one path after the other (rows x
# components), lengths = rows of each path, start and end = the first and
# last time, spacing = the step between rows if they are equally spaced,
# else NULL and times = the times of the rows, noise = as recorded or NULL,
# time_argument = the argument the times came from, unit = the unit of
# dates or NULL).  A result of the simulators carries its times and so takes
# no time arguments, and so does data that carries them (a ts, a zoo series,
# a data frame with a column of dates: carried_times(), R/timed.R); other
# plain data (a matrix, a data frame, a vector for one component, an array
# of paths, or a list of any of these) takes them as the simulators do, its
# rows fixing the number of times.
path_segments <- function(x, times, call, note) {
  if (is.list(x) && !is.data.frame(x)) {
    if (length(x) == 0) refuse_in_r("x", "'x' must hold at least one path", call)
    if (is.list(times$grid)) return(paths_on_own_grids(x, times, call, note))  # R/observe.R
    return(unlist(lapply(x, path_segments, times = times, call = call, note = note), recursive = FALSE))
  }
  if (inherits(x, c("ou_path", "ou_paths"))) {
    given <- given_times(times)
    if (length(given))
      refuse_in_r(given[1], sprintf("'%s' cannot be given: 'x' is a result of the simulators and carries its times",
                                    given[1]), call)
    return(list(segment(x, result_axis(x), result_model(x)$noise, "x")))
  }
  carried <- carried_times(x, times, call)
  x <- carried$values
  if (is.complex(note(x, "x"))) x <- as_numbers(x)
  if (!is.numeric(x))
    refuse_in_r("x", paste("'x' must be a numeric matrix (times x components), a data frame, a time series (ts or",
                           "zoo), an array or list of paths, or a result of the simulators"), call)
  if (is.null(dim(x))) x <- matrix(x, ncol = 1)
  if (!length(dim(x)) %in% 2:3) refuse_in_r("x", "'x' must be a matrix or an array of paths", call)
  observed <- carried$axis %||% plain_axis(dim(x)[1], times, call, note)
  list(segment(x, observed, NULL, observed$argument))
}

# A matrix is one path, its values used as they are; an array's paths are
# put one after the other.
segment <- function(x, axis, noise, argument) {
  d <- dim(x)
  values <- if (length(d) == 2) x else matrix(aperm(x, c(1, 3, 2)), d[1] * d[3], d[2], dimnames = list(NULL, dimnames(x)[[2]]))
  end <- if (is.null(axis$spacing)) axis$times[d[1]] else axis$start + (d[1] - 1) * axis$spacing
  list(values = values, lengths = if (length(d) == 2) d[1] else rep(d[1], d[3]), start = axis$start, end = end,
       spacing = axis$spacing, times = axis$times, noise = noise, time_argument = argument, unit = axis$unit)
}

# The time axis of a result's rows: their step and first time when they
# are equally spaced (every row of a regular axis), else their times.
result_axis <- function(x) {
  model <- result_model(x)
  if (is.null(model$rows) && isTRUE(is.finite(model$dt))) return(list(start = model$t0, spacing = model$dt))
  times <- time(x)
  list(start = times[1], times = times)
}

# The time axis of `count` rows of plain data, given as the simulators take
# it (model_times()), the rows fixing the number of times: as for a result,
# with the argument that gave it, and the unit of a grid or t0 given as
# dates.
plain_axis <- function(count, times, call, note) {
  dated <- dated_arguments(times, call)
  times <- dated$times
  if (!is.null(times$grid)) {
    axis <- model_times(h = times$h, dt = times$dt, horizon = times$horizon, t0 = times$t0, grid = times$grid,
                        call = call, note = note)
    if (axis$nTimes != count)
      refuse_in_r("grid", sprintf("'grid' must have a time for each of the %d rows of 'x', not %d", count,
                                  axis$nTimes), call)
    return(list(start = axis$t0, spacing = if (is.finite(axis$dt)) axis$dt, times = axis$grid, argument = "grid",
                unit = dated$unit))
  }
  axis <- model_times(h = times$h, dt = times$dt, nTimes = count, horizon = times$horizon, t0 = times$t0,
                      call = call, note = note, rows_of = "x")
  given <- c("dt", "h", "horizon")[!vapply(times[c("dt", "h", "horizon")], is.null, NA)]
  list(start = axis$t0, spacing = axis$dt, argument = given[1], unit = dated$unit)
}
