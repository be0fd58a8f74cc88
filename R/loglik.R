# The exact Gaussian likelihood of observed paths of
#   dX = A (X - mu) dt + noise,   noise covariance Q per unit time,
# conditional on each path's first observation.  Over an interval of length
# dt an observation follows the one before as
#   x[i] = x[i-1] + D (x[i-1] - mu) + e,   e ~ N(0, C),
# with D = expm(A dt) - I and C the covariance the noise builds up over dt;
# one transition is computed for each distinct interval, and the sum over
# observations runs in compiled code (src/likelihood.cpp).

ou_loglik <- function(x, mu, A, B, noise = NULL, dt = NULL, h = NULL, horizon = NULL, t0 = NULL, grid = NULL,
                      threads = NULL, error = NULL, start = NULL) {
  call <- sys.call()
  list(x, mu, A, B)  # a missing argument is reported from this call
  # Measurement error, missing values or a law of the first state: the
  # Kalman filter (R/observe.R).
  if (!is.null(error) || !is.null(start))
    return(observed_loglik(x, mu, A, B, noise, list(h = h, dt = dt, horizon = horizon, t0 = t0, grid = grid),
                           threads, error, start, call))
  data <- observed_paths(x, noise, list(h = h, dt = dt, horizon = horizon, t0 = t0, grid = grid), threads, call)
  model <- checked_parameters(mu, A, B, data, call)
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
  Q <- noise_covariance(B, data$noise)
  if (!all(is.finite(Q))) refuse_in_r("B", "'B': the noise's covariance overflows", call)
  check_full_noise(Q, data$noise, call)
  list(mu = as.vector(mu), A = unname(A), Q = unname(Q))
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
  tryCatch(core_loglik(data$values, data$steps, mu, step$D, step$C, data$threads),
    pathwick_error = function(e) {
      if (!identical(e$argument, "C")) stop(e)
      refuse_in_r("B", paste("'B': the noise's covariance over an interval is singular to working precision",
                             "(a component with very little noise beside the others?)"), call)
    })
}

# D = M - I and C over each interval, refused when they leave the range of
# doubles (an unstable A over a long interval).
exact_transitions <- function(A, Q, intervals, call) {
  step <- core_transitions(A, Q, intervals)
  if (!all(is.finite(step$D)) || !all(is.finite(step$C)))
    refuse_in_r("A", sprintf("'A': the transition over an interval of %g grows beyond the range of doubles",
                             max(intervals)), call)
  step
}

# The observations of x, checked, with their times, as the likelihood reads
# them: `values`, all paths' rows one path after the other (rows x n);
# `steps`, for each row 0 where a path begins, else the number of the
# distinct interval from the row before, whose lengths are `intervals`; and
# what the methods of a fit need: the component names, the noise and where
# it came from ("given", "recorded" by the data, or "default"), each path's
# first and last rows and times, and `grid`, the times of the first path
# when they are not equally spaced (else NULL, and `spacing` their step);
# and the threads the sum may run on.
# With missing TRUE, NA entries are kept (for the Kalman filter), and `times`
# holds every row's time when they are not equally spaced.
observed_paths <- function(x, noise, times, threads, call, missing = FALSE) {
  threads <- threads_wanted(threads, call)$count
  blocks <- path_blocks(x, times, call)
  n <- ncol(blocks[[1]]$values)
  if (!all(vapply(blocks, function(b) ncol(b$values), 1L) == n))
    refuse_in_r("x", "the paths of 'x' must all have the same number of components", call)
  if (n == 0) refuse_in_r("x", "'x' must have at least one component", call)
  values <- if (length(blocks) == 1) blocks[[1]]$values else do.call(rbind, lapply(blocks, `[[`, "values"))
  if (!is.double(values)) storage.mode(values) <- "double"
  if (missing) check_no_infinite(values, call) else check_finite_rows(values, call)
  per_path <- function(field) unlist(lapply(blocks, function(b) rep(b[[field]], length(b$lengths))))
  lengths <- unlist(lapply(blocks, `[[`, "lengths"))
  if (any(lengths == 0)) refuse_in_r("x", "each path of 'x' must have at least one row", call)
  first <- cumsum(c(1L, lengths[-length(lengths)]))
  total <- sum(lengths)
  spacing <- unique(unlist(lapply(blocks, `[[`, "spacing")))
  if (length(spacing) == 1 && all(vapply(blocks, function(b) !is.null(b$spacing), NA))) {
    intervals <- if (total > length(lengths)) spacing else double()
    steps <- rep.int(1L, total)
    steps[first] <- 0L
  } else {
    spacing <- NULL
    grids <- unlist(lapply(blocks, function(b) rep(list(b$times %||% (b$start + (seq_len(b$lengths[1]) - 1) * b$spacing)),
                                                   length(b$lengths))), recursive = FALSE)
    gaps <- unlist(lapply(grids, diff))
    if (any(!(gaps > 0))) refuse_in_r(blocks[[1]]$time_argument, "the times of each path must be increasing", call)
    groups <- interval_groups(gaps, max(vapply(grids, function(t) max(abs(t)), 0)))
    intervals <- groups$lengths
    follows <- rep.int(TRUE, total)
    follows[first] <- FALSE
    steps <- integer(total)
    steps[follows] <- groups$index
  }
  noise <- data_noise(noise, blocks, call)
  list(values = values, steps = steps, intervals = intervals, n = n, names = colnames(blocks[[1]]$values),
       noise = noise$noise, noise_source = noise$source, first = first, last = first + lengths - 1L,
       start = per_path("start"), end = per_path("end"), spacing = spacing, grid = if (is.null(spacing)) grids[[1]],
       times = if (missing && is.null(spacing)) unlist(grids), threads = threads)
}

