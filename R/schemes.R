# The schemes a path can be made by.  The engine knows one step,
#   x' = x + h^2 A (x - mu) + h B z,
# with z either n vectors of n normals a step, one for each component (the
# core's layout), or one vector of n normals a step (shared).  Each scheme is
# that step on matrices chosen here, once a call, on the checked model and
# before anything is drawn:
#   Euler, per-component noise  A, B, h as given, per-component layout: the core;
#   Euler, shared noise         A, B, h as given, shared layout;
#   exact                       A := M - I, B := L, h := 1, shared layout, so
#                               that the step is mu + M (x - mu) + L z,
# where M = expm(A dt) and L L^T = C, the covariance the noise builds up over
# dt = h^2, C = integral from 0 to dt of expm(A s) Q expm(A s)^T ds.  Q is
# B B^T for shared noise, and diag(rowSums(B^2)) for per-component noise:
# the core gives each component noise of variance h^2 sum(B[j, ]^2),
# uncorrelated between components.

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

# The model the engine runs for a scheme, from the list legacy_model()
# returns, with the engine's noise layout added as `noise`.
scheme_model <- function(model, noise, method, call) {
  if (method == "euler") {
    model$noise <- noise
    return(model)
  }
  step <- exact_step(model$A, model$B, model$h, noise, call)
  model$A <- step$D
  model$B <- step$L
  model$h <- 1
  model$noise <- "shared"
  model
}

# The exact transition over dt = h^2 as D = M - I and L.  Non-finite input,
# or a transition beyond the range of doubles, is refused naming its cause.
exact_step <- function(A, B, h, noise, call) {
  exact <- "for method = \"exact\""
  if (!all(is.finite(A))) refuse_in_r("A", sprintf("'A' must be finite %s", exact), call)
  if (!all(is.finite(B))) refuse_in_r("B", sprintf("'B' must be finite %s", exact), call)
  dt <- h * h
  if (!is.finite(dt)) refuse_in_r("h", sprintf("'h' must be a number with a finite square %s", exact), call)
  Q <- if (noise == "shared") tcrossprod(B) else diag(rowSums(B^2), nrow(B))
  if (!all(is.finite(Q)))
    refuse_in_r("B", sprintf("'B': the noise's covariance overflows %s", exact), call)
  step <- transition(A, Q, dt)
  if (!all(is.finite(step$D)) || !all(is.finite(step$C)))
    refuse_in_r("A", sprintf("'A': the transition over a step of h^2 = %g grows beyond the range of doubles", dt),
                call)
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
