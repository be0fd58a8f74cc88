# The package's own "fast" normals (src/fast_normals.h): a plain-R
# transcription of the generator compared with the compiled draws bit for
# bit, paths on any number of threads, the caller's generator, and the law.

# Unsigned 64-bit words as 64 bits, the lowest first.
bits_of <- function(x, width = 32) as.integer((x %/% 2^(seq_len(width) - 1)) %% 2)
word <- function(x) c(bits_of(x), integer(32))  # x below 2^32
hex_word <- function(h) {
  digits <- strtoi(strsplit(h, "")[[1]], 16L)
  unlist(lapply(rev(digits), function(d) bits_of(d, 4)))
}
value_of <- function(b) sum(b * 2^(seq_along(b) - 1))  # exact below 2^53
halves <- function(b) c(value_of(b[1:32]), value_of(b[33:64]))
from_halves <- function(lo, hi) c(bits_of(lo), bits_of(hi))
xor64 <- function(a, b) bitwXor(a, b)
shl <- function(a, k) c(integer(k), a[seq_len(64 - k)])
shr <- function(a, k) c(a[(k + 1):64], integer(k))
rotl <- function(a, k) c(a[(64 - k + 1):64], a[seq_len(64 - k)])
add64 <- function(a, b) {
  x <- halves(a)
  y <- halves(b)
  lo <- x[1] + y[1]
  carry <- lo >= 2^32
  from_halves(lo - carry * 2^32, (x[2] + y[2] + carry) %% 2^32)
}
mul64 <- function(a, b) {  # mod 2^64, on 16-bit limbs: every sum exact
  limbs <- function(v) vapply(0:3, function(i) value_of(v[16 * i + 1:16]), 0)
  x <- limbs(a)
  y <- limbs(b)
  out <- numeric(4)
  carry <- 0
  for (k in 0:3) {
    s <- carry
    for (i in 0:k) s <- s + x[i + 1] * y[k - i + 1]
    out[k + 1] <- s %% 65536
    carry <- s %/% 65536
  }
  unlist(lapply(out, bits_of, 16))
}
mix64 <- function(z) {
  z <- mul64(xor64(z, shr(z, 30)), hex_word("bf58476d1ce4e5b9"))
  z <- mul64(xor64(z, shr(z, 27)), hex_word("94d049bb133111eb"))
  xor64(z, shr(z, 31))
}

# The transcription: stream p of seed, its uniforms, its normals.
fast_stream_oracle <- function(seed, p) {
  seed <- if (seed < 0) seed + 2^32 else seed
  start <- mix64(c(bits_of(p), bits_of(seed)))
  golden <- hex_word("9e3779b97f4a7c15")
  state <- list()
  x <- start
  for (i in 1:4) {
    x <- add64(x, golden)
    state[[i]] <- mix64(x)
  }
  env <- new.env()
  env$s <- state
  env
}
xoshiro_oracle <- function(env) {
  s <- env$s
  result <- add64(rotl(add64(s[[1]], s[[4]]), 23), s[[1]])
  t <- shl(s[[2]], 17)
  s[[3]] <- xor64(s[[3]], s[[1]])
  s[[4]] <- xor64(s[[4]], s[[2]])
  s[[2]] <- xor64(s[[2]], s[[3]])
  s[[1]] <- xor64(s[[1]], s[[4]])
  s[[3]] <- xor64(s[[3]], t)
  s[[4]] <- rotl(s[[4]], 45)
  env$s <- s
  result
}
unit_oracle <- function(u) value_of(u[12:64]) * 2^-53

