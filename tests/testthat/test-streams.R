# The streams against R itself: states against set.seed() and
# parallel::nextRNGStream(), normals against rnorm() from the same .Random.seed.

# .Random.seed[2:7] of the streams: row 1, the kinds' code, is tested on its own.
stream_states <- function(seed, which) core_stream_seeds(seed = seed, which = which)[-1, , drop = FALSE]

stream_normals <- function(seed, stream, count, kind) {
  core_stream_normals(seed = seed, stream = stream, count = count, kind = kind)
}

# .Random.seed[2:7] of streams 0, 1, ..., last of seed, made by R; column p + 1
# is stream p.  Only the columns of streams in `keep` are filled.
r_chain <- function(seed, last, keep = 0:last) {
  RNGkind("L'Ecuyer-CMRG")
  set.seed(seed)
  s <- random_seed()
  out <- matrix(NA_integer_, 6, last + 1)
  kept <- logical(last + 1)
  kept[keep + 1] <- TRUE
  out[, 1] <- s[2:7]
  for (p in seq_len(last)) {
    s <- parallel::nextRNGStream(s)
    if (kept[p + 1]) out[, p + 1] <- s[2:7]
  }
  out
}

# rnorm() of a given kind from a stream's state, with no half pair kept.
r_normals <- function(state, count, kind) {
  RNGkind("L'Ecuyer-CMRG", kind)
  seed <- random_seed()
  seed[2:7] <- state
  assign(".Random.seed", seed, envir = globalenv())
  RNGkind(normal.kind = kind)
  rnorm(count)
}

# identical() for long runs of draws; a failure names the first draw that
# differs instead of printing a comparison of millions of numbers.
expect_same_draws <- function(got, expected, info) {
  expect_true(identical(got, expected), info = paste0(info, ": first difference at draw ", which(got != expected)[1]))
}

test_that("the state after set.seed() and the first streams, for seeds at the edges and seeds that set.seed() redraws", {
  local_rng_kind()
  # Seeds that scramble to a value >= m2 = 4294944443, which set.seed() draws
  # again: in the second triple; in the first triple, below m1 = 4294967087,
  # that triple's own bound, which R does not use there; in the first triple,
  # at or above m1.
  redrawn <- c(2071, 26238, 150246, 175349, 1156805, 8212463)
  seeds <- c(0, 1, 2, 2^31 - 2, 2^31 - 1, -1, -(2^31 - 1), redrawn)
  for (seed in seeds) expect_identical(stream_states(seed, 0:3), r_chain(seed, 3), info = paste("seed", seed))
})

test_that("the state and streams 1 to 5 of random seeds, by steps and by jumps, are nextRNGStream()'s", {
  local_rng_kind()
  set.seed(11, kind = "Mersenne-Twister")
  seeds <- floor(runif(sized(quick = 20, full = 200), -.Machine$integer.max, .Machine$integer.max))
  which <- c(0:5, 5:1)  # ascending, each one step from the last; descending, each a jump
  for (seed in seeds) expect_identical(stream_states(seed, which), r_chain(seed, 5)[, which + 1], info = paste("seed", seed))
})

test_that("far streams are nextRNGStream()'s chain, and one step from the stream before", {
  skip_on_cran()  # a chain of a million steps in R
  skip_if_quick("a chain of a million steps in R")
  local_rng_kind()
  far <- c(1000, 2^(10:20) - 1, 2^20 + 3)
  chain <- r_chain(-5, max(far), keep = far)
  expect_identical(stream_states(-5, rev(far)), chain[, rev(far) + 1])

  # Beyond the chain: stream p by a jump against one step from stream p - 1
  # (itself a jump), for every power of the step up to 2^52 and random p.
  set.seed(12, kind = "Mersenne-Twister")
  p <- sort(c(2^(1:52), floor(runif(100, 2, 2^31)), floor(runif(100, 2^31, 2^53))), decreasing = TRUE)
  for (seed in c(0, 2071, -5)) {
    stepped <- stream_states(seed, rbind(p - 1, p))[, c(FALSE, TRUE)]
    expect_identical(stepped, stream_states(seed, p), info = paste("seed", seed))
  }
})

test_that("normals from a stream are rnorm()'s from that .Random.seed, for both kinds", {
  local_rng_kind()
  set.seed(13, kind = "Mersenne-Twister")
  seeds <- floor(runif(sized(quick = 10, full = 100), 0, .Machine$integer.max))
  cases <- list(
    list(kind = "Inversion", seeds = seeds, count = 2000),
    list(kind = "Inversion", seeds = seeds[1], count = 2e6),        # long, into the far tails
    list(kind = "Box-Muller", seeds = seeds, count = 1999),         # odd: a half pair left over
    list(kind = "Box-Muller", seeds = seeds[2], count = 2e6 + 1)
  )
  for (case in sized(quick = cases[c(1, 3)], full = cases)) {
    for (seed in case$seeds) {
      expected <- r_normals(r_chain(seed, 2)[, 3], case$count, case$kind)
      expect_same_draws(stream_normals(seed, 2, case$count, case$kind), expected,
                        info = paste(case$kind, "seed", seed, "count", case$count))
    }
  }
})

test_that("a stream's .Random.seed carries the caller's normal and sample kinds, coded as R codes them", {
  local_rng_kind()
  kinds <- expand.grid(normal = c("Buggy Kinderman-Ramage", "Ahrens-Dieter", "Box-Muller", "Inversion", "Kinderman-Ramage"),
                       sample = c("Rounding", "Rejection"), stringsAsFactors = FALSE)
  for (r in seq_len(nrow(kinds))) {
    suppressWarnings(RNGkind("L'Ecuyer-CMRG", kinds$normal[r], kinds$sample[r]))
    set.seed(21)
    want <- cbind(random_seed(), parallel::nextRNGStream(random_seed()))
    expect_identical(core_stream_seeds(21, 0:1), want, label = paste(kinds[r, ], collapse = ", "))
  }
})

test_that("a stream's first substream is parallel::nextRNGSubStream()'s, bit for bit, over many seeds and streams", {
  local_rng_kind()
  RNGkind("L'Ecuyer-CMRG", "Inversion")
  for (seed in c(1L, 2L, 77L, -5L, .Machine$integer.max, -.Machine$integer.max, 123456789L)) {
    which <- c(0, 1, 2, 3, 17, 500, 2^31, 2^40 + 3)
    streams <- core_stream_seeds(seed, which)
    got <- core_substream_seeds(seed, which)
    want <- apply(streams, 2, parallel::nextRNGSubStream)
    expect_identical(got, want, info = seed)
  }
  # And seeds drawn at random, streams by steps.
  set.seed(3)
  for (seed in sample.int(.Machine$integer.max, 20)) {
    sub <- core_substream_seeds(seed, 1:4)
    expect_identical(sub, apply(core_stream_seeds(seed, 1:4), 2, parallel::nextRNGSubStream), info = seed)
  }
})
