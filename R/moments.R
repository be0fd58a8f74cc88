# The model's law, exactly: the mean and covariance of X(t) for
# dX = A (X - mu) dt + B dW from a known state, and the stationary law of a
# stable A.  Both come from the exact transition the simulators step by
# (src/transition.h): over an interval t, X(t0 + t) = mu + M (x0 - mu) plus
# noise of covariance C, M = I + D.  The noise is read as the schemes read
# it (noise_covariance() in R/schemes.R), shared by default: the SDE as
# written.

ou_moments <- function(mu, A, B, x0 = mu, times, t0 = 0, noise = c("shared", "per-component")) {
  call <- sys.call()
  model <- law_model(mu, A, B, noise, call, x0 = x0, state = TRUE)
  t0 <- one_number(t0, "t0", call)
  if (missing(times)) refuse_in_r("times", "'times' must be given: the times at or after 't0' of the moments", call)
  times <- moment_times(times, t0, call)
  n <- length(model$mu)
  intervals <- times - t0
  distinct <- unique(intervals)
  steps <- core_transitions(model$A, model$Q, distinct, call)
  at <- match(intervals, distinct)
  mean <- t(moment_means(model$x0, model$mu, steps$D)[, at, drop = FALSE])
  dimnames(mean) <- list(NULL, names(model$mu))
  labels <- component_names(mean)
  colnames(mean) <- labels
  cov <- array(steps$C[, , at], c(n, n, length(times)), dimnames = list(labels, labels, NULL))
  if (!all(is.finite(mean)) || !all(is.finite(cov))) {
    bad <- which(rowSums(!is.finite(mean)) > 0 | colSums(!is.finite(matrix(cov, n * n))) > 0)[1]
    refuse_in_r("times", sprintf("'times': at time %s the moments grow beyond the range of doubles for this 'A'",
                                 format(times[bad])), call)
  }
  structure(list(time = times, mean = mean, cov = cov), class = "ou_moments")
}

ou_stationary <- function(mu, A, B, noise = c("shared", "per-component")) {
  call <- sys.call()
  model <- law_model(mu, A, B, noise, call)
  slowest <- max(Re(eigen(model$A, only.values = TRUE)$values))
  if (slowest >= 0)
    refuse_in_r("A", sprintf(paste("'A' is not stable: it has an eigenvalue of real component %s >= 0, and the process has",
                                   "no stationary law"), format(slowest, digits = 3)), call)
  S <- core_stationary(model$A, model$Q, call)$C
  labels <- component_names(matrix(0, 0, length(model$mu), dimnames = list(NULL, names(model$mu))))
  dimnames(S) <- list(labels, labels)
  structure(list(mean = stats::setNames(unname(model$mu), labels), cov = S), class = "ou_stationary")
}

# The model of a law, checked by the simulators' own checkers: mu, A and
# (for a law from a known state) x0 in double storage, and Q, the noise's
# covariance a unit of time.
law_model <- function(mu, A, B, noise, call, x0 = NULL, state = FALSE) {
  noise <- choose_one(noise, rev(noise_choices), "noise", call)
  lost <- character()
  note_lost <- function(x, name) {
    if (is.complex(x) && any(Im(x) != 0, na.rm = TRUE)) lost <<- c(lost, name)
    x
  }
  mu <- level_vector(note_lost(mu, "mu"), call)
  n <- length(mu)
  if (n == 0) refuse_in_r("mu", "'mu' must have one or more components", call)
  A <- unname(square_matrix(note_lost(A, "A"), "A", n, call))
  B <- noise_matrix(note_lost(B, "B"), n, noise, call)
  if (state) x0 <- state_vector(note_lost(x0, "x0"), n, call)
  Q <- noise_covariance(B, noise)
  if (!all(is.finite(Q))) refuse_in_r("B", "'B': the noise's covariance overflows", call)
  if (length(lost)) warn_in_r(lost, sprintf("%s: imaginary parts discarded in coercion",
                                             paste0("'", lost, "'", collapse = ", ")), call)
  list(mu = mu, A = A, Q = Q, x0 = x0, noise = noise)
}

# Times as a numeric vector, finite and at or after t0, in any order, each
# a finite interval after it.
moment_times <- function(times, t0, call) {
  values <- if (is.null(dim(times)) || length(dim(times)) == 1) as_numbers(times)
  if (is.null(values) || is.complex(times) || length(values) == 0)
    refuse_in_r("times", sprintf("'times' must be a numeric vector of times at or after 't0', not %s",
                                 describe_value(times)), call)
  finite_or_refuse(values, "times", call)
  if (any(values < t0)) {
    first <- which(values < t0)[1]
    refuse_in_r("times", sprintf("'times' must be at or after 't0' = %s, but element %d is %s", format(t0), first,
                                 format(values[first])), call)
  }
  if (!all(is.finite(values - t0)))
    refuse_in_r("times", sprintf("'times': the interval from 't0' = %s to %s is beyond the range of doubles",
                                 format(t0), format(values[!is.finite(values - t0)][1])), call)
  values
}

# x0 + D (x0 - mu) for each interval's D (n x n x K), as an n x K matrix:
# the exact step's own order (R/schemes.R, src/engine_kernel.h), the
# products summed over the columns in R's arithmetic, not the BLAS's, so
# that the mean is the same bits under any library.
moment_means <- function(x0, mu, D) {
  n <- length(x0)
  from <- x0 - unname(mu)
  drift <- 0
  for (k in seq_len(n)) drift <- matrix(D[, k, ], n) * from[k] + drift
  drift + x0
}

print.ou_moments <- function(x, n = 6, ...) {
  count <- length(x$time)
  cat(sprintf("Exact moments of a %d-d OU process at %s\n", ncol(x$mean),
              if (count == 1) paste("time", format(x$time)) else sprintf("%d times", count)))
  shown <- seq_len(min(n, count))
  rows <- list(format(x$time[shown]), colnames(x$mean))
  cat("mean:\n")
  print(matrix(x$mean[shown, ], length(shown), dimnames = rows), ...)
  cat("sd:\n")
  print(matrix(moment_sd(x$cov)[shown, ], length(shown), dimnames = rows), ...)
  if (count > length(shown)) cat(sprintf("(and %d more times)\n", count - length(shown)))
  invisible(x)
}

# One row a time and component, the times first, as the paths' long form.
as.data.frame.ou_moments <- function(x, row.names = NULL, optional = FALSE, ..., stringsAsFactors = FALSE) {
  call <- sys.call()
  refuse_unused("as.data.frame() of moments", call, ...)
  count <- length(x$time)
  labels <- colnames(x$mean)
  columns <- list(time = rep(x$time, length(labels)), component = component_factor(labels, count, 1),
                  mean = as.vector(x$mean), sd = as.vector(moment_sd(x$cov)))
  named_rows(new_frame(columns, length(columns$time)), row.names, call)
}

# The standard deviations of each component at each time, times x
# components, from the covariances (n x n x times); a variance rounded below
# zero is none.
moment_sd <- function(cov) {
  n <- dim(cov)[1]
  sd <- vapply(seq_len(dim(cov)[3]), function(k) sqrt(pmax(diag(matrix(cov[, , k], n)), 0)), numeric(n))
  matrix(sd, ncol = n, byrow = TRUE)
}

print.ou_stationary <- function(x, ...) {
  cat(sprintf("Stationary law of a %d-d OU process\nmean:\n", length(x$mean)))
  print(x$mean, ...)
  cat("cov:\n")
  print(x$cov, ...)
  invisible(x)
}