ln2_hi <- 0x1.62e42fee00000p-1
ln2_lo <- 0x1.a39ef35793c76p-33
exp_neg_oracle <- function(t) {
  k <- floor(t * 0x1.71547652b82fep+0 + 0.5)
  w <- k * ln2_lo - (t - k * ln2_hi)
  q <- 1 / prod(1:13)
  for (j in 12:1) q <- q * w + 1 / prod(seq_len(j))
  q <- q * w + 1
  q * 2^-k
}
log_oracle <- function(u) {
  e <- ceiling(log2(u))
  m <- u * 2^-e
  while (m >= 1) { m <- m / 2; e <- e + 1 }
  while (m < 0.5) { m <- m * 2; e <- e - 1 }
  if (m < 0x1.6a09e667f3bcdp-1) { m <- m + m; e <- e - 1 }
  s <- (m - 1) / (m + 1)
  z <- s * s
  poly <- 1 / 23
  for (j in 10:1) poly <- poly * z + 1 / (2 * j + 1)
  half <- s + (s * z) * poly
  e * ln2_hi + ((half + half) + e * ln2_lo)
}
tail_oracle <- function(env, r) repeat {
  a <- -log_oracle(unit_oracle(xoshiro_oracle(env)) + 2^-53) / r
  b <- -log_oracle(unit_oracle(xoshiro_oracle(env)) + 2^-53)
  if (b + b > a * a) return(r + a)
}
fast_normals_oracle <- function(seed, p, count, table = pathwick:::core_fast_table()) {
  X <- table$x
  F <- table$f
  r <- X[2]
  # 2^k layers: the layer in bits 1..k (the lowest first), the sign in bit
  # k + 1, U from the bits above both (at least the top 53).
  k <- log2(length(X) - 1)
  above <- max(k + 1, 11)
  env <- fast_stream_oracle(seed, p)
  one <- function() repeat {
    u <- xoshiro_oracle(env)
    i <- value_of(u[seq_len(k)])
    sign <- if (u[k + 1] == 1) -1 else 1
    x <- value_of(u[(above + 1):64]) * 2^-(64 - above) * X[i + 1]
    if (x < X[i + 2]) return(sign * x)
    if (i == 0) return(sign * tail_oracle(env, r))
    y <- F[i + 1] + unit_oracle(xoshiro_oracle(env)) * (F[i + 2] - F[i + 1])
    if (y < exp_neg_oracle(x * x * 0.5)) return(sign * x)
  }
  vapply(seq_len(count), function(k) one(), 0)
}

test_that("the 64-bit helpers of the transcription are right on known words", {
  # SplitMix64 from state 0: its first output is 0xe220a8397b1dcdaf.
  expect_identical(mix64(hex_word("9e3779b97f4a7c15")), hex_word("e220a8397b1dcdaf"))
  expect_identical(add64(hex_word("ffffffffffffffff"), word(1)), integer(64))
  expect_identical(mul64(hex_word("00000001ffffffff"), hex_word("00000001ffffffff")),
                   hex_word("fffffffc00000001"))
})

test_that("the compiled fast normals are the transcription's, bit for bit", {
  cases <- data.frame(seed = c(1, 2147483647, -5, 0), stream = c(1, 7, 4294967295, 2))
  for (r in seq_len(nrow(cases))) {
    got <- pathwick:::core_stream_normals(cases$seed[r], cases$stream[r], 300, "fast")
    expect_identical(got, fast_normals_oracle(cases$seed[r], cases$stream[r], 300), info = r)
  }
})

test_that("the tail and the wedges are the transcription's, found where they are drawn", {
  # Draws beyond r come from the tail, and those between layers' widths from
  # a wedge; take a stream that has a tail draw and compare around it.
  skip_if_quick("tens of thousands of transcribed draws")
  r <- pathwick:::core_fast_table()$x[2]
  z <- pathwick:::core_stream_normals(3, 1, 5000, "fast")
  tail_at <- which(abs(z) > r)
  expect_gt(length(tail_at), 0)
  first <- tail_at[1]
  expect_identical(fast_normals_oracle(3, 1, first + 5), z[seq_len(first + 5)])
})

test_that("the tail is its transcription's, rejections included", {
  # Drawn from the start of streams of seed 1: about one in twenty tail
  # draws rejects a pair before it accepts one.
  r <- pathwick:::core_fast_table()$x[2]
  streams <- 0:299
  got <- pathwick:::core_fast_math(streams, "tail")
  expect_identical(got, vapply(streams, function(p) tail_oracle(fast_stream_oracle(1, p), r), 0))
  expect_true(all(got > r))
})

