# The schemes a path can be made by.  The engine knows one step,
#   x' = x + h2 A (x - mu) + h B z,
# with z either n vectors of n normals a step, one for each component (the
# core's layout), or one vector of n normals a step (shared).  Each scheme is
# that step on matrices chosen here, once a call, on the checked model and
# before anything is drawn:
#   Euler, per-component noise  A, B as given, h2 = dt, h = sqrt(dt) (or the
#                               user's h, with dt = h^2): the core;
#   Euler, shared noise         the same, shared layout;
#   exact                       A := M - I, B := L, h = h2 = 1, shared layout,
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
# h = dt = 1 and shared noise.  steps[i] names the interval of step i.
engine_model <- function(record, call = NULL) {
  mu <- unname(record$mu)
  if (record$method == "euler") {
    # A path of one time has no step, and no scale.
    step <- record$nTimes > 1
    return(engine_list(mu, record$A, record$B, record$x0, h = if (step) record$h else 1, record$nTimes,
                       record$rows, record$noise, h2 = if (step) record$dt else 1))
  }
  intervals <- if (is.null(record$grid)) record$dt else diff(record$grid)
  distinct <- if (record$nTimes > 1) unique(intervals) else 1
  steps <- lapply(distinct, function(dt) exact_step(record$A, record$B, dt, record$noise, call))
  stack <- function(part) array(unlist(lapply(steps, `[[`, part)), c(record$n, record$n, length(steps)))
  engine_list(mu, stack("D"), stack("L"), record$x0, h = 1, record$nTimes, record$rows, "shared",
              steps = if (length(distinct) > 1) match(intervals, distinct), h2 = 1)
}

# The noise's covariance a unit of time, Q, from B as the schemes read it:
# B B^T for shared noise; for per-component noise, each component's own,
# the squared length of its row of B, uncorrelated.  The exact method and
# the likelihood both take it from here.
noise_covariance <- function(B, noise) {
  if (noise == "shared") tcrossprod(B) else diag(rowSums(B^2), nrow(B))
}

# The exact transition over dt as D = M - I and L.  A transition beyond the
# range of doubles is refused naming its cause.
exact_step <- function(A, B, dt, noise, call) {
  Q <- noise_covariance(B, noise)
  if (!all(is.finite(Q)))
    refuse_in_r("B", "'B': the noise's covariance overflows for method = \"exact\"", call)
  step <- transition(A, Q, dt)
  if (!all(is.finite(step$D)) || !all(is.finite(step$C)))
    refuse_in_r("A", sprintf("'A': the transition over a step of %g grows beyond the range of doubles", dt), call)
  list(D = step$D, L = psd_factor(step$C))
}

# M - I and C over a time dt, for A and Q finite.  Van Loan's block
# exponentials give them over a step t = dt / 2^k short enough that both
# ||A t||_1 and ||A^T t||_1 are at most 1/2, where every block below has a
# 1-norm of at most 1 and expm() is accurate; k doublings,
#   M(2t) - I = 2 (M(t) - I) + (M(t) - I)^2,   C(2t) = C(t) + M(t) C(t) M(t)^T,
# then reach dt.  A block over the whole of a long step would hold
# expm(-A dt), which overflows or swamps C for a stable A, and a stiff A
# would lose its slow modes to its fast ones.  M - I is formed as A times
# the integral of expm(A s), not as M minus I, which would lose its digits
# for a small step.
transition <- function(A, Q, dt) {
  n <- nrow(A)
  if (n == 0) return(list(D = A, C = Q))
  normA <- max(norm(A, "1"), norm(A, "I"))
  t <- dt
  k <- 0
  while (normA * t > 0.5) {
    t <- t / 2
    k <- k + 1
  }
  zero <- matrix(0, n, n)
  # expm([[A t, I], [0, 0]]) holds the integral from 0 to 1 of expm(A t u) du.
  At <- A * t
  D <- At %*% block_expm(At, diag(n), zero)[seq_len(n), n + seq_len(n)]
  # expm([[-A t, W], [0, A^T t]]), W = Q t / q, holds expm(A t)^T at the
  # bottom right and, at the top right, the integral from 0 to t of
  # expm(-A (t - s)) Q expm(A s)^T ds divided by q: C is q times the
  # product of the two.  The top right is linear in W, and this q makes
  # ||W||_1 = 1/2.
  q <- 2 * norm(Q, "1") * t
  C <- zero
  if (q > 0) {
    E <- block_expm(-At, Q * (t / q), t(At))
    C <- q * crossprod(E[n + seq_len(n), n + seq_len(n)], E[seq_len(n), n + seq_len(n)])
  }
  for (i in seq_len(k)) {
    M <- diag(n) + D
    C <- C + M %*% C %*% t(M)
    C <- (C + t(C)) / 2
    D <- 2 * D + D %*% D
  }
  list(D = D, C = (C + t(C)) / 2)
}

# expm() of the block matrix [[X, Y], [0, Z]], as a base matrix.
block_expm <- function(X, Y, Z) {
  n <- nrow(X)
  as.matrix(Matrix::expm(rbind(cbind(X, Y), cbind(matrix(0, n, n), Z))))
}

# A factor L with L L^T = S, for S symmetric positive semidefinite and
# possibly singular: a component without noise (a zero row of B), or noise
# confined to fewer than n directions (B of low rank).  S is scaled to unit
# diagonal first, so that the rank is judged on correlations and a component
# with little noise keeps it; then a pivoted Cholesky factor (LAPACK's
# dpstrf) stops at the numerical rank, the block beyond it, rounding noise,
# is set to zero, and the pivoting is undone.  Rows of components without
# noise are zero.
psd_factor <- function(S) {
  n <- nrow(S)
  root <- sqrt(pmax(diag(S), 0))
  if (!any(root > 0)) return(matrix(0, n, n))
  scale <- ifelse(root > 0, 1 / root, 0)
  # chol() warns that a singular matrix is singular: expected here.
  R <- suppressWarnings(chol(scale * S * rep(scale, each = n), pivot = TRUE))
  rank <- attr(R, "rank")
  if (rank < n) R[(rank + 1):n, (rank + 1):n] <- 0
  L <- root * t(R)[order(attr(R, "pivot")), , drop = FALSE]
  matrix(L, n, n)
}

# What this session has been told already.
told <- new.env(parent = emptyenv())

# Under the default noise, B's off-diagonal entries correlate nothing: said
# once a session, when B has some and the caller did not choose the noise.
warn_default_noise <- function(record, call) {
  B <- record$B
  if (isTRUE(told$default_noise) || !any(B[row(B) != col(B)] != 0)) return(invisible())
  told$default_noise <- TRUE
  warn_in_r("noise", paste(
    "'B' has off-diagonal entries, but under the default noise = \"per-component\" each component's noise",
    "is its own: B sets only their variances and correlates nothing. For dX = A (X - mu) dt + B dW give",
    "noise = \"shared\" (with method = \"exact\" for no discretisation error); give noise = \"per-component\"",
    "to keep the default. (Said once a session.)"), call)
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
