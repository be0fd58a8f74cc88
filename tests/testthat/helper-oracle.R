# The compiled entry point, called as the package's R code calls it.
core <- function(mu, A, B, x0, h, nTimes) .Call(cOUEuler, mu, A, B, x0, h, nTimes)

# The core's Euler recursion, as cOUEuler takes its arguments (converted to
# double, the first of h and nTimes, the first n of x0, the top left n x n of
# A and B): the engine's step below with h2 = h * h, the product the core
# computes.  With noise = "shared", one vector of n normals a step serves
# every component.
ou_oracle <- function(mu, A, B, x0, h, nTimes, noise = "per-component") {
  mu <- as.double(mu)
  n <- length(mu)
  top_left <- function(M) array(as.double(M), dim(M))[seq_len(n), seq_len(n), drop = FALSE]
  h <- as.double(h)[1]
  out <- engine_oracle(list(mu = mu, A = top_left(A), B = top_left(B), x0 = as.double(x0)[seq_len(n)], h = h,
                            h2 = h * h, nTimes = trunc(as.double(nTimes)[1]), rows = NULL, noise = noise,
                            steps = NULL))
  attributes(out) <- list(dim = dim(out))
  out
}

# The engine's step on an engine model, transcribed from its definition:
#   x'[j] = (h2 * sum_k (x[k] - mu[k]) A[j, k, s] + x[j]) + h * sum_k B[j, k, s] z[k],
# s = steps[i] for the step from row i (1 if steps is NULL), z one vector of
# n draws a step ("shared") or one for each component ("per-component").
# The rows kept, with the normals drawn and the multiply-add pairs made, as
# attributes "draws" and "pairs".
engine_oracle <- function(m) {
  n <- length(m$mu)
  sets <- if (length(dim(m$A)) == 3) dim(m$A)[3] else 1
  A <- array(m$A, c(n, n, sets))
  B <- array(m$B, c(n, n, sets))
  last <- if (is.null(m$rows)) m$nTimes else max(m$rows)
  draws <- 0
  pairs <- 0
  normals <- function() {
    draws <<- draws + n
    rnorm(n)
  }
  x <- matrix(0, last, n)
  x[1, ] <- m$x0
  for (i in seq_len(last - 1)) {
    s <- if (is.null(m$steps)) 1 else m$steps[i]
    if (m$noise == "shared") z <- normals()
    for (j in seq_len(n)) {
      if (m$noise == "per-component") z <- normals()
      noise <- 0
      drift <- 0
      for (k in seq_len(n)) {
        noise <- B[j, k, s] * z[k] + noise
        drift <- (x[i, k] - m$mu[k]) * A[j, k, s] + drift
        pairs <- pairs + 1
      }
      x[i + 1, j] <- (m$h2 * drift + x[i, j]) + m$h * noise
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