test_that("the fast exponential and logarithm are their transcriptions' and near libm's", {
  t <- c(0, 2^-40, 0.1, 0.5 * log(2), log(2), 1, 3.5, 6.67, 7.999, seq(0, 7.99, length.out = 200))
  expect_identical(pathwick:::core_fast_math(t, "exp_neg"), vapply(t, exp_neg_oracle, 0))
  expect_lt(max(abs(pathwick:::core_fast_math(t, "exp_neg") / exp(-t) - 1)), 4 * .Machine$double.eps)
  u <- c(2^-53, 1e-10, 0.5, sqrt(0.5), 0x1.6a09e667f3bcdp-1, 0x1.6a09e667f3bccp-1, 0.999999, 1,
         seq(0.001, 1, length.out = 200))
  expect_identical(pathwick:::core_fast_math(u, "log"), vapply(u, log_oracle, 0))
  expect_identical(pathwick:::core_fast_math(1, "log"), 0)
  expect_lt(max(abs(pathwick:::core_fast_math(u[u < 1], "log") / log(u[u < 1]) - 1)), 4 * .Machine$double.eps)
})

test_that("the ziggurat's table is its definition's", {
  table <- pathwick:::core_fast_table()
  x <- table$x
  f <- function(x) exp(-x^2 / 2)
  r <- x[2]
  v <- r * f(r) + sqrt(2 * pi) * pnorm(r, lower.tail = FALSE)
  K <- length(x) - 1  # the layers, a power of 2
  expect_identical(bitwAnd(K, K - 1L), 0L)
  expect_equal(x[1] * f(r), v, tolerance = 1e-14)
  expect_identical(table$f[K + 1], 1)
  expect_identical(x[K + 1], 0)
  # Every layer has the area v.
  expect_equal(x[2:K] * (table$f[3:(K + 1)] - table$f[2:K]), rep(v, K - 1), tolerance = 1e-10)
  expect_equal(table$f[1:K], f(x[1:K]), tolerance = 1e-15)
})

test_that("fast paths are the engine's step on each path's fast stream, on any number of threads", {
  local_rng_kind()
  oracle <- engine_oracle
  feed <- new.env(parent = environment(engine_oracle))
  environment(oracle) <- feed
  m <- list(mu = c(1, -1, 0.5), A = -diag(3) + 0.1, B = matrix(c(0.3, 0.1, 0, 0, 0.2, 0.1, 0.05, 0, 0.4), 3),
            x0 = c(0, 0, 0))
  nPaths <- 9
  for (noise in c("shared", "per-component")) {
    paths <- function(threads) {
      set.seed(11)
      ou_paths(m$mu, m$A, m$B, m$x0, dt = 0.05, nTimes = 20, nPaths = nPaths, noise = noise, method = "euler",
               normals = "fast", threads = threads)
    }
    one <- paths(1)
    after <- random_seed()
    set.seed(11)
    seed <- pathwick:::stream_seed()
    expect_identical(after, random_seed(), info = noise)  # one uniform, as for R's kinds
    for (threads in c(2, 4)) expect_identical(paths(threads), one, info = c(noise, threads))
    model <- list(mu = m$mu, A = m$A, B = m$B, x0 = m$x0, noise_scale = sqrt(0.05), drift_scale = 0.05,
                  nTimes = 20, rows = NULL, noise = noise)
    for (p in c(1, 5, nPaths)) {
      draws <- if (noise == "shared") 19 * 3 else 19 * 9
      z <- pathwick:::core_stream_normals(seed, p, draws, "fast")
      feed$rnorm <- function(k) {
        out <- z[seq_len(k)]
        z <<- z[-seq_len(k)]
        out
      }
      expect_identical(unclass(one)[, , p], unclass(oracle(model))[, ], info = c(noise, p))
    }
    set.seed(11)
    path <- ou_path(m$mu, m$A, m$B, m$x0, dt = 0.05, nTimes = 20, noise = noise, method = "euler", normals = "fast")
    expect_identical(unclass(path)[, ], unclass(one)[, , 1], info = noise)
    expect_identical(random_seed(), after, info = noise)
  }
})

