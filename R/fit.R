# Maximum-likelihood estimates of mu, A and the noise covariance Q of
#   dX = A (X - mu) dt + noise
# from observed paths, with the exact likelihood of R/loglik.R.
#
# On equally spaced observations the steps follow the regression
#   x[i] = c + M x[i-1] + e,   e ~ N(0, S),
# with M = expm(A dt), c = (I - M) mu and S the step covariance, a function
# of A and Q that is linear in Q.  The regression's least squares are its
# maximum-likelihood estimates (one set of regressors for every component),
# and the map from (mu, A, Q) to (c, M, S) is one to one where M has a real
# principal logarithm and the Q that gives S is positive definite: there the
# closed form is the exact maximum for shared noise, whose Q is free (and for
# one component, whose per-component noise is shared noise).  Where it does
# not apply (a diagonal Q, whose S is not free; a negative eigenvalue of M; a
# Q that is not positive definite; unequal intervals) the likelihood is
# maximised numerically from the closed form or a regression of the
# increments, and finished by Newton steps.  The standard errors come from
# the observed information, the numerical Hessian of the exact
# log-likelihood at the estimates in the coordinates of the maximisation,
# carried by the delta method to the reported parameters: mu, A column by
# column, and Q's free entries (its lower triangle for shared noise, its
# diagonal for per-component noise).  Entries held by `fixed` (R/fixed.R)
# are put in place of theirs, and the likelihood is maximised numerically
# over the others, in the same coordinates.

ou_fit <- function(x, noise = NULL, dt = NULL, h = NULL, horizon = NULL, t0 = NULL, grid = NULL, threads = NULL,
                   fixed = NULL, time_unit = NULL, error = NULL, start = NULL) {
  call <- sys.call()
  list(x)  # a missing argument is reported from this call
  lost <- imaginary_parts()
  times <- list(h = h, dt = dt, horizon = horizon, t0 = t0, grid = grid, time_unit = time_unit)
  # Measurement error, missing values or a law of the first state: the
  # Kalman filter's likelihood (R/fit-error.R).
  if (!is.null(error) || !is.null(start)) return(error_fit(x, noise, times, threads, fixed, error, start, lost, call))
  data <- observed_paths(x, noise, times, threads, call, lost$note)
  data$fixed <- fixed_entries(fixed, data, call)
  check_enough_steps(data, call)
  lost$warn(call)
  data <- with_moments(data)
  estimate <- maximum_likelihood(data, call)
  information <- observed_information(data, estimate, call)
  new_ou_fit(data, estimate, information, call)
}

# The sums over each interval's rows (src/likelihood.h), when the intervals
# are few beside the rows (and always for one interval, whose closed form
# they give): the many evaluations of a fit then cost what the intervals
# cost, not the rows.  The fit's reported log-likelihood is the
# row-by-row sum of ou_loglik().
with_moments <- function(data) {
  if (length(data$intervals) > 1 && 8 * length(data$intervals) > step_count(data)) return(data)
  data$center <- colMeans(data$values)
  data$moments <- core_step_moments(data$values, data$steps, length(data$intervals), data$center)
  data
}

# The moments of interval k as list(count, sx, sy, xx, xy, yy), centred at
# data$center (sx, sy vectors; xx = sum x~ x~^T, xy = sum x~ y^T, yy =
# sum y y^T).
interval_moments <- function(data, k) {
  n <- data$n
  v <- data$moments[, k]
  at <- function(from, count) v[from + seq_len(count)]
  list(count = v[1], sx = at(1, n), sy = at(1 + n, n), xx = matrix(at(1 + 2 * n, n * n), n),
       xy = matrix(at(1 + 2 * n + n * n, n * n), n), yy = matrix(at(1 + 2 * n + 2 * n * n, n * n), n))
}

# The log-likelihood a fit maximises: from the moments where there are.
fit_loglik <- function(data, mu, A, Q, call) {
  if (is.null(data$moments)) return(loglik_value(data, mu, A, Q, call))
  step <- exact_transitions(A, Q, data$intervals, call)
  core_loglik_moments(data$moments, data$center, mu, step$D, step$C, call)
}

# Rows that follow another in their path: the likelihood's terms.
step_count <- function(data) length(data$steps) - length(data$first)

# The residuals of n + 1 regressors need n more steps to span n dimensions.
check_enough_steps <- function(data, call) {
  n <- data$n
  needed <- 2 * n + 1
  if (step_count(data) < needed)
    refuse_in_r("x", sprintf(paste("'x' has %d step%s (rows after a path's first); a model of %d component%s",
                                   "needs at least %d to identify mu, A and Q"),
                             step_count(data), if (step_count(data) == 1) "" else "s", n, if (n == 1) "" else "s",
                             needed), call)
}

# Each step as the observations before and after it, and its interval.
step_pairs <- function(data) {
  after <- which(data$steps > 0)
  list(before = data$values[after - 1L, , drop = FALSE], after = data$values[after, , drop = FALSE],
       interval = data$intervals[data$steps[after]])
}

