# The compiled entry point, called as the package's R code calls it.
core <- function(mu, A, B, x0, h, nTimes) .Call(cOUEuler, mu, A, B, x0, h, nTimes)

# The core's Euler recursion, as cOUEuler takes its arguments (converted to
# double, the first of h and nTimes, the first n of x0, the top left n x n of
# A and B): the engine's step below with drift_scale = h * h, the product the core
# computes.  With noise = "shared", one vector of n normals a step serves
# every component.
ou_oracle <- function(mu, A, B, x0, h, nTimes, noise = "per-component") {
  mu <- as.double(mu)
  n <- length(mu)
  top_left <- function(M) array(as.double(M), dim(M))[seq_len(n), seq_len(n), drop = FALSE]
  h <- as.double(h)[1]
  out <- engine_oracle(list(mu = mu, A = top_left(A), B = top_left(B), x0 = as.double(x0)[seq_len(n)],
                            noise_scale = h, drift_scale = h * h, nTimes = trunc(as.double(nTimes)[1]), rows = NULL, noise = noise,
                            steps = NULL))
  attributes(out) <- list(dim = dim(out))
  out
}

# The engine's step on an engine model, transcribed from its definition:
#   x'[j] = (drift_scale * sum_k (x[k] - mu[k]) A[j, k, s] + x[j]) + noise_scale * sum_k B[j, k, s] z[k],
# s = steps[i] for the step from row i (1 if steps is NULL), z one vector of
# m draws a step ("shared", m = noises, B's columns) or one of n for each
# component ("per-component"); the drift's sum over the n components, the
# noise's over the m noises.  The path starts at x0, or at column `path` of
# an x0 matrix; with a start_factor F, at x0 + F z, z n draws before the
# first step, each sum from 0 in k's order.  The rows kept, with the normals
# drawn and the multiply-add pairs made, as attributes "draws" and "pairs".
engine_oracle <- function(m, path = 1) {
  n <- length(m$mu)
  noises <- m$noises %||% n
  sets <- if (length(dim(m$A)) == 3) dim(m$A)[3] else 1
  A <- array(m$A, c(n, n, sets))
  B <- array(m$B, c(n, noises, sets))
  last <- if (is.null(m$rows)) m$nTimes else max(m$rows)
  draws <- 0
  pairs <- 0
  normals <- function(count = n) {
    draws <<- draws + count
    rnorm(count)
  }
  x <- matrix(0, last, n)
  x[1, ] <- if (is.matrix(m$x0)) m$x0[, path] else m$x0
  if (!is.null(m$start_factor)) {
    z <- normals()
    for (j in seq_len(n)) {
      sum <- 0
      for (k in seq_len(n)) sum <- m$start_factor[j, k] * z[k] + sum
      x[1, j] <- x[1, j] + sum
    }
    pairs <- pairs + n * n / 2
  }
  for (i in seq_len(last - 1)) {
    s <- if (is.null(m$steps)) 1 else m$steps[i]
    if (m$noise == "shared") z <- normals(noises)
    for (j in seq_len(n)) {
      if (m$noise == "per-component") z <- normals()
      noise <- 0
      drift <- 0
      for (k in seq_len(n)) drift <- (x[i, k] - m$mu[k]) * A[j, k, s] + drift
      for (k in seq_len(noises)) noise <- B[j, k, s] * z[k] + noise
      pairs <- pairs + (n + noises) / 2
      x[i + 1, j] <- (m$drift_scale * drift + x[i, j]) + m$noise_scale * noise
    }
  }
  structure(x[if (is.null(m$rows)) seq_len(last) else m$rows, , drop = FALSE], draws = draws, pairs = pairs)
}

