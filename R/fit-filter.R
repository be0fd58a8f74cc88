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
# each subject's last row,
#   x_last ~ N(m_f, P_f),
#   x_i | x_{i+1} ~ N(m_f[i] + G (x_{i+1} - m_p[i+1]), P_f[i] - G P_p[i+1] G^T),
# G = P_f[i] M^T P_p[i+1]^-1 (M over the interval after row i).  The
# normals come from R's generator, on the main thread: for each row, from
# the last subject's last row backwards, n x nsim of them, path after path
# (each path's n in a row), times the symmetric square root of the
# conditional covariance (its eigenvalues below 0 by rounding read as 0).
# A row observed whole without error is the observation itself, exactly.
# Returns an array of times x components x paths, with the attributes
# time, subject and observed (FALSE at `at`) of its rows.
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
  out <- filtered_moments(model, call)
  step <- if (length(data$intervals)) exact_transitions(model$A, model$Q, data$intervals, call)
  values <- data$values
  exact <- all(model$R == 0)
  rows <- nrow(values)
  paths <- array(NA_real_, c(rows, n, nsim), dimnames = list(NULL, data$names %||% paste0("x", seq_len(n)), NULL))
  root <- function(S) {
    e <- eigen((S + t(S)) / 2, symmetric = TRUE)
    e$vectors %*% (sqrt(pmax(e$values, 0)) * t(e$vectors))
  }
  draw <- function(mean, S) mean + root(S) %*% matrix(stats::rnorm(n * nsim), n, nsim)
  for (s in rev(seq_along(data$first))) {
    last <- data$last[s]
    x <- draw(matrix(out$mean[, last], n, nsim), matrix(out$cov[, , last], n, n))
    if (exact && !anyNA(values[last, ])) x[] <- values[last, ]
    paths[last, , ] <- x
    for (i in rev(seq_len(last - data$first[s]) + data$first[s] - 1L)) {
      k <- data$steps[i + 1]
      M <- step$D[, , k] + diag(n)
      P <- matrix(out$cov[, , i], n, n)
      predicted <- matrix(out$predCov[, , i + 1], n, n)
      G <- t(solve(predicted, M %*% P))
      mean <- out$mean[, i] + G %*% (x - out$predMean[, i + 1])
      x <- draw(mean, P - G %*% predicted %*% t(G))
      if (exact && !anyNA(values[i, ])) x[] <- values[i, ]
      paths[i, , ] <- x
    }
  }
  lengths <- data$last - data$first + 1L
  structure(paths, time = times, subject = rep.int(seq_along(lengths), lengths), observed = observed)
}