maximum_likelihood <- function(data, call) {
  fixed <- data$fixed %||% free_entries(data)
  if (length(data$intervals) > 1)
    return(numeric_fit(data, constrained_start(increment_start(data, call), fixed), NULL, call))
  closed <- closed_form(data, call)
  # With one component, per-component noise is shared noise, and the closed
  # form its maximum too; with entries held, it is the maximum of another
  # model.
  if (is.null(closed$reason) && (data$noise == "shared" || data$n == 1) && all(estimated_entries(fixed, data$noise)))
    return(c(closed$estimate, method = "closed form"))
  start <- closed$estimate %||% increment_start(data, call)
  numeric_fit(data, constrained_start(start, fixed), closed$reason, call)
}

# The closed form on equally spaced observations: estimate = list(mu, A,
# Q), and `reason`, NULL if it is the maximum for free Q, else why not (the
# estimate is then a start, or NULL).  The least squares of the increments
# y = x[i] - x[i-1] on x~ = x[i-1] - center, y = b + D x~ + e, from the
# moments about the means: D = M - I, mu = center - D^-1 b, and the
# residuals' covariance S.
closed_form <- function(data, call) {
  n <- data$n
  dt <- data$intervals
  m <- interval_moments(data, 1)
  xx <- m$xx - tcrossprod(m$sx) / m$count
  yx <- t(m$xy) - tcrossprod(m$sy, m$sx) / m$count
  check_regressors(xx, call)
  D <- yx %*% solve(xx)
  S <- (m$yy - tcrossprod(m$sy) / m$count - D %*% t(yx)) / m$count
  S <- (S + t(S)) / 2
  logarithm <- principal_log(diag(n) + D)
  if (!is.null(logarithm$reason)) return(list(reason = logarithm$reason))
  A <- logarithm$value / dt
  mu <- level_from_intercept(D, (m$sy - D %*% m$sx) / m$count, data$center, call)
  Q <- step_to_noise(A, S, dt)
  floor <- diag(S) / dt * 1e-6  # a start for a diagonal Q where the inversion gives none
  estimate <- list(mu = mu, A = A, Q = Q, Q_floor = diag(floor, n))
  if (!positive_definite(Q)) {
    estimate$Q <- diag(pmax(diag(Q), floor), n)
    return(list(reason = "the noise covariance that gives the steps' covariance is not positive definite",
                estimate = estimate))
  }
  list(estimate = estimate)
}

collinear <- paste("the data cannot identify A: the observations the steps start from are collinear",
                   "(a constant component, or components that are exact combinations of others)")

# The regressors' scatter about their means, refused when it is singular.
check_regressors <- function(xx, call) {
  scale <- sqrt(pmax(diag(xx), 0))
  if (!all(scale > 0) || rcond(xx / outer(scale, scale)) < 1e3 * nrow(xx) * .Machine$double.eps)
    refuse_in_r("x", collinear, call)
}

# QR of the regressors, refused when they are collinear.
regression <- function(Z, call) {
  design <- qr(Z)
  if (design$rank < ncol(Z)) refuse_in_r("x", collinear, call)
  design
}

# mu from b = D (center - mu); a D with an eigenvalue 0 (M with an
# eigenvalue 1) leaves the level free.
level_from_intercept <- function(D, b, center, call) {
  if (rcond(D) < nrow(D) * .Machine$double.eps)
    refuse_in_r("x", paste("the data cannot identify mu: the fitted step matrix M has an eigenvalue 1,",
                           "so the paths show no level to return to"), call)
  as.vector(center - solve(D, b))
}

# The real principal logarithm of M from its eigenvalues, or why there is
# none: M = expm(A dt) for a real A only if no eigenvalue of M lies on the
# closed negative real axis (then the principal logarithm is real, and is
# the A whose eigenvalues have imaginary parts within +-pi / dt).
principal_log <- function(M) {
  e <- eigen(M)
  lambda <- e$values
  negative <- Im(lambda) == 0 & Re(lambda) <= 0
  if (any(negative))
    return(list(reason = sprintf(paste("the fitted step matrix M = expm(A dt) has the eigenvalue %s, which no",
                                       "real A gives"), format(Re(lambda[negative][1]), digits = 3))))
  V <- e$vectors
  if (kappa(V, exact = TRUE) > 1e8) return(list(reason = "the fitted step matrix M is nearly defective"))
  list(value = Re(V %*% diag(log(lambda), length(lambda)) %*% solve(V)))
}

# The Q whose step covariance over dt under A is S.  C(Q) is linear in Q,
# so C of the symmetric unit matrices gives the system for Q's lower
# triangle.
step_to_noise <- function(A, S, dt) {
  n <- nrow(A)
  lower <- which(lower.tri(S, diag = TRUE))
  system <- vapply(lower, function(k) {
    E <- matrix(0, n, n)
    E[k] <- 1
    E <- E + t(E) - diag(diag(E), n)
    core_transitions(A, E, dt)$C[, , 1][lower]
  }, numeric(length(lower)))
  Q <- matrix(0, n, n)
  Q[lower] <- solve(matrix(system, length(lower)), S[lower])
  Q + t(Q) - diag(diag(Q), n)
}

positive_definite <- function(Q) {
  values <- eigen(Q, symmetric = TRUE, only.values = TRUE)$values
  all(is.finite(values)) && values[length(values)] > nrow(Q) * .Machine$double.eps * values[1]
}

