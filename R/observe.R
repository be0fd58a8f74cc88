# Observations with measurement error and missing values: the likelihood by
# the Kalman filter and the states by the Rauch-Tung-Striebel smoother.
# The state follows dX = A (X - mu) dt + noise; subject s's rows are
#   y_i = X(t_i) + e_i,   e_i ~ N(0, R),
# any entry of any row NA.  Between two rows the state moves by the exact
# transition over the interval, as in ou_loglik() without error; the
# filter and the smoother run in compiled code (src/kalman.cpp), each
# subject on its own, from the start law of its first time.

# ou_loglik() given `error` or `start`.  Without error, with complete rows
# and each subject's first row its state, it is the exact likelihood
# without the filter, the same bits as ou_loglik() without them.
observed_loglik <- function(x, mu, A, B, noise, times, threads, error, start, call) {
  model <- observed_model(x, mu, A, B, noise, times, threads, error, start, call)
  if (model$exact) return(loglik_value(model$data, model$mu, model$A, model$Q, call))
  kalman_run(model, smooth = FALSE, call)$loglik
}

# Everything the filter runs on, checked: the data (observed_paths(), NA
# kept), mu, A and Q (checked_parameters()), R, the start law, and whether
# the exact likelihood without the filter is the same thing.
observed_model <- function(x, mu, A, B, noise, times, threads, error, start, call) {
  data <- observed_paths(x, noise, times, threads, call, missing = TRUE)
  model <- checked_parameters(mu, A, B, data, call)
  R <- error_covariance(error, data$n, call)
  firsts_complete <- !anyNA(data$values[data$first, , drop = FALSE])
  law <- start_law(start, model$mu, model$A, model$Q, all(R == 0), firsts_complete, call)
  c(model, list(data = data, R = R, start = law,
                exact = law$kind == "first" && all(R == 0) && !anyNA(data$values)))
}

# The measurement error's covariance, n x n: `error` a number (the variance
# of every component), a vector of n variances, or a covariance matrix;
# NULL is none.
error_covariance <- function(error, n, call) {
  if (is.null(error)) return(matrix(0, n, n))
  shape <- sprintf("'error' must be a variance, a vector of %d variances or a %d x %d covariance matrix", n, n, n)
  if (!is.numeric(error) || length(error) == 0) refuse_in_r("error", shape, call)
  if (!all(is.finite(error))) refuse_in_r("error", "'error' must be finite", call)
  error <- unname(error)
  if (is.null(dim(error)) || length(dim(error)) == 1) {
    if (!length(error) %in% c(1, n)) refuse_in_r("error", shape, call)
    if (any(error < 0)) refuse_in_r("error", "'error': a variance must not be negative", call)
    return(diag(as.double(rep_len(error, n)), n))
  }
  if (length(dim(error)) != 2 || any(dim(error) != n)) refuse_in_r("error", shape, call)
  storage.mode(error) <- "double"
  if (!isSymmetric(error, tol = 100 * .Machine$double.eps)) refuse_in_r("error", "'error' must be symmetric", call)
  error <- (error + t(error)) / 2
  values <- eigen(error, symmetric = TRUE, only.values = TRUE)$values
  if (values[n] < -n * .Machine$double.eps * max(abs(values)))
    refuse_in_r("error", sprintf("'error' must be positive semidefinite: its least eigenvalue is %s",
                                 format(values[n], digits = 3)), call)
  error
}

