# The schemes a path can be made by.  The engine knows one step,
#   x' = x + drift_scale A (x - mu) + noise_scale B z,
# with z either n vectors of n normals a step, one for each component (the
# core's layout), or one vector of n normals a step (shared).  Each scheme is
# that step on matrices chosen here, once a call, on the checked model and
# before anything is drawn:
#   Euler, per-component noise  A, B as given, drift_scale = dt, noise_scale =
#                               sqrt(dt) (or the user's h, with dt = h^2): the core;
#   Euler, shared noise         the same, shared layout;
#   exact                       A := M - I, B := L, both scales 1, shared layout,
#                               so that the step is mu + M (x - mu) + L z,
# where M = expm(A dt) and L L^T = C, the covariance the noise builds up over
# the interval dt, C = integral from 0 to dt of expm(A s) Q expm(A s)^T ds,
# one (M, L) for each distinct interval of the time axis.  Q is B B^T for
# shared noise, and diag(rowSums(B^2)) for per-component noise: the core
# gives each component noise of variance dt sum(B[j, ]^2), uncorrelated
# between components.

noise_choices <- c("per-component", "shared")
method_choices <- c("euler", "exact")

# One of `choices`, as match.arg() picks it (the whole vector is the first,
# a unique prefix names one), or a refusal naming the argument.
choose_one <- function(x, choices, name, call) {
  if (identical(x, choices)) return(choices[1])
  i <- if (is.character(x) && length(x) == 1 && !is.na(x)) pmatch(x, choices) else NA
  if (is.na(i))
    refuse_in_r(name, sprintf("'%s' must be one of %s", name, paste0('"', choices, '"', collapse = ", ")), call)
  choices[i]
}

# The model the engine runs, from a record of check_model(), as the list the
# compiled entry points take (R/core.R): the Euler schemes on the user's
# matrices, with the noise scaled by h and the drift by dt (h^2 when the user
# gave h, so that old calls keep their numbers); the exact method on M - I
# and L for each distinct interval of the time axis, computed once, with
# both scales 1 and shared noise.  steps[i] names the interval of step i.
engine_model <- function(record, call = NULL) {
  mu <- unname(record$mu)
  start <- engine_start(record, call)
  if (record$method == "euler") {
    # A path of one time has no step, and no scale.
    step <- record$nTimes > 1
    return(engine_list(mu, record$A, record$B, start$x0, noise_scale = if (step) record$h else 1,
                       record$nTimes, record$rows, record$noise, drift_scale = if (step) record$dt else 1,
                       start_factor = start$factor))
  }
  sets <- exact_sets(record)
  steps <- exact_steps(record$A, record$B, sets$distinct, record$noise, call)
  engine_list(mu, steps$D, steps$L, start$x0, noise_scale = 1, record$nTimes, record$rows, "shared",
              steps = sets$steps, drift_scale = 1, start_factor = start$factor)
}

# The exact method's sets of matrices: one for each distinct interval of
# the time axis (`distinct`, in order of first use), and the set of each
# step (`steps`, NULL for one set).
exact_sets <- function(record) {
  intervals <- if (is.null(record$grid)) record$dt else diff(record$grid)
  distinct <- if (record$nTimes > 1) unique(intervals) else 1
  list(distinct = distinct, steps = if (length(distinct) > 1) match(intervals, distinct))
}

# The engine's start: the record's x0 (one state, or a column a path), or
# for x0 = "stationary" mu with a factor F of the stationary covariance S
# (F F^T = S): each path starts at mu + F z, z n normals of its own stream
# drawn before its steps.  S is ou_stationary()'s, the exact transition over
# an interval beyond which doubling it changes no bit (core_stationary());
# F is that transition's own factor (core_exact_steps()).  Q as the scheme
# reads B, so that the law is that of the process the scheme approximates.
engine_start <- function(record, call) {
  if (!identical(record$x0, "stationary")) return(list(x0 = record$x0, factor = NULL))
  slowest <- max(Re(eigen(record$A, only.values = TRUE)$values))
  if (slowest >= 0)
    refuse_in_r("x0", sprintf(paste("'x0' = \"stationary\" needs a stable 'A', but it has an eigenvalue of real",
                                    "component %s >= 0, and the process has no stationary law"),
                              format(slowest, digits = 3)), call)
  Q <- noise_covariance(record$B, record$noise)
  if (!all(is.finite(Q)))
    refuse_in_r("B", "'B': the noise's covariance overflows for x0 = \"stationary\"", call)
  interval <- core_stationary(record$A, Q, call)$interval
  n <- record$n
  factor <- matrix(core_exact_steps(record$A, Q, interval, call)$L, n, n)
  list(x0 = unname(record$mu), factor = factor)
}

