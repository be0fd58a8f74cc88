# ou_fit() with measurement error, missing values or a law of the first
# state: the likelihood of the Kalman filter (R/observe.R, kalman_run()),
# maximised numerically in the fit's coordinates (fit_coordinates()), with
# the error's variances, one a component, on the log scale beside them when
# error = "estimate", or R held at the value given.  Standard errors come
# from the observed information as for the fit without error, the
# log-variances carried back by the delta method as Q's are.

error_fit <- function(x, noise, times, threads, fixed, error, start, lost, call) {
  data <- observed_paths(x, noise, times, threads, call, lost$note, missing = TRUE)
  check_no_infinite(data$values, call)
  n <- data$n
  estimating <- is.character(error)
  if (estimating) choose_one(error, "estimate", "error", call)
  held_error <- if (!estimating) error_covariance(error, n, call)
  data$fixed <- fixed_entries(fixed, data, call)
  check_enough_steps(data, call)
  lost$warn(call)
  guess <- error_start(data, held_error, call)
  labels <- fit_labels(data)
  names <- c(parameter_layout(n, data$noise, labels)$names, if (estimating) error_names(labels))
  coordinates <- error_coordinates(data, guess, held_error)
  complete_firsts <- !anyNA(data$values[data$first, , drop = FALSE])
  transitions <- transition_cache(data, call)
  filtered <- function(m) {
    law <- start_law(start, m$mu, m$A, m$Q, all(m$R == 0), complete_firsts, call)
    kalman_run(list(mu = m$mu, A = m$A, Q = m$Q, data = data, R = m$R, start = law, step = transitions(m$A, m$Q)),
               smooth = FALSE, call)$loglik
  }
  # The start law is checked once at the start, so that a refusal of it
  # comes before the search.
  start_law(start, guess$mu, guess$A, guess$Q, all(guess$R == 0), complete_firsts, call)
  floor <- c(rep(-Inf, length(coordinates$free) - n * estimating), rep(log(1e-8), n * estimating))
  floored <- character()
  estimate <- numeric_fit(data, constrained_start(guess, data$fixed), NULL, call, coordinates, filtered, floor,
                          function(k) floored <<- c(floored, labels[k - (length(floor) - n)]))
  if (length(floored))
    warn_in_r("error", sprintf(paste("the data cannot separate the measurement error of %s from the noise: its",
                                     "variance went to the floor of the search (%s of the component's variance),",
                                     "where it is held, with no standard error"),
                               paste(floored, collapse = ", "), format(1e-8)), call)
  vcov <- observed_information(data, estimate, call, names)
  if (length(floored)) {
    at <- error_names(labels)[labels %in% floored]
    vcov[at, ] <- NA
    vcov[, at] <- NA
  }
  if (estimating) check_error_separated(estimate$R, vcov, labels, floored, call)
  model <- estimate
  estimate$error <- estimate$R
  estimate$error_estimated <- estimating
  estimate$loglik <- filtered(model)
  estimate$nobs <- sum(rowSums(!is.na(data$values)) > 0)
  estimate$start_kind <- start_law(start, model$mu, model$A, model$Q, all(model$R == 0), complete_firsts, call)$kind
  estimate$start_arg <- start
  new_ou_fit(data, estimate, vcov, call)
}

error_names <- function(labels) sprintf("error[%s]", labels)

# The filter's transitions for A and Q (kalman_transitions()), the last few
# kept: the differences of the fit's search and finish move one or two
# coordinates at a time, and those of mu and R leave A and Q as they were,
# so that about half of their evaluations (the transitions being most of the cost
# of one) find them here.  As many as 4 sets kept, fewer where they are
# large, never fewer than the 2 that the two sides of a difference in A or
# Q need.  `compute(A, Q)` makes them where they are not kept.
transition_cache <- function(data, call, compute = function(A, Q) kalman_transitions(A, Q, data, call)) {
  n <- data$n
  size <- max(2, min(4, floor(2^28 / (16 * n * n * max(1, length(data$intervals))))))
  kept <- list()
  function(A, Q) {
    key <- c(A, Q)
    for (k in seq_along(kept))
      if (identical(kept[[k]]$key, key)) {
        kept <<- c(kept[k], kept[-k])
        return(kept[[1]]$step)
      }
    step <- compute(A, Q)
    kept <<- c(list(list(key = key, step = step)), kept)[seq_len(min(size, length(kept) + 1))]
    step
  }
}

# An error variance whose standard error is as large as itself is not told
# apart from the noise by these data: the likelihood is nearly flat along
# it (log-variance's standard error above 1).
check_error_separated <- function(R, vcov, labels, floored, call) {
  se <- sqrt(pmax(diag(vcov)[error_names(labels)], 0))
  flat <- !(labels %in% floored) & !(se < diag(R))
  if (any(flat))
    warn_in_r("error", sprintf(paste("the data hardly separate the measurement error of %s from the noise: the",
                                     "standard error of its variance is %s times the variance"),
                               paste(labels[flat], collapse = ", "),
                               paste(format(se[flat] / diag(R)[flat], digits = 2), collapse = ", ")), call)
}