# The law of each subject's state at its first time: list(kind, mean, cov),
# mean NULL for "first" (the first row is the state).  By default "first"
# where it applies (no error, every subject's first row complete), else
# the stationary law where there is one (A stable).
start_law <- function(start, mu, A, Q, no_error, firsts_complete, call) {
  if (is.null(start)) {
    if (no_error && firsts_complete) return(list(kind = "first"))
    if (is_stable(A)) return(stationary_law(mu, A, Q, call))
    refuse_in_r("start", paste("give 'start', the law of the first state: with", if (no_error) "a first row with NA"
                               else "measurement error", "it cannot be the first row, and without a stable 'A' there is",
                               "no stationary law"), call)
  }
  if (is.character(start)) {
    kind <- choose_one(start, c("first", "stationary"), "start", call)
    if (kind == "first") {
      if (!no_error)
        refuse_in_r("start", paste("'start' = \"first\" takes each subject's first row as its state, which needs",
                                   "'error' = 0: give \"stationary\" or list(mean =, cov =)"), call)
      if (!firsts_complete)
        refuse_in_r("start", paste("'start' = \"first\" takes each subject's first row as its state, which needs",
                                   "it complete: give \"stationary\" or list(mean =, cov =)"), call)
      return(list(kind = "first"))
    }
    if (!is_stable(A))
      refuse_in_r("A", paste("'A' must be stable (every eigenvalue of negative real part) for start = \"stationary\":",
                             "otherwise the process has no stationary law"), call)
    return(stationary_law(mu, A, Q, call))
  }
  n <- nrow(A)
  if (!is.list(start) || !setequal(names(start), c("mean", "cov")))
    refuse_in_r("start", "'start' must be \"first\", \"stationary\" or list(mean =, cov =)", call)
  mean <- start$mean
  if (!is.numeric(mean) || length(mean) != n || !all(is.finite(mean)))
    refuse_in_r("start", sprintf("'start$mean' must be %d finite number%s", n, if (n == 1) "" else "s"), call)
  cov <- start$cov
  if (is.numeric(cov) && length(cov) == 1 && n == 1) cov <- matrix(cov)
  if (!is.numeric(cov) || !is.matrix(cov) || any(dim(cov) != n) || !all(is.finite(cov)))
    refuse_in_r("start", sprintf("'start$cov' must be a finite %d x %d covariance matrix", n, n), call)
  cov <- unname(cov)
  storage.mode(cov) <- "double"
  if (!isSymmetric(cov, tol = 100 * .Machine$double.eps)) refuse_in_r("start", "'start$cov' must be symmetric", call)
  cov <- (cov + t(cov)) / 2
  values <- eigen(cov, symmetric = TRUE, only.values = TRUE)$values
  if (values[n] < -n * .Machine$double.eps * max(abs(values)))
    refuse_in_r("start", "'start$cov' must be positive semidefinite", call)
  list(kind = "given", mean = as.double(mean), cov = cov)
}

stationary_law <- function(mu, A, Q, call) list(kind = "stationary", mean = mu, cov = stationary_covariance(A, Q, call))

is_stable <- function(A) all(Re(eigen(A, only.values = TRUE)$values) < 0)

# The stationary covariance S, A S + S A^T + Q = 0, as ou_stationary()
# computes it: the transition's covariance over an interval long enough that
# doubling it changes no bit (cOUStationary).
stationary_covariance <- function(A, Q, call) core_stationary(A, Q, call)$C

# x, a list of paths, each on its own grid of `times$grid`, a list of as
# many: the segments of path_segments(), path by path.
paths_on_own_grids <- function(x, times, call, note) {
  if (length(times$grid) != length(x))
    refuse_in_r("grid", sprintf("'grid', a list, must hold a grid for each of the %d paths of 'x', not %d", length(x),
                                length(times$grid)), call)
  unlist(Map(function(path, grid) path_segments(path, replace(times, "grid", list(grid)), call, note), x, times$grid),
         recursive = FALSE)
}

# Values of observations with NA kept: other non-finite ones refused.
check_no_infinite <- function(values, call) {
  bad <- which(is.infinite(values))
  if (length(bad))
    refuse_in_r("x", sprintf("'x' must be finite or NA: row %d holds %s", (bad[1] - 1) %% nrow(values) + 1,
                             format(values[bad[1]])), call)
}