# The noise's covariance a unit of time, Q, from B as the schemes read it:
# B B^T for shared noise; for per-component noise, each component's own,
# the squared length of its row of B, uncorrelated.  The exact method and
# the likelihood both take it from here.  Summed column by column, every
# product rounded, in the compiled code (core_noise_covariance()): R's own
# arithmetic on B[, k] B[, k]^T, not the BLAS's, whose rounding differs
# from one library to another: the same Q, and so the same paths, under
# any.
noise_covariance <- function(B, noise) {
  if (!is.double(B)) storage.mode(B) <- "double"
  core_noise_covariance(B, noise == "shared")
}

# The exact transition over each of `intervals` as D = M - I, C and L with
# L L^T = C (R/core.R, src/transition.h).  A transition beyond the range of
# doubles is refused naming its cause and the first interval it is over.
exact_steps <- function(A, B, intervals, noise, call) {
  Q <- noise_covariance(B, noise)
  if (!all(is.finite(Q)))
    refuse_in_r("B", "'B': the noise's covariance overflows for method = \"exact\"", call)
  steps <- core_exact_steps(A, Q, as.double(intervals), call)
  n <- nrow(A)
  finite <- colSums(!is.finite(matrix(steps$D, n * n))) == 0 & colSums(!is.finite(matrix(steps$C, n * n))) == 0
  if (!all(finite))
    refuse_in_r("A", sprintf("'A': the transition over a step of %g grows beyond the range of doubles",
                             intervals[which(!finite)[1]]), call)
  steps
}

# What this session has been told already.
told <- new.env(parent = emptyenv())

# Under the core's default noise (a call in h that does not choose it), B's
# off-diagonal entries correlate nothing: said once a session, when B has
# some.
warn_default_noise <- function(record, call) {
  B <- record$B
  if (!"noise" %in% record$defaulted || record$noise != "per-component" || isTRUE(told$default_noise) ||
      !any(B[row(B) != col(B)] != 0)) return(invisible())
  told$default_noise <- TRUE
  warn_in_r("noise", paste(
    "'B' has off-diagonal entries, but a call in 'h' (the core's unit) takes the core's noise = \"per-component\",",
    "each component's noise its own: B sets only their variances and correlates nothing. For",
    "dX = A (X - mu) dt + B dW give the step as 'dt' (or noise = \"shared\", with method = \"exact\" for no",
    "discretisation error); give noise = \"per-component\" to keep the core's scheme. (Said once a session.)"), call)
}

# `times` is the old name of `rows`, row numbers, and reads as if it took
# times: said once a session, once kept_rows() has accepted the rows.
warn_times_renamed <- function(call) {
  if (isTRUE(told$times_renamed)) return(invisible())
  told$times_renamed <- TRUE
  warn_in_r("times", paste(
    "'times' is the old name of 'rows' and means row numbers, not times: give the rows as 'rows =',",
    "or their times as 'at ='. (Said once a session.)"), call)
}

# An Euler path of finite input that reaches a non-finite value has
# diverged: one warning a call, with the first time it shows.  A non-finite
# component stays non-finite at every later step (its own previous value is
# a term of its next, and Inf or NaN plus, or 0 times, anything is not
# finite), so the last kept row of each path tells whether any row left the
# range; only then are the rows searched.
warn_if_unstable <- function(values, record, call) {
  d <- dim(values)
  if (record$method != "euler" || length(values) == 0) return(invisible())
  last <- if (length(d) == 3) values[d[1], , ] else values[d[1], ]
  if (all(is.finite(last))) return(invisible())
  bad <- !is.finite(values)
  rows <- which(rowSums(matrix(bad, d[1])) > 0)
  paths <- if (length(d) == 3) sum(colSums(matrix(bad, d[1] * d[2])) > 0) else 1
  row <- (record$rows %||% seq_len(record$nTimes))[rows[1]]
  at <- if (is.null(record$grid)) record$t0 + (row - 1) * record$dt else record$grid[row]
  warn_in_r(if (is.null(record$grid)) "dt" else "grid", sprintf(paste(
    "the Euler step is unstable for this A and step: %s left the range of doubles by time %s (row %d);",
    "use a smaller step, or method = \"exact\""),
    if (length(d) == 3) sprintf("%d of %d paths", paths, d[3]) else "the path", format(at), row), call)
}