# The fit's coordinates (fit_coordinates()) and, when R is estimated, the
# logarithms of its variances over the components' squared spread after
# them; `held` is the R given, else NULL.  to_model() gives R as well, and
# `order` visits mu and R before A and Q in the differences (numeric_fit()),
# which find the transitions of the point they start from kept.
error_coordinates <- function(data, centre, held) {
  base <- fit_coordinates(data, centre)
  if (!is.null(held)) {
    to_model <- function(theta) c(base$to_model(theta), list(R = held))
    return(replace(base, "to_model", list(to_model)))
  }
  n <- data$n
  spread <- apply(data$values, 2, stats::sd, na.rm = TRUE)^2
  spread[!(spread > 0) | is.na(spread)] <- 1
  own <- seq_len(length(base$free))
  list(to_model = function(theta) c(base$to_model(theta[own]), list(R = diag(exp(theta[-own]) * spread, n))),
       from_model = function(estimate) c(base$from_model(estimate), log(diag(estimate$R) / spread)),
       jacobian = function(theta) {
         J <- base$jacobian(theta[own])
         out <- matrix(0, nrow(J) + n, ncol(J) + n)
         out[seq_len(nrow(J)), own] <- J
         out[nrow(J) + seq_len(n), ncol(J) + seq_len(n)] <- diag(exp(theta[-own]) * spread, n)
         out
       },
       free = c(base$free, rep(TRUE, n)), estimated = c(base$estimated, rep(TRUE, n)),
       order = c(seq_len(n), length(own) + seq_len(n), setdiff(own, seq_len(n))))
}

# A start for the filter's maximisation: list(mu, A, Q, Q_floor, R).
#
# R from the increments: for an OU observed with white error, an increment
# over a span s between observations has
#   E[(y(t + s) - y(t))^2] = 2 R + C(s) + (M(s) - I) V (M(s) - I)^T,
# with C(s) = Q s + O(s^2) and the last term O(s^2) (V the state's
# covariance), so the intercept of the squared increments (over one and two
# rows, whose spans differ even on an equal grid) regressed on s and s^2 is
# 2 R, and their slope Q.  Where that gives no usable value, R starts at a
# tenth of half the increments' variance.
#
# mu and A from the increments as Euler steps (increment_start()), with
# the errors' share taken out of the normal equations: an error e in the
# row a step starts from adds R to the regressors' scatter and -R to their
# products with the increment.  R held (error given) is used as it is.
error_start <- function(data, held, call) {
  n <- data$n
  rows <- seq_len(nrow(data$values))
  times <- observation_times(data)
  path <- rep.int(seq_along(data$first), data$last - data$first + 1L)
  lag <- function(l) {
    after <- rows[rows > l][path[rows[rows > l]] == path[rows[rows > l] - l]]
    list(before = after - l, after = after)
  }
  pairs <- lapply(1:2, lag)
  span <- unlist(lapply(pairs, function(p) times[p$after] - times[p$before]))
  d <- do.call(rbind, lapply(pairs, function(p) data$values[p$after, , drop = FALSE] - data$values[p$before, , drop = FALSE]))
  one_step <- seq_along(pairs[[1]]$after)
  R <- Q <- double(n)
  for (j in seq_len(n)) {
    ok <- !is.na(d[, j])
    v1 <- mean(d[one_step, j]^2, na.rm = TRUE)
    fit <- tryCatch(stats::lm.fit(cbind(1, span[ok], span[ok]^2), d[ok, j]^2)$coefficients, error = function(e) NULL)
    R[j] <- if (!is.null(fit) && all(is.finite(fit))) min(max(fit[1] / 2, v1 / 200), 0.45 * v1) else v1 / 20
    Q[j] <- if (!is.null(fit) && is.finite(fit[2]) && fit[2] > 0) fit[2] else v1 / stats::median(span[one_step])
  }
  if (!is.null(held)) R <- diag(held)
  complete <- stats::complete.cases(data$values[pairs[[1]]$before, , drop = FALSE],
                                    data$values[pairs[[1]]$after, , drop = FALSE])
  before <- data$values[pairs[[1]]$before[complete], , drop = FALSE]
  step <- d[one_step, , drop = FALSE][complete, , drop = FALSE]
  w <- span[one_step][complete]
  if (length(w) < 2 * n + 1) refuse_in_r("x", "'x' has too few pairs of complete rows one after the other to start a fit", call)
  Z <- cbind(1, before)
  scatter <- crossprod(Z * w, Z)
  products <- crossprod(Z, step)
  corrected <- scatter - sum(w) * diag(c(0, R), n + 1)
  corrected_products <- products + length(w) * rbind(0, diag(R, n))
  usable <- tryCatch(all(eigen(corrected, symmetric = TRUE, only.values = TRUE)$values > 0), error = function(e) FALSE)
  coefficients <- if (usable) solve(corrected, corrected_products) else qr.solve(scatter, products)
  A <- t(coefficients[-1, , drop = FALSE])
  # The stationary start law needs a stable A: a start that is not is
  # shifted until it is, its slowest mode decaying at half the typical
  # interval's rate.
  if (!all(is.finite(A))) A <- -diag(1 / stats::median(w), n)
  slowest <- max(Re(eigen(A, only.values = TRUE)$values))
  if (slowest >= 0) A <- A - (slowest + 0.5 / stats::median(w)) * diag(n)
  mu <- tryCatch(as.vector(solve(-A, coefficients[1, ])), error = function(e) colMeans(data$values, na.rm = TRUE))
  Q <- diag(Q, n)
  list(mu = mu, A = A, Q = Q, Q_floor = diag(diag(Q) * 1e-6, n), R = diag(R, n))
}