# The filter (and with smooth TRUE the smoother) on a checked model.  A
# covariance that is not positive definite is refused: at a subject's first
# row, the start's covariance with the error's; elsewhere, as for the
# exact likelihood, the noise's over an interval.
kalman_run <- function(model, smooth, call, normals = NULL) {
  data <- model$data
  # The likelihood alone on a transition for each row: each is made as the
  # filter reaches it, never stored.
  making <- is.null(model$step) && isFALSE(smooth) && is.null(normals) && !is.null(data$by_row)
  step <- if (making) list(D = double(), C = double()) else model$step %||% kalman_transitions(model$A, model$Q, data, call)
  drift <- if (making) list(model$A, model$Q, data$by_row$intervals)
  out <- call_core(core_kalman(data$values, data$by_row$steps %||% data$steps, model$mu, step$D, step$C, model$R,
                               model$start$mean, model$start$cov, smooth, data$threads, normals, drift), call)
  if (out$failed > 0) {
    if (out$failed %in% data$first)
      refuse_in_r(if (model$start$kind == "given") "start" else "error",
                  sprintf(paste("the covariance of the observation at row %d (the start's and the error's) is",
                                "singular to working precision"), out$failed), call)
    refuse_in_r("B", paste("'B': the noise's covariance over an interval is singular to working precision",
                           "(a component with very little noise beside the others?)"), call)
  }
  out
}

# The transitions the filter steps by, one for each of the data's distinct
# intervals, or where most intervals are their own, one for each row in
# order of row (data$by_row): list(D, C).  A model may carry its own
# (`step`: the fit with measurement error reuses them where only mu or R
# moved).
kalman_transitions <- function(A, Q, data, call) {
  intervals <- data$by_row$intervals %||% data$intervals
  if (length(intervals)) exact_transitions(A, Q, intervals, call) else list(D = double(), C = double())
}

ou_smooth <- function(x, mu, A, B, noise = NULL, dt = NULL, h = NULL, horizon = NULL, t0 = NULL, grid = NULL,
                      threads = NULL, error = NULL, start = NULL, at = NULL) {
  call <- sys.call()
  # A fit: its model on its data (R/fit-filter.R).
  if (inherits(x, "ou_fit")) {
    given <- c(mu = !missing(mu), A = !missing(A), B = !missing(B), noise = !is.null(noise), dt = !is.null(dt),
               h = !is.null(h), horizon = !is.null(horizon), t0 = !is.null(t0), grid = !is.null(grid),
               error = !is.null(error), start = !is.null(start))
    if (any(given))
      refuse_in_r(names(given)[given][1], sprintf(paste("'%s' is not taken with a fit: ou_smooth(fit, at =) smooths",
                                                        "with the fit's model, data and times"),
                                                  names(given)[given][1]), call)
    return(smooth_fit(x, at, call))
  }
  list(x, mu, A, B)  # a missing argument is reported from this call
  model <- observed_model(x, mu, A, B, noise, list(h = h, dt = dt, horizon = horizon, t0 = t0, grid = grid),
                          threads, error, start, call)
  smoothed(model, at, call)
}

# The smoother on a checked model, at its data's times and `at`: an
# "ou_smooth".
smoothed <- function(model, at, call) {
  times <- observation_times(model$data)
  observed <- rep.int(TRUE, length(times))
  if (!is.null(at)) {
    extended <- with_times(model$data, times, at, call)
    model$data <- extended$data
    times <- extended$times
    observed <- extended$observed
  }
  out <- kalman_run(model, smooth = TRUE, call)
  data <- model$data
  n <- data$n
  names <- data$names %||% paste0("x", seq_len(n))
  rows <- nrow(data$values)
  lengths <- data$last - data$first + 1L
  structure(list(time = times, mean = matrix(t(out$mean), rows, n, dimnames = list(NULL, names)),
                 cov = array(out$cov, c(n, n, rows), dimnames = list(names, names, NULL)),
                 subject = rep.int(seq_along(lengths), lengths), observed = observed, loglik = out$loglik,
                 start = model$start$kind),
            class = "ou_smooth")
}

