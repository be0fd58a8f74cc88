# The compiled entry point, called as the package's R code calls it.
core <- function(mu, A, B, x0, h, nTimes) .Call(cOUEuler, mu, A, B, x0, h, nTimes)

# A plain-R transcription of the Euler recursion, drawing with rnorm(): R's
# arithmetic rounds every operation, so this is the exact reference.  With
# noise = "shared", one vector of n normals a step serves every component.
ou_oracle <- function(mu, A, B, x0, h, nTimes, noise = "per-component") {
  mu <- as.double(mu)
  A <- array(as.double(A), dim(A))
  B <- array(as.double(B), dim(B))
  x0 <- as.double(x0)
  h <- as.double(h)[1]
  nTimes <- trunc(as.double(nTimes)[1])
  n <- length(mu)
  shared <- noise == "shared"
  out <- matrix(0, nTimes, n)
  if (n == 0) return(out)
  out[1, ] <- x0[seq_len(n)]
  for (i in seq_len(nTimes - 1) + 1) {
    if (shared) z <- rnorm(n)
    for (j in seq_len(n)) {
      if (!shared) z <- rnorm(n)
      noise <- 0
      drift <- 0
      for (k in seq_len(n)) {
        noise <- B[j, k] * z[k] + noise
        drift <- (out[i - 1, k] - mu[k]) * A[j, k] + drift
      }
      out[i, j] <- ((h * h) * drift + out[i - 1, j]) + h * noise
    }
  }
  out
}

# The engine's step on an engine model, transcribed from its definition:
#   x'[j] = (drift_scale * sum_k (x[k] - mu[k]) A[j, k, s] + x[j]) + noise_scale * sum_k B[j, k, s] z[k],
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
      x[i + 1, j] <- (m$drift_scale * drift + x[i, j]) + m$noise_scale * noise
    }
  }
  structure(x[if (is.null(m$rows)) seq_len(last) else m$rows, , drop = FALSE], draws = draws, pairs = pairs)
}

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