# Van Loan's formula (1978), written from the model: over dt, the mean moves
# by M = expm(A dt) and the noise adds the covariance
# C = integral from 0 to dt of expm(A s) Q expm(A s)^T ds.  The block
# exponential E = expm([[-A, Q], [0, A^T]] dt) holds M^T at the bottom right
# and M^-1 C at the top right.  Computed by Matrix::expm over the whole
# interval at once, independently of the package's transition.
van_loan_oracle <- function(A, Q, dt) {
  n <- nrow(A)
  inner <- seq_len(n)
  outer <- n + inner
  E <- as.matrix(Matrix::expm(rbind(cbind(-A, Q), cbind(matrix(0, n, n), t(A))) * dt))
  M <- t(E[outer, outer])
  list(M = M, C = M %*% E[inner, outer])
}

# The noise's covariance a unit of time, Q, from B: B B^T for shared noise;
# for per-component noise, where each component draws its own n normals,
# the squared length of its row of B, uncorrelated.
covariance_oracle <- function(B, noise) if (noise == "shared") tcrossprod(B) else diag(rowSums(B^2), nrow(B))

random_seed <- function() get(".Random.seed", envir = globalenv())

# Runs f() after set.seed(seed); returns its value and the generator state after.
seeded <- function(seed, f) {
  set.seed(seed)
  value <- f()
  list(value = value, seed = random_seed())
}

# f()'s value with .Random.seed set to `stream`, one of ou_stream_seeds(),
# as path p of ou_paths() draws from stream p: under Box-Muller with no half
# of a pair pending.
on_stream <- function(stream, f) {
  assign(".Random.seed", stream, envir = globalenv())
  if (RNGkind()[2] == "Box-Muller") RNGkind(normal.kind = "Box-Muller")
  f()
}

# The generator state after `draws` normal draws from set.seed(seed).
seed_after_draws <- function(seed, draws) seeded(seed, function() rnorm(draws))$seed

# Keeps the caller's RNGkind for the rest of the calling test.
local_rng_kind <- function(env = parent.frame()) {
  kinds <- RNGkind()
  withr::defer(suppressWarnings(RNGkind(kinds[1], kinds[2], kinds[3])), envir = env)
}

ou_case <- function(n = 3, nTimes = 12, h = 0.1, seed = 1) {
  set.seed(seed)
  list(mu = rnorm(n), A = matrix(rnorm(n * n), n), B = matrix(rnorm(n * n), n),
       x0 = rnorm(n), h = h, nTimes = nTimes)
}

# x with a dim attribute that `dim<-` would refuse (negative, or claiming more
# elements than x has), as unserialize() accepts it.
with_false_dim <- function(x, dim) {
  text <- rawToChar(serialize(matrix(x), NULL, ascii = TRUE))
  text <- sub(sprintf("13\n2\n%d\n1\n", length(x)), sprintf("13\n2\n%d\n%d\n", dim[1], dim[2]), text, fixed = TRUE)
  unserialize(charToRaw(text))
}

# The exact transition over dt by Van Loan's block exponentials, as
# pathwick 0.3.0 computed it in R: list(M, D = M - I, C), C = the integral
# from 0 to dt of expm(A s) Q expm(A s)^T ds.  Over a step t = dt / 2^k with
# ||A t|| <= 1/2 in the 1- and infinity-norms, expm([[A t, I], [0, 0]])
# holds the integral of expm(A t u) over u in [0, 1], so D(t) = A t times
# it, and expm([[-A t, W], [0, A^T t]]), W = Q t / q, holds expm(A t)^T at
# the bottom right and, at the top right, expm(-A t) C(t) / q; k doublings,
# D(2t) = 2 D + D^2 and C(2t) = C + M C M^T, reach dt.
van_loan_halved <- function(A, Q, dt) {
  n <- nrow(A)
  block_expm <- function(X, Y, Z) as.matrix(Matrix::expm(rbind(cbind(X, Y), cbind(matrix(0, n, n), Z))))
  inner <- seq_len(n)
  outer <- n + inner
  t <- dt
  k <- 0
  while (max(norm(A, "1"), norm(A, "I")) * t > 0.5) {
    t <- t / 2
    k <- k + 1
  }
  At <- A * t
  D <- At %*% block_expm(At, diag(n), matrix(0, n, n))[inner, outer]
  q <- 2 * norm(Q, "1") * t
  C <- matrix(0, n, n)
  if (q > 0) {
    E <- block_expm(-At, Q * (t / q), t(At))
    C <- q * crossprod(E[outer, outer], E[inner, outer])
  }
  for (i in seq_len(k)) {
    M <- diag(n) + D
    C <- C + M %*% C %*% t(M)
    C <- (C + t(C)) / 2
    D <- 2 * D + D %*% D
  }
  list(M = diag(n) + D, D = D, C = (C + t(C)) / 2)
}