# A start for unequal intervals: the increments as Euler steps, weighted by
# their intervals, (x[i] - x[i-1]) / sqrt(w) = sqrt(w) (b + A x[i-1]) + e
# with e ~ N(0, Q).  Biased by the order of |A| w, which the numerical
# maximisation then removes.
increment_start <- function(data, call) {
  n <- data$n
  pairs <- step_pairs(data)
  root <- sqrt(pairs$interval)
  design <- regression(cbind(root, pairs$before * root), call)
  y <- (pairs$after - pairs$before) / root
  coefficients <- qr.coef(design, y)
  A <- t(coefficients[-1, , drop = FALSE])
  mu <- tryCatch(as.vector(solve(-A, coefficients[1, ])), error = function(e) colMeans(data$values))
  Q <- crossprod(qr.resid(design, y)) / nrow(y)
  floor <- diag(Q) * 1e-6
  if (!positive_definite(Q)) Q <- diag(pmax(diag(Q), floor), n)
  list(mu = mu, A = A, Q = Q, Q_floor = diag(floor, n))
}

# The coordinates the likelihood is maximised in: free of units (the
# components' spread, the typical interval), so that one tolerance and one
# scale of steps suit them all, and keeping Q positive definite.  theta is
# ((mu - centre mu) / spread, A / rates, q), with q the lower triangle of
# the factor R of the scaled Q = R R^T, its diagonal by its logarithm, for
# a full Q (fixed$form, R/fixed.R), and the logarithms of the scaled
# variances for a diagonal one (per-component noise, or shared noise held
# diagonal).  `free` marks the coordinates maximised over, `estimated` the
# reported parameters they move (mu, A column by column, Q's entries:
# parameter_layout()); the others are held.  `to_model(theta)` gives mu, A
# and Q, the held entries exactly; `from_model(estimate)` theta;
# `jacobian(theta)` the derivatives of the reported parameters in theta.
fit_coordinates <- function(data, centre, fixed = data$fixed %||% free_entries(data)) {
  n <- data$n
  spread <- apply(data$values, 2, stats::sd, na.rm = TRUE)
  spread[!(spread > 0) | is.na(spread)] <- 1
  tau <- stats::median(data$intervals)
  rates <- outer(spread, 1 / spread) / tau
  units <- outer(spread, spread) / tau
  by_factor <- fixed$form == "full"
  lower <- which(lower.tri(diag(n), diag = TRUE))
  diagonal <- which(diag(n) == 1)
  reported <- parameter_layout(n, data$noise, character(n))$free
  level <- seq_len(n)
  drift <- n + seq_len(n * n)
  noise <- if (by_factor) seq_along(lower) else seq_len(n)
  free <- c(is.na(fixed$mu), is.na(fixed$A), if (by_factor) rep(all(is.na(fixed$Q)), length(lower))
                                             else is.na(diag(fixed$Q)))
  factor_of <- function(q) {
    R <- matrix(0, n, n)
    R[lower] <- q
    R[diagonal] <- exp(R[diagonal])
    R
  }
  to_model <- function(theta) {
    q <- theta[-c(level, drift)]
    Q <- if (by_factor) tcrossprod(factor_of(q)) * units else diag(exp(q), n) * units
    put_fixed(list(mu = centre$mu + spread * theta[level], A = matrix(theta[drift], n) * rates, Q = Q), fixed)
  }
  from_model <- function(estimate) {
    scaled <- estimate$Q / units
    q <- if (by_factor) {
      R <- t(chol(scaled))
      R[diagonal] <- log(R[diagonal])
      R[lower]
    } else {
      log(diag(scaled))
    }
    c((estimate$mu - centre$mu) / spread, as.vector(estimate$A / rates), q)
  }
  # dQ = units * (dR R^T + R dR^T), dR = R[k] dq for a diagonal entry k.
  jacobian <- function(theta) {
    q <- theta[-c(level, drift)]
    R <- if (by_factor) factor_of(q)
    dQ <- vapply(noise, function(k) {
      if (by_factor) {
        dR <- matrix(0, n, n)
        dR[lower[k]] <- if (lower[k] %in% diagonal) R[lower[k]] else 1
        (units * (tcrossprod(dR, R) + tcrossprod(R, dR)))[reported]
      } else {
        replace(matrix(0, n, n), diagonal[k], exp(q[k]) * units[diagonal[k]])[reported]
      }
    }, numeric(length(reported)))
    J <- matrix(0, n + n * n + length(reported), length(theta))
    J[level, level] <- diag(spread, n)
    J[drift, drift] <- diag(as.vector(rates), n * n)
    J[-c(level, drift), -c(level, drift)] <- dQ
    J
  }
  list(to_model = to_model, from_model = from_model, jacobian = jacobian, free = free,
       estimated = estimated_entries(fixed, data$noise))
}