test_that("fast paths are the same under every normal kind of the caller, and only normals = \"fast\" is taken", {
  local_rng_kind()
  run <- function() {
    set.seed(3)
    ou_paths(0, matrix(-1), matrix(1), dt = 0.1, nTimes = 6, nPaths = 3, noise = "shared", normals = "fast")
  }
  fast <- run()
  RNGkind(normal.kind = "Box-Muller")
  expect_identical(run(), fast)
  RNGkind(normal.kind = "Inversion")
  for (bad in list("Inversion", c("fast", "fast"), 1, NA_character_))
    expect_refusal(ou_paths(0, matrix(-1), matrix(1), dt = 0.1, nTimes = 6, nPaths = 3, normals = bad), "normals",
                   "'normals' must be NULL", info = deparse(bad))
  expect_refusal(ou_path(0, matrix(-1), matrix(1), dt = 0.1, nTimes = 6, normals = "Box-Muller"), "normals")
  expect_refusal(pathwick:::core_stream_normals(1, 2^32, 3, "fast"), "stream", "below 2^32")
})

test_that("fast normals have the standard normal's moments, law and no lag-1 correlation", {
  skip_if_quick("a million draws")
  z <- pathwick:::core_stream_normals(20261225, 1, 1e6, "fast")
  se <- 1 / sqrt(1e6)
  expect_lt(abs(mean(z)), 5 * se)
  expect_lt(abs(var(z) - 1), 5 * sqrt(2) * se)
  expect_lt(abs(mean(z^3)), 5 * sqrt(15) * se)
  expect_lt(abs(mean(z^4) - 3), 5 * sqrt(96) * se)
  expect_gt(suppressWarnings(ks.test(z, "pnorm"))$p.value, 1e-4)
  expect_lt(abs(cor(z[-1], z[-length(z)])), 5 * se)
  # The tail beyond r holds its share of the draws.
  r <- pathwick:::core_fast_table()$x[2]
  expect_lt(abs(mean(abs(z) > r) - 2 * pnorm(-r)), 5 * sqrt(2 * pnorm(-r) / 1e6))
  # Neighbouring streams are not correlated either.
  w <- pathwick:::core_stream_normals(20261225, 2, 1e6, "fast")
  expect_lt(abs(cor(z, w)), 5 * se)
})

test_that("fast paths in lanes of every width are the engine's step on each path's fast stream", {
  oracle <- engine_oracle
  feed <- new.env(parent = environment(engine_oracle))
  environment(oracle) <- feed
  seed <- 424242L
  which <- c(1:5, 9L, 2147483647L)  # groups with spare lanes, a jump, the last path number
  for (noise in c("shared", "per-component")) {
    model <- list(mu = c(1, -1, 0.5), A = -diag(3) + 0.1, B = matrix(c(0.3, 0.1, 0, 0, 0.2, 0.1, 0.05, 0, 0.4), 3),
                  x0 = c(0, 0.5, 0), noise_scale = 0.2, drift_scale = 0.04, nTimes = 15, noise = noise)
    model["rows"] <- list(NULL)
    model["steps"] <- list(NULL)
    expected <- vapply(which, function(p) {
      z <- pathwick:::core_stream_normals(seed, p, if (noise == "shared") 14 * 3 else 14 * 9, "fast")
      feed$rnorm <- function(k) {
        out <- z[seq_len(k)]
        z <<- z[-seq_len(k)]
        out
      }
      unclass(oracle(model))[, ]
    }, matrix(0, 15, 3))
    for (width in .Call(cOULanes)$widths) for (threads in 1:2) {
      got <- pathwick:::core_paths_at_width(model, seed, which, threads, width, normals = c("fast", "Inversion"))
      expect_identical(got, expected, info = c(noise, width, threads))
    }
  }
})