# pathwick 0.3.0's factor of a positive semidefinite S: LAPACK's pivoted
# Cholesky (dpstrf, its own tolerance n eps max(diag)) of S scaled to unit
# diagonal, stopped at its numerical rank, and scaled back; list(L, rank).
lapack_psd_factor <- function(S) {
  n <- nrow(S)
  root <- sqrt(pmax(diag(S), 0))
  if (!any(root > 0)) return(list(L = matrix(0, n, n), rank = 0L))
  scale <- ifelse(root > 0, 1 / root, 0)
  R <- suppressWarnings(chol(scale * S * rep(scale, each = n), pivot = TRUE))
  rank <- attr(R, "rank")
  if (rank < n) R[(rank + 1):n, (rank + 1):n] <- 0
  list(L = matrix(root * t(R)[order(attr(R, "pivot")), , drop = FALSE], n, n), rank = rank)
}

# The compiled transition and factor (src/transition.cpp) transcribed in
# plain R, operation for operation: R rounds every product and every sum,
# as the compiled code does with rounded(), so these are its bits wherever
# it runs.  a b with each entry summed over k in increasing order:
ordered_product <- function(a, b) {
  n <- nrow(a)
  out <- matrix(0, n, n)
  for (c in seq_len(n)) {
    o <- double(n)
    for (k in seq_len(n)) o <- o + a[, k] * b[k, c]
    out[, c] <- o
  }
  out
}

# The transition over dt as src/transition.cpp chooses it: through the
# eigen decomposition A = V diag(l) V^-1 that cOUTransitionPlan reports
# (the decomposition itself is checked on its own, in test-transition.R),
# where its error bound over dt is within 1e-13, and otherwise by the
# series on a halved step.
transition_transcript <- function(A, Q, dt) {
  plan <- pathwick:::core_transition_plan(A, Q)
  if (plan$decomposed && decomposition_accurate(A, plan, dt)) decomposed_transcript(plan, Q, dt)
  else series_transcript(A, Q, dt)
}

# The largest column sum of |m|, each sum in the order of the rows, as the
# compiled transition forms its norms.
largest_column_sum <- function(m) {
  best <- 0
  for (c in seq_len(ncol(m))) {
    s <- 0
    for (r in seq_len(nrow(m))) s <- s + abs(m[r, c])
    if (s > best) best <- s
  }
  best
}

# Whether the decomposition's eigenvalues are accurate enough over dt: their
# error bound, eps ||A|| cond_1(V) with each entry's modulus |re| + |im|
# (0 for a diagonal A, its own decomposition), times dt or, when every mode
# decays, at most 1 / the slowest decay rate.
decomposition_accurate <- function(A, plan, dt) {
  n <- nrow(A)
  if (all(A[row(A) != col(A)] == 0)) return(TRUE)
  modulus_norm <- function(m) largest_column_sum(abs(Re(m)) + abs(Im(m)))
  normA <- max(largest_column_sum(A), largest_column_sum(t(A)))
  bound <- .Machine$double.eps * normA * (modulus_norm(plan$vectors) * modulus_norm(plan$inverse))
  slowest <- min(-Re(plan$values))
  horizon <- if (slowest > 0) 1 / slowest else Inf
  bound * min(dt, horizon) <= 1e-13
}