# Maximises the exact likelihood from `start` in the fit's coordinates
# (fit_coordinates()) over their free ones, by nlminb() and then Newton
# steps, and judges the result by the gradient and the Hessian there, not by
# the optimiser's code.  `reason` says why the closed form did not serve,
# for a refusal.  The estimate carries the Hessian it was judged by, for the
# standard errors.  The fit with measurement error (R/fit-error.R) gives
# its own coordinates, its likelihood `loglik(model)`, lower bounds of the
# coordinates and `at_bound(k)`, told of a coordinate k that ends at its
# bound before it is held there.  The coordinates' `order`, where given, is
# the order in which differences visit them (the Kalman fit's transition
# cache, R/fit-error.R, keeps the few last models' transitions, and those
# coordinates that leave them alone go first); else their own.
numeric_fit <- function(data, start, reason, call, coordinates = fit_coordinates(data, start),
                        loglik = function(m) fit_loglik(data, m$mu, m$A, m$Q, call), lower = -Inf,
                        at_bound = function(coordinate) invisible()) {
  free <- coordinates$free
  held <- coordinates$from_model(start)
  whole <- function(phi) replace(held, free, phi)
  if (!any(free))
    return(c(coordinates$to_model(held), method = "the values held (nothing is estimated)",
             list(curvature = list(coordinates = coordinates, theta = held, hessian = matrix(0, 0, 0)))))
  steps <- step_count(data)
  minus_loglik <- function(phi) {
    m <- coordinates$to_model(whole(phi))
    value <- tryCatch(loglik(m), error = function(e) -Inf)
    if (is.finite(value)) -value else Inf
  }
  lower <- rep_len(lower, length(held))
  # The free coordinates' places among them, in the order to visit them.
  visiting <- function(free) {
    order <- coordinates$order %||% seq_along(free)
    match(order[free[order]], which(free))
  }
  visits <- visiting(free)
  # The search's gradient by forward differences of 1e-6 (the coordinates
  # are free of units, and the value is per step): one value a coordinate
  # where nlminb()'s own differences take more.  It stops at a relative
  # change of 1e-7 (about 1e-3 of the log-likelihood here), the Newton finish
  # doing the rest in a step or two.
  last <- list(phi = NULL, value = NULL)
  objective <- function(phi) {
    if (!identical(phi, last$phi)) last <<- list(phi = phi, value = minus_loglik(phi) / steps)
    last$value
  }
  gradient <- function(phi) {
    f0 <- objective(phi)
    if (!is.finite(f0)) return(double(length(phi)))  # nowhere to go: refused below
    g <- vapply(visits, function(i) {
      e <- replace(double(length(phi)), i, 1e-6)
      up <- minus_loglik(phi + e) / steps
      if (is.finite(up)) (up - f0) / 1e-6 else (f0 - minus_loglik(phi - e) / steps) / 1e-6
    }, 0)
    g[order(visits)]
  }
  # The search's scales, the square roots of the curvatures at the start
  # along each coordinate (second differences of 1e-3), relative to their
  # geometric mean: its first steps then go about as far along each, and it
  # takes about a third fewer.  The same curvatures (of the whole
  # log-likelihood) give the Newton finish its first steps of differences.
  start_at <- held[free]
  curvature <- vapply(visits, function(i) {
    e <- replace(double(length(start_at)), i, 1e-3)
    (minus_loglik(start_at + e) - 2 * steps * objective(start_at) + minus_loglik(start_at - e)) / 1e-6
  }, 0)[order(visits)]
  curvature[!(is.finite(curvature) & curvature > 0)] <- NA
  scale <- ifelse(is.na(curvature), 1, sqrt(curvature))
  scale <- scale / exp(mean(log(scale)))
  first_steps <- replace(rep(1e-4, length(held)), free, ifelse(is.na(curvature), 1e-4, difference_steps(curvature)))
  optimum <- stats::nlminb(held[free], objective, gradient, lower = lower[free], scale = scale,
                           control = list(eval.max = 5000, iter.max = 2000, rel.tol = 1e-7))
  # Where that search stops short of a point the Newton finish can start
  # from (a likelihood nearly flat along some direction, not yet concave
  # there), nlminb() searches again from the start, unscaled, with its own
  # differences to its own tolerance: slower, and surer on such data.
  careful <- function() stats::nlminb(start_at, objective, lower = lower[free],
                                      control = list(eval.max = 5000, iter.max = 2000))
  # A coordinate that ends at its lower bound (an error variance at its
  # floor) is held there, and told of: the rest are finished without it.
  bound <- which(free)[optimum$par <= lower[free] + 1e-3]
  if (length(bound)) {
    held[free] <- optimum$par
    for (k in bound) at_bound(k)
    optimum$par <- held[setdiff(which(free), bound)]
    free[bound] <- FALSE
    coordinates$free <- free
  }
  why <- if (is.null(reason)) "" else paste0(reason, ", and ")
  no_maximum <- function(detail)
    refuse_in_r("x", sprintf("the data cannot identify A: %sno maximum of the likelihood was found (%s)", why, detail),
                call)
  if (!is.finite(optimum$objective)) no_maximum(optimum$message)
  # A held wholly is the user's, however fast it decays.
  estimates_A <- any(is.na((data$fixed %||% free_entries(data))$A))
  if (estimates_A) check_memory(coordinates$to_model(whole(optimum$par))$A, data, why, call)
  finish <- newton_finish(minus_loglik, optimum$par, visiting(free), first_steps[free])
  if (is.null(finish) && !length(bound)) {
    optimum <- careful()
    if (is.finite(optimum$objective)) finish <- newton_finish(minus_loglik, optimum$par, visits, first_steps[free])
  }
  if (is.null(finish)) no_maximum("the likelihood is not strictly concave where the search stopped")
  estimate <- coordinates$to_model(whole(finish$theta))
  if (estimates_A) check_memory(estimate$A, data, why, call)
  c(estimate, method = "numerical maximisation",
    list(curvature = list(coordinates = coordinates, theta = whole(finish$theta), hessian = finish$hessian)))
}