test_that("fast paths are the same on a cluster and on futures", {
  skip_on_cran()
  skip_if_quick("a socket cluster and a future plan")
  args <- list(c(0, 1), -diag(2), matrix(c(1, 0.3, 0, 0.5), 2), dt = 0.1, nTimes = 12, nPaths = 9,
               normals = "fast")
  run <- function(...) {
    set.seed(8)
    paths <- do.call(ou_paths, c(args, list(...)))
    list(paths = paths, seed = random_seed())
  }
  serial <- run(threads = 1)
  socket <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(socket))
  expect_identical(run(cl = socket), serial)
  skip_if_not_installed("future")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(run(cl = "future"), serial)
})

test_that("the fast normals' test entry points refuse what they cannot take", {
  cases <- list(
    list(quote(pathwick:::core_fast_math(-1, "exp_neg")), "x"),
    list(quote(pathwick:::core_fast_math(c(0.5, 0), "log")), "x"),
    list(quote(pathwick:::core_fast_math(NaN, "log")), "x"),
    list(quote(pathwick:::core_fast_math(2^32, "tail")), "x"),
    list(quote(pathwick:::core_fast_math(0.5, "sin")), "which"),
    list(quote(.Call(pathwick:::cOUFastMath, 1L, 0L)), "x"),
    list(quote(pathwick:::core_stream_normals(1, 3, 3, "Fast")), "kind"))
  for (case in cases) {
    e <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(e, "pathwick_error")
    expect_identical(e$argument, case[[2]], info = deparse(case[[1]]))
  }
  # The streams of "fast" normals have no .Random.seed.
  expect_refusal(.Call(pathwick:::cOUStreamSeeds, 1L, 1, c("fast", "Rejection")), "normals", "not L'Ecuyer-CMRG")
})

test_that("fast paths with a start a path start each at its own column, at every width", {
  oracle <- engine_oracle
  feed <- new.env(parent = environment(engine_oracle))
  environment(oracle) <- feed
  seed <- 77L
  which <- c(1:5, 9L)
  starts <- matrix(c(0, 0.5, 0) + rep(seq(-4, 5), each = 3), 3)  # 3 x 10, a column a path
  model <- list(mu = c(1, -1, 0.5), A = -diag(3) + 0.1, B = matrix(c(0.3, 0.1, 0, 0, 0.2, 0.1, 0.05, 0, 0.4), 3),
                x0 = starts, noise_scale = 0.2, drift_scale = 0.04, nTimes = 6, noise = "shared")
  model["rows"] <- list(NULL)
  model["steps"] <- list(NULL)
  expected <- vapply(which, function(p) {
    z <- pathwick:::core_stream_normals(seed, p, 5 * 3, "fast")
    feed$rnorm <- function(k) {
      out <- z[seq_len(k)]
      z <<- z[-seq_len(k)]
      out
    }
    unclass(oracle(utils::modifyList(model, list(x0 = starts[, p]))))[, ]
  }, matrix(0, 6, 3))
  for (width in .Call(cOULanes)$widths) for (threads in 1:2) {
    got <- pathwick:::core_paths_at_width(model, seed, which, threads, width, normals = c("fast", "Inversion"))
    expect_identical(got, expected, info = c(width, threads))
  }
  x <- ou_paths(numeric(2), -diag(2), diag(2), x0 = cbind(c(0, 0), c(100, 100), c(-50, 5)), dt = 0.1,
                horizon = 1, nPaths = 3, normals = "fast", threads = 1)
  expect_identical(unname(x[1, , ]), cbind(c(0, 0), c(100, 100), c(-50, 5)))
})

test_that("fast normals in lanes of every width are each stream's own, for many seeds", {
  # The lanes draw the common case side by side and a wedge or the tail lane
  # by lane; each lane must still follow its own stream, draw for draw.  13
  # streams leave spare lanes at widths 2, 4 and 8; the extreme seeds and
  # stream numbers check the keys' words.
  seeds <- c(1, 0, -1, 2147483647, -2147483647, 424242, 20261225, 77)
  streams <- c(0:10, 4294967295, 2^31)
  count <- sized(600L, 3000L)
  for (seed in seeds) {
    one <- vapply(streams, function(p) pathwick:::core_stream_normals(seed, p, count, "fast"), numeric(count))
    for (width in .Call(cOULanes)$widths) {
      got <- pathwick:::core_fast_lane_normals(seed, streams, count, width)
      expect_identical(got, one, info = c(seed, width))
    }
  }
  # The transcription agrees at the widest width on two streams, a tail among
  # their draws.
  widest <- max(.Call(cOULanes)$widths)
  got <- pathwick:::core_fast_lane_normals(3, c(1, 2), 400L, widest)
  expect_identical(got[, 1], fast_normals_oracle(3, 1, 400))
  expect_identical(got[, 2], fast_normals_oracle(3, 2, 400))
})