# The transition from the decomposition, from the mathematics: with
# a_k = e^{l_k dt} - 1, D = V diag(a) V^-1 and C = V P V^H, P_ij = Qt_ij
# phi(l_i + conj(l_j), dt), Qt = V^-1 Q V^-H, phi(s, t) = (e^{s t} - 1) / s,
# both taken in the real basis R of the eigenvectors, V = R M;
# e^{s t} - 1 = a_i + conj(a_j) + a_i conj(a_j) unless that cancels to
# below an eighth of its terms, then e^w - 1 from w = s t itself.  Complex numbers as
# pairs c(re, im), so that every product and sum is one R rounds.
decomposed_transcript <- function(plan, Q, dt) {
  n <- length(plan$values)
  pair <- function(z) c(Re(z), Im(z))
  times <- function(a, b) c(a[1] * b[1] - a[2] * b[2], a[1] * b[2] + a[2] * b[1])
  conjugate <- function(a) c(a[1], -a[2])
  modulus <- function(a) abs(a[1]) + abs(a[2])
  quotient <- function(a, b) {
    if (abs(b[1]) >= abs(b[2])) {
      r <- b[2] / b[1]
      d <- b[1] + b[2] * r
      c((a[1] + a[2] * r) / d, (a[2] - a[1] * r) / d)
    } else {
      r <- b[1] / b[2]
      d <- b[2] + b[1] * r
      c((a[1] * r + a[2]) / d, (a[2] * r - a[1]) / d)
    }
  }
  # e^z - 1: e^x cos y - 1 = expm1(x) cos y - 2 sin(y / 2)^2, or as it is
  # for x < -1; e^x sin y.
  exp_minus_one <- function(z) {
    if (z[2] == 0) return(c(expm1(z[1]), 0))
    if (z[1] < -1) return(c(exp(z[1]) * cos(z[2]) - 1, exp(z[1]) * sin(z[2])))
    em <- expm1(z[1])
    s <- sin(0.5 * z[2])
    co <- cos(0.5 * z[2])
    c(em * (co * co - s * s) - 2 * (s * s), (1 + em) * (2 * (s * co)))
  }
  phi <- function(a, b, s, t) {
    g <- (a + conjugate(b)) + times(a, conjugate(b))
    if (modulus(s) == 0) return(c(t, 0))
    if (modulus(g) > ((modulus(a) + modulus(b)) + modulus(a) * modulus(b)) / 8) return(quotient(g, s))
    quotient(exp_minus_one(s * t), s)
  }
  V <- plan$vectors
  inverse <- plan$inverse
  entry <- function(m, r, c) pair(m[r, c])
  # Qt = V^-1 Q V^-H: T = V^-1 Q, then Qt's upper triangle, mirrored.
  Tm <- array(0, c(2, n, n))
  for (c in seq_len(n)) for (r in seq_len(n)) {
    sum <- c(0, 0)
    for (k in seq_len(n)) sum <- sum + entry(inverse, r, k) * Q[k, c]
    Tm[, r, c] <- sum
  }
  Qt <- array(0, c(2, n, n))
  for (j in seq_len(n)) for (i in seq_len(j)) {
    sum <- c(0, 0)
    for (k in seq_len(n)) sum <- sum + times(Tm[, i, k], conjugate(entry(inverse, j, k)))
    if (i == j) sum[2] <- 0
    Qt[, i, j] <- sum
    Qt[, j, i] <- conjugate(sum)
  }
  # The second of a conjugate pair takes the first's a, conjugated.
  a <- list()
  for (k in seq_len(n)) {
    l <- plan$values[k]
    second <- k > 1 && Im(l) != 0 && l == Conj(plan$values[k - 1])
    a[[k]] <- if (second) conjugate(a[[k - 1]]) else exp_minus_one(pair(l) * dt)
  }
  # The real basis: R = V M^-1, R^-1 = M V^-1, M = [[1, 1], [i, -i]] on a
  # conjugate pair's block (the columns Re v, Im v of the first's v).
  kind <- integer(n)
  for (k in seq_len(n)) kind[k] <- if (Im(plan$values[k]) == 0) 0L else if (k > 1 && kind[k - 1] == 1L) 2L else 1L
  R <- Rinv <- matrix(0, n, n)
  for (k in seq_len(n)) {
    first <- if (kind[k] == 2) k - 1 else k
    R[, k] <- if (kind[k] == 2) Im(V[, first]) else Re(V[, first])
    Rinv[k, ] <- switch(kind[k] + 1, Re(inverse[first, ]), 2 * Re(inverse[first, ]), -2 * Im(inverse[first, ]))
  }
  # D = R B R^-1, B the real form of diag(a).
  U <- matrix(0, n, n)
  for (k in seq_len(n)) {
    if (kind[k] == 0) U[, k] <- R[, k] * a[[k]][1]
    else if (kind[k] == 1) U[, k] <- a[[k]][1] * R[, k] - a[[k]][2] * R[, k + 1]
    else U[, k] <- a[[k - 1]][2] * R[, k - 1] + a[[k - 1]][1] * R[, k]
  }
  D <- ordered_product(U, Rinv)
  # P_ij = Qt_ij phi(l_i + conj(l_j)), or the conjugate of the partners'
  # entry (the other of each pair) where that came earlier.
  partner <- function(k) if (kind[k] == 1) k + 1 else if (kind[k] == 2) k - 1 else k
  P <- array(0, c(2, n, n))
  for (j in seq_len(n)) for (i in seq_len(j)) {
    pi <- partner(i)
    pj <- partner(j)
    if (max(pi, pj) < j || (max(pi, pj) == j && min(pi, pj) < i)) {
      v <- conjugate(P[, pi, pj])
    } else {
      s <- pair(plan$values[i]) + conjugate(pair(plan$values[j]))
      v <- times(Qt[, i, j], phi(a[[i]], a[[j]], s, dt))
    }
    P[, i, j] <- v
    P[, j, i] <- conjugate(v)
  }
  # G = M P M^H, real: by M's rows, then by M^H's columns.
  Y <- P
  for (r in seq_len(n)) {
    if (kind[r] == 1) Y[, r, ] <- P[, r, ] + P[, r + 1, ]
    if (kind[r] == 2) {
      d <- P[, r - 1, ] - P[, r, ]
      Y[1, r, ] <- -d[2, ]
      Y[2, r, ] <- d[1, ]
    }
  }
  G <- Y[1, , ]
  dim(G) <- c(n, n)
  for (c in seq_len(n)) {
    if (kind[c] == 1) G[, c] <- Y[1, , c] + Y[1, , c + 1]
    if (kind[c] == 2) G[, c] <- -(Y[2, , c] - Y[2, , c - 1])
  }
  W <- ordered_product(R, G)
  C <- matrix(0, n, n)
  for (c in seq_len(n)) for (r in seq_len(c)) {
    sum <- 0
    for (k in seq_len(n)) sum <- sum + W[r, k] * R[c, k]
    C[r, c] <- sum
    C[c, r] <- sum
  }
  list(D = D, C = C)
}