# Newton steps on f (minus the log-likelihood) from x, with central
# differences, until the gain one more step predicts, g^T H^-1 g / 2, is
# below 1e-8, or a step gains less than that, or no part of it lowers f:
# the rounding of f (a sum of many rows) then hides what is left.  The
# Hessian, the costly step (2p^2 + 1 values of f against 2p for the
# gradient), is kept over the steps that follow it while each step's
# predicted gain falls to under a quarter of the one before (near the
# maximum it changes by far less than the gradient does), and found afresh
# otherwise, and once more at the point returned if it was kept over a
# step, for the standard errors.  list(theta, hessian, gain) at that point;
# NULL where the Hessian is not positive definite (no strict maximum).
newton_finish <- function(f, x, order = seq_along(x), first = 1e-4) {
  h <- curvature_steps(f, x, order, first)
  d <- derivatives(f, x, h, order)
  last_gain <- Inf
  for (iteration in seq_len(30)) {
    factor <- if (all(is.finite(d$hessian))) tryCatch(chol(d$hessian), error = function(e) NULL)
    if (is.null(factor)) return(NULL)
    step <- -as.vector(chol2inv(factor) %*% d$gradient)
    gain <- -sum(d$gradient * step) / 2
    if (gain < 1e-8) break
    if (!d$fresh && !(gain < last_gain / 4)) {
      d <- derivatives(f, x, h, order)
      last_gain <- Inf
      next
    }
    last_gain <- gain
    better <- NULL
    for (fraction in 2^-(0:8)) {
      value <- f(x + fraction * step)
      if (is.finite(value) && value < d$value) {
        better <- x + fraction * step
        break
      }
    }
    if (is.null(better)) break
    x <- better
    if (d$value - value < 1e-8) break
    h <- difference_steps(diag(d$hessian))
    d <- c(gradient_at(f, x, h, value, order), list(hessian = d$hessian, fresh = FALSE))
  }
  if (!d$fresh) {
    d <- derivatives(f, x, h, order)
    if (!all(is.finite(d$hessian)) || is.null(tryCatch(chol(d$hessian), error = function(e) NULL))) return(NULL)
  }
  list(theta = x, hessian = d$hessian, gain = gain)
}

# Steps for central differences of f, each a tenth of the distance over
# which f's curvature along its coordinate changes f by 1/2: long enough
# that f's rounding is small beside the differences, short enough that its
# third derivative is too.
difference_steps <- function(curvature) 0.1 / sqrt(curvature)

# The steps of difference_steps() along each coordinate at x, from f's
# curvature found by second differences, starting at `first` (1e-4 unless
# a curvature known nearby says better: the coordinates are free of units)
# and following the curvature a few times; the coordinates visited in
# `order`.
curvature_steps <- function(f, x, order = seq_along(x), first = 1e-4) {
  f0 <- f(x)
  first <- rep_len(first, length(x))
  h <- vapply(order, function(i) {
    h <- first[i]
    for (attempt in 1:6) {
      e <- replace(double(length(x)), i, h)
      curvature <- (f(x + e) - 2 * f0 + f(x - e)) / h^2
      if (!is.finite(curvature) || curvature <= 0) return(h)
      wanted <- min(difference_steps(curvature), 100 * h)
      if (abs(log(wanted / h)) < log(2)) return(wanted)
      h <- wanted
    }
    h
  }, 0)
  h[order(order)]
}

# f's value and gradient at x by central differences of steps h, f(x)
# given as f0, the coordinates visited in `order`.
gradient_at <- function(f, x, h, f0 = f(x), order = seq_along(x)) {
  gradient <- vapply(order, function(i) {
    e <- replace(double(length(x)), i, h[i])
    (f(x + e) - f(x - e)) / (2 * h[i])
  }, 0)
  list(value = f0, gradient = gradient[order(order)])
}

# f's value, gradient and Hessian at x by central differences of steps h,
# the coordinates visited in `order` (each pair after both its axes).
# (A mixed derivative from its square's diagonal and axes, two values where
# the corners take four, is as exact to the order of h^2 but not in
# practice: with strongly correlated coordinates its even fourth-order
# term, which the corners cancel, left standard errors 1e-3 out where the
# corners' were 1e-5.)
derivatives <- function(f, x, h, order = seq_along(x)) {
  p <- length(x)
  f0 <- f(x)
  at <- function(i, si, j = NULL, sj = 0) {
    y <- x
    y[i] <- y[i] + si * h[i]
    if (!is.null(j)) y[j] <- y[j] + sj * h[j]
    f(y)
  }
  gradient <- double(p)
  H <- matrix(0, p, p)
  for (a in seq_len(p)) {
    i <- order[a]
    up <- at(i, 1)
    down <- at(i, -1)
    gradient[i] <- (up - down) / (2 * h[i])
    H[i, i] <- (up - 2 * f0 + down) / h[i]^2
    for (j in order[seq_len(a - 1)]) {
      H[i, j] <- (at(i, 1, j, 1) - at(i, 1, j, -1) - at(i, -1, j, 1) + at(i, -1, j, -1)) / (4 * h[i] * h[j])
      H[j, i] <- H[i, j]
    }
  }
  list(value = f0, gradient = gradient, hessian = H, fresh = TRUE)
}