# The data with rows of nothing observed at the times `at` (one vector for
# every subject, or a list of one for each), each among its subject's rows
# in order of time, and the intervals and steps anew; a time of an
# observation adds no row.  list(data, times, observed = FALSE for the rows
# added).  A time before a subject's first observation is refused: the
# start law is the state's at that observation.
with_times <- function(data, times, at, call) {
  subjects <- length(data$first)
  if (!is.list(at)) at <- rep(list(at), subjects)
  if (length(at) != subjects)
    refuse_in_r("at", sprintf("'at', a list, must hold times for each of the %d subjects, not %d", subjects,
                              length(at)), call)
  pieces <- lapply(seq_len(subjects), function(s) {
    rows <- data$first[s]:data$last[s]
    extra <- at[[s]]
    if (!is.numeric(extra) || !all(is.finite(extra))) refuse_in_r("at", "'at' must be finite times", call)
    extra <- setdiff(sort(unique(as.double(extra))), times[rows])
    if (length(extra) && extra[1] < times[rows[1]])
      refuse_in_r("at", sprintf("'at' = %s precedes the first observation of subject %d, at %s", format(extra[1]), s,
                                format(times[rows[1]])), call)
    all <- c(times[rows], extra)
    order <- order(all)
    list(rows = c(rows, rep(NA_integer_, length(extra)))[order], times = all[order])
  })
  source <- unlist(lapply(pieces, `[[`, "rows"))
  new_times <- unlist(lapply(pieces, `[[`, "times"))
  lengths <- vapply(pieces, function(p) length(p$rows), 1L)
  first <- cumsum(c(1L, lengths[-subjects]))
  groups <- interval_steps(new_times, lengths, by_row = TRUE)
  data$values <- data$values[source, , drop = FALSE]
  data$steps <- groups$steps
  data$intervals <- groups$lengths
  data["by_row"] <- list(if (!is.null(groups$row_lengths)) list(intervals = groups$row_lengths, steps = groups$row_steps))
  data$first <- first
  data$last <- first + lengths - 1L
  list(data = data, times = new_times, observed = !is.na(source))
}

print.ou_smooth <- function(x, ...) {
  subjects <- max(x$subject)
  cat(sprintf("Smoothed states of %d component%s at %d time%s%s (log-likelihood %s)\n", ncol(x$mean),
              if (ncol(x$mean) == 1) "" else "s", length(x$time), if (length(x$time) == 1) "" else "s",
              if (subjects > 1) sprintf(" of %d subjects", subjects) else "", format(x$loglik, digits = 6)))
  shown <- utils::head(as.data.frame(x), 6)
  print(shown, row.names = FALSE, ...)
  if (nrow(shown) < length(x$time) * ncol(x$mean)) cat("...\n")
  invisible(x)
}

# Long form: a row for each time and component, with the smoothed mean, its
# sd and the bounds of the interval of probability `level` of the normal
# law; a column `subject` where there are several, and `observed` where
# times were added (`at`).
as.data.frame.ou_smooth <- function(x, row.names = NULL, optional = FALSE, level = 0.95, ...) {
  n <- ncol(x$mean)
  rows <- length(x$time)
  sd <- sqrt(pmax(0, vapply(seq_len(n), function(j) x$cov[j, j, ], double(rows))))
  sd <- matrix(sd, rows, n)
  z <- stats::qnorm(0.5 + level / 2)
  out <- data.frame(time = rep(x$time, n), component = factor(rep(colnames(x$mean), each = rows), colnames(x$mean)),
                    mean = as.vector(x$mean), sd = as.vector(sd))
  out$lower <- out$mean - z * out$sd
  out$upper <- out$mean + z * out$sd
  if (!all(x$observed)) out$observed <- rep(x$observed, n)
  if (max(x$subject) > 1) out <- cbind(subject = rep(x$subject, n), out)
  out
}