# The series on a halved step, doubled back (src/transition.cpp's
# series_transition()).
series_transcript <- function(A, Q, dt) {
  n <- nrow(A)
  symmetrize <- function(C) {
    S <- 0.5 * (C + t(C))
    diag(S) <- diag(C)
    S
  }
  normA <- max(largest_column_sum(A), largest_column_sum(t(A)))
  t <- dt
  halvings <- 0
  while (normA * t > 0.5) {
    t <- t * 0.5
    halvings <- halvings + 1
  }
  X <- A * t
  D <- X
  term <- X
  for (j in 2:20) {
    term <- ordered_product(term, X) / j
    D <- D + term
  }
  term <- Q * t
  C <- term
  for (j in 1:19) {
    product <- ordered_product(X, term)
    term <- (product + t(product)) / (j + 1)
    C <- C + term
  }
  C <- symmetrize(C)
  for (i in seq_len(halvings)) {
    M <- D
    diag(M) <- diag(M) + 1
    C <- symmetrize(C + ordered_product(ordered_product(M, C), t(M)))
    D <- 2 * D + ordered_product(D, D)
  }
  list(D = D, C = C)
}

factor_transcript <- function(S) {
  n <- nrow(S)
  root <- sqrt(pmax(diag(S), 0))
  R <- matrix(0, n, n)
  for (c in seq_len(n)) for (r in seq_len(n)) if (root[r] > 0 && root[c] > 0) R[r, c] <- S[r, c] / root[r] / root[c]
  d <- diag(R)
  floor <- n * .Machine$double.eps * max(0, d)
  L <- matrix(0, n, n)
  taken <- logical(n)
  rank <- 0
  while (rank < n) {
    j <- 0
    best <- floor
    for (i in seq_len(n)) if (!taken[i] && d[i] > best) {
      best <- d[i]
      j <- i
    }
    if (j == 0) break
    taken[j] <- TRUE
    pivot <- sqrt(best)
    rank <- rank + 1
    L[j, rank] <- pivot
    for (i in which(!taken)) {
      v <- R[i, j]
      for (q in seq_len(rank - 1)) v <- v - L[i, q] * L[j, q]
      v <- v / pivot
      L[i, rank] <- v
      d[i] <- d[i] - v * v
    }
  }
  for (c in seq_len(rank)) L[, c] <- L[, c] * root
  L
}