# A fitted A with a mode that dies out within the shortest interval between
# observations has not been identified: any faster decay fits as well, and
# the maximisation has run off towards it.  A real maximum there would need
# a correlation of successive observations below 1e-5 (e^-11.5), which no
# feasible number of observations resolves; runs off stop beyond e^-15.
check_memory <- function(A, data, why, call) {
  fastest <- min(Re(eigen(A, only.values = TRUE)$values)) * min(data$intervals)
  if (fastest < log(1e-5))
    refuse_in_r("x", sprintf(paste("the data cannot identify A: %sthe likelihood keeps rising as a mode of A",
                                   "decays ever faster (the search stopped at a decay of e^%.0f over the shortest",
                                   "interval): the observations are too far apart, or too anticorrelated, to show",
                                   "A"), why, fastest), call)
}

# The parameters' names and the positions in Q of its free entries.
parameter_layout <- function(n, noise, labels) {
  free <- if (noise == "shared") which(lower.tri(diag(n), diag = TRUE)) else which(diag(n) == 1)
  entry <- function(name, k) sprintf("%s[%s,%s]", name, labels[(k - 1) %% n + 1], labels[(k - 1) %/% n + 1])
  list(free = free, names = c(sprintf("mu[%s]", labels), entry("A", seq_len(n * n)), entry("Q", free)))
}

# The components as the results of the simulators label them.
fit_labels <- function(data) component_names(data$values)

# The covariance of the estimates: the inverse of the observed information,
# minus the Hessian of the log-likelihood, taken in the fit's free
# coordinates (where a numerical fit found it, else at the closed form), in
# which the log-likelihood is smooth on the scale of the steps even for
# strongly correlated noise, and carried to the estimated parameters by the
# delta method: J H^-1 J^T, J the derivatives of those parameters in the
# coordinates (exact at a maximum, whose gradient is 0).
observed_information <- function(data, estimate, call,
                                 names = parameter_layout(data$n, data$noise, fit_labels(data))$names) {
  curvature <- estimate$curvature
  if (is.null(curvature)) {
    coordinates <- fit_coordinates(data, estimate)
    minus_loglik <- function(theta) {
      m <- coordinates$to_model(theta)
      -tryCatch(fit_loglik(data, m$mu, m$A, m$Q, call), error = function(e) NA_real_)
    }
    theta <- coordinates$from_model(estimate)
    curvature <- list(coordinates = coordinates, theta = theta,
                      hessian = derivatives(minus_loglik, theta, curvature_steps(minus_loglik, theta))$hessian)
  }
  coordinates <- curvature$coordinates
  names <- names[coordinates$estimated]
  H <- curvature$hessian
  if (length(H) == 0) return(matrix(0, 0, 0, dimnames = list(names, names)))
  factor <- if (all(is.finite(H))) tryCatch(chol(H), error = function(e) NULL)
  if (is.null(factor))
    refuse_in_r("x", paste("the data cannot identify all of mu, A and Q: the log-likelihood is not strictly",
                           "concave at the best fit found, so it has no standard errors there"), call)
  J <- coordinates$jacobian(curvature$theta)[coordinates$estimated, coordinates$free, drop = FALSE]
  vcov <- J %*% chol2inv(factor) %*% t(J)
  vcov <- (vcov + t(vcov)) / 2
  dimnames(vcov) <- list(names, names)
  vcov
}

new_ou_fit <- function(data, estimate, vcov, call) {
  n <- data$n
  labels <- fit_labels(data)
  layout <- parameter_layout(n, data$noise, labels)
  square <- function(X) matrix(X, n, n, dimnames = list(labels, labels))
  Q <- square(estimate$Q)
  entries <- stats::setNames(c(estimate$mu, as.vector(estimate$A), Q[layout$free]), layout$names)
  estimated <- estimated_entries(data$fixed %||% free_entries(data), data$noise)
  error <- estimate$error
  if (!is.null(error)) {
    dimnames(error) <- list(labels, labels)
    if (isTRUE(estimate$error_estimated)) {
      entries <- c(entries, stats::setNames(diag(error), error_names(labels)))
      estimated <- c(estimated, rep(TRUE, n))
    }
  }
  coefficients <- entries[estimated]
  path_rows <- data$last - data$first + 1L
  fit <- structure(list(
    mu = stats::setNames(estimate$mu, labels), A = square(estimate$A), Q = Q,
    coefficients = coefficients, vcov = vcov, fixed = entries[!estimated], data_key = data_key(data),
    loglik = estimate$loglik %||% loglik_value(data, estimate$mu, estimate$A, estimate$Q, call),
    nobs = estimate$nobs %||% step_count(data),
    noise = data$noise, noise_source = data$noise_source, method = estimate$method,
    paths = length(data$first), rows = sum(path_rows),
    axis = list(start = data$start[1], spacing = data$spacing, grid = data$grid, count = path_rows[1]),
    time_unit = data$time_unit,
    intervals = length(data$intervals),
    x0 = stats::setNames(data$values[data$first[1], ], labels),
    last = matrix(data$values[data$last, ], length(data$last), n, dimnames = list(NULL, labels)),
    end = data$end, call = call,
    observed = fit_observations(data)
  ), class = "ou_fit")
  # A fit by the filter: the error's covariance, the start law's kind and
  # what the filter ran on.
  if (!is.null(error)) {
    fit$error <- error
    fit$start <- estimate$start_kind
    fit["start_arg"] <- list(estimate$start_arg)
  }
  fit
}