# A finite sum means finite values; only otherwise is the culprit looked for.
check_finite_rows <- function(values, call) {
  if (is.finite(sum(values))) return(invisible())
  bad <- which(!is.finite(values))
  if (length(bad) == 0) return(invisible())  # finite values whose sum overflows
  refuse_in_r("x", sprintf(paste("'x' must be finite: row %d holds %s (leave out the rows of missing",
                                 "observations and give the times of the others)"),
                           (bad[1] - 1) %% nrow(values) + 1, format(values[bad[1]])), call)
}

# Intervals equal but for the rounding of the times they are differences of
# (within 64 ulps of the largest time) are one interval, of their mean
# length: a regular grid has one interval, however its times were rounded.
interval_groups <- function(gaps, scale) {
  if (length(gaps) == 0) return(list(lengths = double(), index = integer()))
  tolerance <- 64 * .Machine$double.eps * scale
  span <- range(gaps)
  if (span[2] - span[1] <= tolerance) return(list(lengths = mean(gaps), index = rep(1L, length(gaps))))
  distinct <- sort(unique(gaps))
  starts <- distinct[1]
  for (g in distinct[-1]) if (g - starts[length(starts)] > tolerance) starts <- c(starts, g)
  index <- findInterval(gaps, starts)
  list(lengths = as.vector(rowsum(gaps, index, reorder = TRUE)) / tabulate(index, length(starts)), index = index)
}

# The noise the likelihood is for: as given, else as the data record it
# (one for all its paths), else shared noise, the model dX = A (X - mu) dt
# + B dW.
data_noise <- function(noise, blocks, call) {
  if (!is.null(noise)) return(list(noise = choose_one(noise, noise_choices, "noise", call), source = "given"))
  recorded <- unique(unlist(lapply(blocks, `[[`, "noise")))
  if (length(recorded) > 1)
    refuse_in_r("noise", sprintf("the paths of 'x' were made with different noise (%s): give 'noise'",
                                 paste0('"', recorded, '"', collapse = " and ")), call)
  if (length(recorded) == 1) return(list(noise = recorded, source = "recorded"))
  list(noise = "shared", source = "default")
}

# x as a list of blocks of paths that share their times, each
# list(values = the paths' rows one path after the other (rows x
# components), lengths = rows of each path, start and end = the first and
# last time, spacing = the step between rows if they are equally spaced,
# else NULL and times = the times of the rows, noise = as recorded or NULL,
# time_argument = the argument the times came from).  A result of the
# simulators carries its times and so takes no time arguments; plain data (a
# matrix, a data frame, a vector for one component, an array of paths, or a
# list of any of these) takes them as the simulators do, its rows fixing
# the number of times.
path_blocks <- function(x, times, call) {
  if (is.list(x) && !is.data.frame(x)) {
    if (length(x) == 0) refuse_in_r("x", "'x' must hold at least one path", call)
    if (is.list(times$grid)) return(paths_on_own_grids(x, times, call))  # R/observe.R
    return(unlist(lapply(x, path_blocks, times = times, call = call), recursive = FALSE))
  }
  if (inherits(x, c("ou_path", "ou_paths"))) {
    given <- names(Filter(Negate(is.null), times))
    if (length(given))
      refuse_in_r(given[1], sprintf("'%s' cannot be given: 'x' is a result of the simulators and carries its times",
                                    given[1]), call)
    return(list(block(x, result_axis(x), result_model(x)$noise, "x")))
  }
  if (is.data.frame(x)) x <- as.matrix(x)
  if (!is.numeric(x))
    refuse_in_r("x", "'x' must be a numeric matrix (times x components), an array or list of paths, or a result of the simulators",
                call)
  if (is.null(dim(x))) x <- matrix(x, ncol = 1)
  if (!length(dim(x)) %in% 2:3) refuse_in_r("x", "'x' must be a matrix or an array of paths", call)
  observed <- plain_axis(dim(x)[1], times, call)
  list(block(x, observed, NULL, observed$argument))
}

# A matrix is one path, its values used as they are; an array's paths are
# put one after the other.
block <- function(x, axis, noise, argument) {
  d <- dim(x)
  values <- if (length(d) == 2) x else matrix(aperm(x, c(1, 3, 2)), d[1] * d[3], d[2], dimnames = list(NULL, dimnames(x)[[2]]))
  end <- if (is.null(axis$spacing)) axis$times[d[1]] else axis$start + (d[1] - 1) * axis$spacing
  list(values = values, lengths = if (length(d) == 2) d[1] else rep(d[1], d[3]), start = axis$start, end = end,
       spacing = axis$spacing, times = axis$times, noise = noise, time_argument = argument)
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
# with the argument that gave it.
plain_axis <- function(count, times, call) {
  if (!is.null(times$grid)) {
    axis <- model_times(h = times$h, dt = times$dt, horizon = times$horizon, t0 = times$t0, grid = times$grid,
                        call = call)
    if (axis$nTimes != count)
      refuse_in_r("grid", sprintf("'grid' must have a time for each of the %d rows of 'x', not %d", count,
                                  axis$nTimes), call)
    return(list(start = axis$t0, spacing = if (is.finite(axis$dt)) axis$dt, times = axis$grid, argument = "grid"))
  }
  axis <- model_times(h = times$h, dt = times$dt, nTimes = count, horizon = times$horizon, t0 = times$t0,
                      call = call)
  given <- c("dt", "h", "horizon")[!vapply(times[c("dt", "h", "horizon")], is.null, NA)]
  list(start = axis$t0, spacing = axis$dt, argument = given[1])
}
