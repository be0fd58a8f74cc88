# What a fit says about its data through the Kalman filter (R/observe.R):
# the smoothed states (ou_smooth(fit)), the standardised innovations of a
# fit with error (residuals()), its forecasts from the filtered state at
# the last observation (predict()), and paths of the state drawn from their
# law given the data (simulate(conditional = TRUE)).

# The filter's model of a fit on the data it keeps (fit_observations()):
# the fitted mu, A and Q, its error (none for a fit without), and the start
# law it was fitted with.
fit_filter_model <- function(object, method, call) {
  observed <- kept_observations(object, method, call)
  n <- length(object$mu)
  lengths <- tabulate(observed$path, max(observed$path))
  first <- cumsum(c(1L, lengths[-length(lengths)]))
  values <- observed$values
  data <- list(values = values, steps = observed$steps, intervals = observed$intervals, first = as.integer(first),
               last = as.integer(first + lengths - 1L), n = n, times = observed$time, names = names(object$mu),
               threads = threads_wanted(NULL, call)$count)
  mu <- unname(object$mu)
  A <- unname(object$A)
  Q <- unname(object$Q)
  R <- unname(object$error %||% matrix(0, n, n))
  law <- start_law(object$start_arg, mu, A, Q, all(R == 0), !anyNA(values[first, , drop = FALSE]), call)
  list(mu = mu, A = A, Q = Q, data = data, R = R, start = law)
}

# The smoother of the fitted model on the fit's data, and at the times `at`.
smooth_fit <- function(object, at, call) smoothed(fit_filter_model(object, "ou_smooth()", call), at, call)

# The filter's moments row by row: mean and cov after each row, and the
# prediction before it (pred_mean, pred_cov), a subject's first row's the
# start law (NA for start "first", whose first row is the state).
filtered_moments <- function(model, call) {
  out <- kalman_run(model, smooth = 2L, call)
  first <- model$data$first
  if (model$start$kind != "first") {
    out$predMean[, first] <- model$start$mean
    out$predCov[, , first] <- model$start$cov
  }
  out
}

# The standardised innovations of a fit with error: for each row, the
# observed entries o less their prediction, z = L^-1 (y_o - m_o), L the
# lower Cholesky factor of P_oo + R_oo, the prediction's covariance and
# the error's; NA where nothing was observed (and at a first row that is
# the state).
filter_innovations <- function(object, call) {
  model <- fit_filter_model(object, "residuals()", call)
  out <- filtered_moments(model, call)
  values <- model$data$values
  z <- matrix(NA_real_, nrow(values), ncol(values), dimnames = list(NULL, colnames(values)))
  for (i in seq_len(nrow(values))) {
    o <- which(!is.na(values[i, ]))
    if (!length(o) || is.na(out$predMean[1, i])) next
    S <- out$predCov[o, o, i] + model$R[o, o]
    z[i, o] <- forwardsolve(step_factor(S, call), values[i, o] - out$predMean[o, i])
  }
  observed <- object$observed
  structure(z, time = observed$time, path = observed$path)
}

# The law of path `path`'s state at its last observation given the data:
# the filter's mean and covariance there (the observation itself, with
# covariance 0, for a fit without error).
last_state <- function(object, path, call) {
  n <- length(object$mu)
  if (is.null(object$error)) return(list(mean = unname(object$last[path, ]), cov = matrix(0, n, n)))
  model <- fit_filter_model(object, "predict()", call)
  out <- filtered_moments(model, call)
  row <- model$data$last[path]
  list(mean = out$mean[, row], cov = matrix(out$cov[, , row], n, n))
}

# nsim paths of the state at the fit's observation times and `at`, drawn
# from their law given the data: the filter forward, then backwards from
# each subject's last row (backward_sample(), src/kalman.cpp),
#   x_last ~ N(m_f, P_f),
#   x_i | x_{i+1} ~ N(m_f[i] + G (x_{i+1} - m_p[i+1]), P_f[i] - G M P_f[i]),
# G = P_f[i] M^T P_p[i+1]^-1 (M over the interval after row i).  The
# normals come from R's generator, on the main thread, in one call of
# rnorm() before the compiled code runs: n x nsim for each row, row after
# row from the first, path after path within a row, each path's n in a
# row; they go through the lower Cholesky factor of the conditional
# covariance (a pivot within rounding of 0 read as 0).  A row observed
# whole without error is the observation itself, exactly.  Returns an
# array of times x components x paths, with the attributes time, subject
# and observed (FALSE at `at`) of its rows.
conditional_paths <- function(object, nsim, at, call) {
  model <- fit_filter_model(object, "simulate(conditional = TRUE)", call)
  times <- model$data$times
  observed <- rep.int(TRUE, length(times))
  if (!is.null(at)) {
    extended <- with_times(model$data, times, at, call)
    model$data <- extended$data
    times <- extended$times
    observed <- extended$observed
  }
  data <- model$data
  n <- data$n
  normals <- stats::rnorm(n * nsim * nrow(data$values))
  paths <- kalman_run(model, smooth = FALSE, call, normals)$paths
  dimnames(paths) <- list(NULL, data$names %||% paste0("x", seq_len(n)), NULL)
  lengths <- data$last - data$first + 1L
  structure(paths, time = times, subject = rep.int(seq_along(lengths), lengths), observed = observed)
}