coef.ou_fit <- function(object, ...) object$coefficients

vcov.ou_fit <- function(object, ...) object$vcov

nobs.ou_fit <- function(object, ...) object$nobs

logLik.ou_fit <- function(object, ...) {
  structure(object$loglik, df = length(object$coefficients), nobs = object$nobs, class = "logLik")
}

print.ou_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(fit_description(x), "\n\n", sep = "")
  cat("mu:\n")
  print(x$mu, digits = digits, ...)
  per <- per_unit(x$time_unit)
  cat(sprintf("\nA (%s):\n", per))
  print(x$A, digits = digits, ...)
  cat(sprintf("\nQ (%s):\n", if (x$noise == "shared") paste("noise covariance", per)
                             else sprintf("noise variances %s, uncorrelated", per)))
  print(x$Q, digits = digits, ...)
  print_error(x, digits, ...)
  print_fixed(x$fixed, digits, ...)
  cat(sprintf("\nlog-likelihood %s (df = %d) over %d %s, by %s\n", format(x$loglik, digits = digits + 3),
              length(x$coefficients), x$nobs, if (is.null(x$error)) "steps" else "observed rows", x$method))
  invisible(x)
}

# The measurement error of a fit by the filter: its variances, estimated
# or held, or its covariance as given.
print_error <- function(x, digits, ...) {
  if (is.null(x$error)) return(invisible())
  estimated <- any(startsWith(names(x$coefficients), "error["))
  R <- x$error
  diagonal <- all(R[row(R) != col(R)] == 0)
  cat(sprintf("\nMeasurement error (%s, %s):\n", if (diagonal) "variances" else "covariance",
              if (estimated) "estimated" else "held"))
  if (diagonal) print(diag(R), digits = digits, ...) else print(R, digits = digits, ...)
  cat(sprintf("Start of each path's state: %s\n", x$start))
}

# "An OU fit of 2 components to 1 path of 20001 times, dt = 0.01; shared
# noise (the data do not record theirs)"; dates say their unit, "dt = 1
# day", "unequal intervals (3 distinct), in days".
fit_description <- function(x) {
  n <- length(x$mu)
  unit <- x$time_unit
  grid <- if (is.null(x$axis$spacing)) sprintf("unequal intervals (%d distinct)%s", x$intervals,
                                               if (is.null(unit)) "" else paste(", in", unit))
          else sprintf("dt = %s%s", format(x$axis$spacing),
                       if (is.null(unit)) "" else paste0(" ", unit_words(unit, one = x$axis$spacing == 1)))
  paths <- if (x$paths == 1) sprintf("1 path of %d times", x$rows)
           else sprintf("%d paths, %d times in all", x$paths, x$rows)
  source <- switch(x$noise_source, given = "", recorded = " (as the data record)",
                   default = " (the default: the data do not record theirs; give noise = to choose)")
  sprintf("An OU fit of %d component%s to %s, %s; %s noise%s", n, if (n == 1) "" else "s", paths, grid, x$noise,
          source)
}

summary.ou_fit <- function(object, ...) {
  se <- sqrt(diag(object$vcov))
  table <- cbind(Estimate = object$coefficients, `Std. Error` = se, `z value` = object$coefficients / se)
  structure(list(description = fit_description(object), coefficients = table, fixed = object$fixed,
                 loglik = logLik(object), method = object$method, time_unit = object$time_unit),
            class = "summary.ou_fit")
}

print.summary.ou_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(x$description, "\n\n", sep = "")
  print(x$coefficients, digits = digits, ...)
  cat(sprintf("(A and Q %s)\n", per_unit(x$time_unit)))
  print_fixed(x$fixed, digits, ...)
  cat(sprintf("\nlog-likelihood %s (df = %d), AIC %s, by %s\n", format(c(x$loglik), digits = digits + 3),
              attr(x$loglik, "df"), format(stats::AIC(x$loglik), digits = digits + 3), x$method))
  invisible(x)
}

# The entries a fit held (ou_fit(fixed =)), under a heading; nothing when
# it held none.
print_fixed <- function(fixed, digits, ...) {
  if (length(fixed) == 0) return(invisible())
  cat("\nHeld fixed (not estimated):\n")
  print(fixed, digits = digits, ...)
}