test_that("fast paths are the same at every width for many seeds, n = 1 and 5", {
  for (n in c(1, 5)) {
    model <- list(mu = seq_len(n) - 1, A = -diag(n) + 0.05, B = diag(0.5, n), x0 = numeric(n), noise_scale = 0.3,
                  drift_scale = 0.1, nTimes = 40L, noise = "shared")
    model["rows"] <- list(NULL)
    model["steps"] <- list(NULL)
    for (seed in c(5L, -9L, 1234567L, 2147483647L)) {
      which <- c(1:9, 100L)  # a spare-laned group at every width
      one <- pathwick:::core_paths_at_width(model, seed, which, 1L, 1L, normals = c("fast", "Inversion"))
      for (width in .Call(cOULanes)$widths[-1]) for (threads in 1:2) {
        got <- pathwick:::core_paths_at_width(model, seed, which, threads, width, normals = c("fast", "Inversion"))
        expect_identical(got, one, info = c(n, seed, width, threads))
      }
    }
  }
})

test_that("the entry point of the fast normals in lanes refuses what it cannot take", {
  cases <- list(
    list(quote(pathwick:::core_fast_lane_normals(1, -1, 3L, 1L)), "streams", "whole numbers"),
    list(quote(pathwick:::core_fast_lane_normals(1, 2^32, 3L, 1L)), "streams", "whole numbers"),
    list(quote(pathwick:::core_fast_lane_normals(1, 1.5, 3L, 1L)), "streams", "whole numbers"),
    list(quote(pathwick:::core_fast_lane_normals(1, 1, -1L, 1L)), "count", "count"),
    list(quote(pathwick:::core_fast_lane_normals(1, 1, 3L, 3L)), "width", "1, 2, 4 or 8"),
    list(quote(.Call(pathwick:::cOUFastLaneNormals, 1L, 1L, 3L, 1L)), "streams", "double vector"))
  for (case in cases) expect_refusal(eval(case[[1]]), case[[2]], case[[3]])
})

test_that("wedge draws decided by the bounds of the curve are the transcription's", {
  # The wedge's test compares with the exponential only where the chord and
  # the tangents of the layer leave it open; about one draw in 450 is a
  # wedge's, so these streams hold some eighteen of them.
  skip_if_quick("thousands of transcribed draws")
  for (stream in c(11, 12)) {
    got <- pathwick:::core_stream_normals(-3, stream, 4000, "fast")
    expect_identical(got, fast_normals_oracle(-3, stream, 4000), info = stream)
  }
})

test_that("the fast normals' lanes pass their self-check at every width", {
  # Integer operations and one correctly rounded product a common draw: a
  # failure means the compiler changed the lanes' arithmetic, and the paths
  # are then drawn one at a time.
  lanes <- .Call(cOULanes)
  expect_identical(lanes$fast_exact, c(NA, rep(TRUE, length(lanes$widths) - 1)))
})

test_that("fast normals in lanes follow each stream through many wedges and tails, at every width", {
  # A million draws hold some 2300 that a layer does not settle: wedges,
  # wedges started again, slow draws close together in one lane or in
  # several lanes of a batch, and some twenty-five from the tail.  Each
  # lane's draws must stay its stream's after every one of them; nine
  # streams leave spare lanes at widths 2, 4 and 8.
  skip_if_quick("a million draws at every width")
  r <- pathwick:::core_fast_table()$x[2]
  streams <- 3:11
  count <- 111112L
  one <- vapply(streams, function(p) pathwick:::core_stream_normals(-7, p, count, "fast"), numeric(count))
  expect_gt(sum(abs(one) > r), 10)
  for (width in .Call(cOULanes)$widths) {
    got <- pathwick:::core_fast_lane_normals(-7, streams, count, width)
    expect_identical(got, one, info = width)
  }
})