# The log-likelihood of one path x (rows x n), row i + 1 an interval
# intervals[i] after row i, as the
# compiled sum makes it (src/likelihood.cpp, one chunk of rows), transcribed
# operation for operation on the transcribed transitions: each row's
# residual r = x[i] - x[i-1] - D (x[i-1] - mu), its squared length after
# the forward substitution by C's Cholesky factor, and log det C.
loglik_transcript <- function(x, intervals, mu, A, Q) {
  n <- ncol(x)
  quadratic <- 0
  logdets <- 0
  terms <- 0
  for (i in seq_len(nrow(x))[-1]) {
    step <- transition_transcript(A, Q, intervals[i - 1])
    C <- step$C
    L <- matrix(0, n, n)
    inv <- double(n)
    half <- 0
    for (j in seq_len(n)) {
      s <- C[j, j]
      for (l in seq_len(j - 1)) s <- s - L[j, l] * L[j, l]
      L[j, j] <- sqrt(s)
      inv[j] <- 1 / L[j, j]
      half <- half + log(L[j, j])
      for (r in seq_len(n - j) + j) {
        v <- C[r, j]
        for (l in seq_len(j - 1)) v <- v - L[r, l] * L[j, l]
        L[r, j] <- v / L[j, j]
      }
    }
    d <- x[i - 1, ] - mu
    y <- double(n)
    for (j in seq_len(n)) {
      r <- x[i, j] - x[i - 1, j]
      for (l in seq_len(n)) r <- r - step$D[j, l] * d[l]
      y[j] <- r
    }
    q <- 0
    for (j in seq_len(n)) {
      s <- y[j]
      for (l in seq_len(j - 1)) s <- s - L[j, l] * y[l]
      y[j] <- s * inv[j]
      q <- q + y[j] * y[j]
    }
    quadratic <- quadratic + q
    logdets <- logdets + 2 * half
    terms <- terms + 1
  }
  -0.5 * (quadratic + logdets + terms * n * 0x1.d67f1c864beb5p+0)  # log(2 pi), as the compiled code rounds it
}