# What anova() compares to tell whether two fits are of the same data: the
# components' names, the number of rows and paths, the intervals and where
# they fall, and sums of the values weighted in two ways.
data_key <- function(data) {
  weights <- seq_len(nrow(data$values)) / nrow(data$values)
  list(names = colnames(data$values), first = data$first, last = data$last, intervals = data$intervals,
       steps = c(tabulate(data$steps + 1L), sum(data$steps * weights)), sums = colSums(data$values),
       weighted = colSums(data$values * weights))
}

# B with B B^T = Q for shared noise, and with rowSums(B^2) = diag(Q) for
# per-component noise, so that the simulators' noise is the fit's.
noise_factor <- function(object) {
  if (object$noise == "shared") t(chol(object$Q)) else diag(sqrt(diag(object$Q)), length(object$mu))
}

# nsim paths of the fitted model by the exact method, with `seed` read as
# stats' simulate() methods read it: from the first observation of the first
# path and on its times, or, with start = "last", scenarios ahead of the
# last observation of path `path` (scenario_start(), R/forecast.R).  The
# arguments after `...` are taken by name only, so that an unnamed extra
# one is still refused.
simulate.ou_fit <- function(object, nsim = 1, seed = NULL, ..., start = c("first", "last"), horizon = NULL,
                            dt = NULL, path = 1, conditional = FALSE, at = NULL) {
  call <- sys.call()
  refuse_unused("simulate() of a fit", call, ...)
  check_count(nsim, "nsim", call)
  if (!isTRUE(conditional) && !isFALSE(conditional)) refuse_in_r("conditional", "'conditional' must be TRUE or FALSE", call)
  if (!conditional && !is.null(at))
    refuse_in_r("at", "'at' is taken with conditional = TRUE: paths given the data at more times", call)
  if (conditional) return(with_seed(seed, function() conditional_paths(object, nsim, at, call)))
  start <- choose_one(start, c("first", "last"), "start", call)
  from <- scenario_start(object, start, horizon, dt, path,
                         c(horizon = !is.null(horizon), dt = !is.null(dt), path = !missing(path)), call)
  with_seed(seed, function() do.call(ou_paths, c(list(object$mu, object$A, noise_factor(object), x0 = from$x0,
                                                     nPaths = nsim, noise = object$noise, method = "exact"), from$time)))
}

# f() with the generator read as stats' simulate() methods read `seed`:
# NULL continues the caller's stream, a number sets it and restores the
# caller's after; the result carries the state it began from as "seed".
with_seed <- function(seed, f) {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  if (is.null(seed)) {
    state <- get(".Random.seed", envir = globalenv())
  } else {
    saved <- get(".Random.seed", envir = globalenv())
    set.seed(seed)
    state <- structure(seed, kind = as.list(RNGkind()))
    on.exit(assign(".Random.seed", saved, envir = globalenv()))
  }
  out <- f()
  attr(out, "seed") <- state
  out
}

# The law of path `path` at `times`, at or after its last observation,
# given that observation, with bands at `level`: an "ou_forecast"
# (new_ou_forecast(), R/forecast.R) of time, mean (times x components), cov
# (components x components x times), lower and upper.
predict.ou_fit <- function(object, times, path = 1, level = 0.95, ...) {
  call <- sys.call()
  refuse_unused("predict() of a fit", call, ...)
  check_level(level, call)
  if (!missing(times)) times <- fit_times(object, times, "times", call)
  if (!is.numeric(path) || length(path) != 1 || !path %in% seq_len(object$paths))
    refuse_in_r("path", sprintf("'path' must be one path number from 1 to %d", object$paths), call)
  last <- object$end[path]
  # A time that is the last observation's up to rounding (times_equal()) is
  # that time, an interval of 0.
  at_last <- if (!missing(times) && is.numeric(times)) times_equal(times, last, object$axis$start)
  if (missing(times) || !is.numeric(times) || length(times) == 0 || !all(is.finite(times)) ||
      any(times < last & !at_last))
    refuse_in_r("times", sprintf("'times' must be finite times at or after the last observation of path %d, at %s",
                                 path, time_text(last, object$time_unit)), call)
  n <- length(object$mu)
  step <- exact_transitions(unname(object$A), unname(object$Q), ifelse(at_last, 0, as.double(times - last)), call)
  # With measurement error the state at the last observation is the
  # filter's there (R/fit-filter.R), its covariance carried by the exact
  # transition: C + M P M^T.
  state <- last_state(object, path, call)
  from <- state$mean - object$mu
  mean <- vapply(seq_along(times), function(k) object$mu + from + as.vector(step$D[, , k] %*% from), numeric(n))
  cov <- array(step$C, c(n, n, length(times)))
  if (!is.null(object$error))
    for (k in seq_along(times)) {
      M <- step$D[, , k] + diag(n)
      cov[, , k] <- cov[, , k] + M %*% state$cov %*% t(M)
    }
  labels <- names(object$mu)
  new_ou_forecast(object, path, times, mean = matrix(mean, length(times), n, byrow = TRUE, dimnames = list(NULL, labels)),
                  cov = array(cov, c(n, n, length(times)), dimnames = list(labels, labels, NULL)), level, call)
}