test_that("the ziggurat's widths are the nearest doubles of its layers' edges, and f at each its nearest", {
  # The edges of the 2048 layers and f = exp(-x^2 / 2) at the doubles, from a
  # 200-bit computation of the same definition (an independent program):
  # the base strip's width, r, the next edge, three inner ones and the top
  # two.  The recursion from r amplifies an error of r some 10^4 times by the
  # top, so a table computed in doubles misses these by thousands of units in
  # the last place.
  table <- pathwick:::core_fast_table()
  expect_identical(length(table$x), 2049L)
  i <- c(0, 1, 2, 200, 1023, 2000, 2046, 2047)
  x <- c(0x1.1c49876add5b8p+2, 0x1.0dd903462b3f1p+2, 0x1.02b1fb3e6f47ap+2, 0x1.416f27960e1a1p+1,
         0x1.89de3fb39322fp+0, 0x1.cde0d529cf186p-2, 0x1.22d8168d9e359p-3, 0x1.b6b616984eb89p-4)
  f <- c(0x1.b39d3fb92e9d3p-15, 0x1.2139508669178p-13, 0x1.28f64902eac1dp-12, 0x1.5df78e1e0d416p-5,
         0x1.3988b00b19434p-2, 0x1.ce7a83d1ac38ap-1, 0x1.fadceb23c60b9p-1, 0x1.fd12535a25c7bp-1)
  expect_identical(table$x[i + 1], x)
  expect_identical(table$f[i + 1], f)
  # The top layer closes at f = 1 with the area of the others, and the base
  # strip holds r f(r) and the tail: each to a few units in the last place.
  v <- x[1] * f[2]  # the base strip, v / f(r) wide
  top <- table$x[2048]
  expect_equal(top * -expm1(-top^2 / 2), v, tolerance = 2^-48)
  expect_equal(x[2] * f[2] + sqrt(2 * pi) * pnorm(x[2], lower.tail = FALSE), v, tolerance = 2^-48)
})

test_that("fast exponential is its transcription's up to the widest wedge, x x / 2 below 10", {
  # With 2048 layers r is 4.22, so a wedge's x x / 2 reaches 8.89.
  r <- pathwick:::core_fast_table()$x[2]
  t <- c(seq(7.9, 9.999, length.out = 101), r * r / 2, 9.999999)
  expect_identical(pathwick:::core_fast_math(t, "exp_neg"), vapply(t, exp_neg_oracle, 0))
  expect_lt(max(abs(pathwick:::core_fast_math(t, "exp_neg") / exp(-t) - 1)), 4 * .Machine$double.eps)
  expect_refusal(pathwick:::core_fast_math(10, "exp_neg"), "x")
})

test_that("the layer, the sign and U come from disjoint bits of the first output", {
  # The draws of streams whose first output falls in the top layers, in the
  # base strip and in the tail, found among many streams by the compiled
  # draws and checked draw for draw against the transcription, at every width.
  skip_if_quick("a few thousand transcribed draws")
  table <- pathwick:::core_fast_table()
  r <- table$x[2]
  count <- 300L
  z <- vapply(0:2999, function(p) pathwick:::core_stream_normals(9, p, count, "fast"), numeric(count))
  tails <- which(colSums(abs(z) > r) > 0) - 1
  expect_gt(length(tails), 3)
  streams <- c(tails[1:3], 0, 1)
  for (p in streams) expect_identical(z[, p + 1], fast_normals_oracle(9, p, count), info = p)
  for (width in .Call(cOULanes)$widths)
    expect_identical(pathwick:::core_fast_lane_normals(9, streams, count, width), z[, streams + 1], info = width)
  # Both signs of the tail, and draws near 0 from the top layers of both signs.
  all <- as.vector(z)
  expect_true(any(all > r) && any(all < -r))
  expect_true(any(all > 0 & all < table$x[2048]) && any(all < 0 & all > -table$x[2048]))
})
