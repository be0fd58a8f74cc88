# The lanes (src/lane_kernel.h): several streams drawn side by side in vector
# registers, each lane's normals against rnorm() from that stream's
# .Random.seed, at every width this machine runs, with the quantile lane by
# lane and with R's own qnorm for every lane (the fall-back of the
# self-check).

lanes <- .Call(cOULanes)

lane_normals <- function(states, count, width, quantile = "checked") {
  .Call(cOULaneNormals, states, as.integer(count), as.integer(width), quantile)
}

lane_quantile <- function(p, width, quantile = "checked") {
  .Call(cOULaneQuantile, as.double(p), as.integer(width), quantile)
}

# The quantiles to try at each width: the vector branch forced only where the
# self-check passed, since where it failed the difference is the reason.
quantiles_of <- function(width) {
  exact <- lanes$exact[lanes$widths == width]
  c("checked", "scalar", if (isTRUE(exact)) "vector")
}

# .Random.seed of streams 0 .. count - 1 of seed under L'Ecuyer-CMRG and
# Inversion, made by R: set.seed() and parallel::nextRNGStream().
r_streams <- function(seed, count) {
  RNGkind("L'Ecuyer-CMRG", "Inversion")
  set.seed(seed)
  s <- list(random_seed())
  for (k in seq_len(count - 1)) s[[k + 1]] <- parallel::nextRNGStream(s[[k]])
  s
}

# rnorm(count) from each state, one column each, and the states as the lanes
# take them.
r_draws <- function(streams, count) vapply(streams, function(s) on_stream(s, function() rnorm(count)), numeric(count))
seeds_of <- function(streams) vapply(streams, function(s) s[2:7], integer(6))

test_that("normals of streams side by side are rnorm()'s of each stream, at every width and quantile", {
  local_rng_kind()
  set.seed(21, kind = "Mersenne-Twister")
  random <- floor(runif(sized(quick = 4, full = 40), -.Machine$integer.max, .Machine$integer.max))
  seeds <- c(0, -1, 2^31 - 1, 2071, random)
  for (seed in seeds) {
    # 10 streams: the last group of four lanes has two streams only.
    streams <- r_streams(seed, 10)
    expected <- r_draws(streams, 500)
    for (width in lanes$widths) {
      for (quantile in quantiles_of(width)) {
        expect_identical(lane_normals(seeds_of(streams), 500, width, quantile), expected,
                         info = paste("seed", seed, "width", width, quantile))
      }
    }
  }
})

test_that("long runs of four streams side by side stay R's, into the far tails", {
  skip_if_quick("millions of draws")
  local_rng_kind()
  streams <- r_streams(-7, 4)
  expected <- r_draws(streams, 1e6)
  expect_gt(max(abs(expected)), 5)
  for (width in lanes$widths) {
    got <- lane_normals(seeds_of(streams), 1e6, width)
    expect_true(identical(got, expected), info = paste("width", width, "first difference at", which(got != expected)[1]))
  }
})

# MRG32k3a as R's RNG.c has it: the moduli, the multipliers (a13 and a23
# negated) and R's normc, 1 / (m1 + 1).
m1 <- 4294967087
m2 <- 4294944443
a12 <- 1403580
a13n <- 810728
a21 <- 527612
a23n <- 1370589
normc <- 2.328306549295727688e-10

# a * b mod m for a, b < 2^32, in two halves of b, each product below 2^49
# (%% binds more tightly than *).
mulmod <- function(a, b, m) (((a * (b %/% 65536)) %% m) * 65536 + a * (b %% 65536)) %% m

# The inverse of a mod m, by extended Euclid; every value stays below 2^33.
inverse <- function(a, m) {
  r <- c(m, a)
  t <- c(0, 1)
  while (r[2] != 0) {
    q <- r[1] %/% r[2]
    r <- c(r[2], r[1] - q * r[2])
    t <- c(t[2], t[1] - q * t[2])
  }
  stopifnot(r[1] == 1)
  t[1] %% m
}

# .Random.seed of the current kind holding the six seeds s.
as_random_seed <- function(s) c(random_seed()[1], as.integer(ifelse(s >= 2^31, s - 2^32, s)))

# A stream state whose first two uniforms are d1 / (m1 + 1) and d2 / (m1 + 1),
# d1 and d2 in 1 .. m1, as R's unif_rand() makes them from the component
# values p1 - p2 (plus m1 unless p1 > p2): the second component's seeds
# (0, 1, 0) give p2 = 0 and then p2 = m2 - a23n, and the first's are
# solved for p1.
crafted_state <- function(d1, d2) {
  inv12 <- inverse(a12, m1)
  s1 <- mulmod(d1 %% m1, inv12, m1)
  p2 <- m2 - a23n
  s2 <- mulmod(((d2 + p2) %% m1 + mulmod(a13n, s1, m1)) %% m1, inv12, m1)
  as_random_seed(c(0, s1, s2, 0, 1, 0))
}

# d1 and d2 whose Inversion p, (floor(2^27 u1) + u2) / 2^27, is the nearest
# to p that the uniforms make, 0 < p < 1: p itself where 2^27 p has an
# integer part of 2^5 or more (the sum then rounds to a step wider than the
# second uniform's).
uniforms_for <- function(p) {
  u <- p * 2^27
  k <- floor(u)
  d1 <- round((k + 0.5) / 2^27 / normc)
  d2 <- max(1, round((u - k) / normc)) + -3:3
  d2 <- d2[d2 >= 1 & d2 <= m1]
  c(d1, d2[which.min(abs(k + d2 * normc - u))])
}

# The Inversion p of uniforms d1 and d2, in R's arithmetic (norm_rand()).
p_of <- function(d) (trunc(2^27 * (d[1] * normc)) + d[2] * normc) / 2^27

test_that("first draws at chosen p: both boundaries of qnorm's central branch, q = 0, the deep tails and p = 1", {
  local_rng_kind()
  RNGkind("L'Ecuyer-CMRG", "Inversion")
  set.seed(1)
  lower <- ((-8:8) * 2^-56) + (0.5 - 0.425)
  upper <- ((-8:8) * 2^-53) + (0.5 + 0.425)
  # Beside the boundaries: q = 0 and its least neighbours, either side of
  # min(p, 1 - p) = exp(-25), where qnorm's tail changes its approximation,
  # and the greatest p below 1.
  targets <- c(lower, upper, 0.5, 0.5 - 2^-54, 0.5 + 2^-53, exp(-25) * c(0.9, 1.1),
               1 - exp(-25) * c(0.9, 1.1), 1 - 2^-53)
  d <- lapply(targets, uniforms_for)
  # The least p, 2^-27 / (m1 + 1), a p of 2^-27 times a small uniform; p = 1:
  # 2^27 - 1 plus a uniform within 2^-27 of 1 rounds up to 2^27, where R's
  # qnorm gives Inf; and the uniform of p1 = p2, m1 / (m1 + 1), twice.
  d <- c(d, list(c(1, 1), c(7, 1e6), c(m1 - 5, m1 - 5), c(m1, m1)))
  p <- vapply(d, p_of, 0)
  expect_identical(p[seq_len(34 + 3)], targets[seq_len(34 + 3)])
  expect_identical(p[length(d) - 1:0], c(1, 1))
  # Both sides of R's test fabs(p - 0.5) <= .425 at each boundary.
  expect_setequal(abs(p[1:17] - 0.5) <= 0.425, c(TRUE, FALSE))
  expect_setequal(abs(p[18:34] - 0.5) <= 0.425, c(TRUE, FALSE))

  streams <- lapply(d, function(x) crafted_state(x[1], x[2]))
  for (k in seq_along(d)) expect_identical(on_stream(streams[[k]], function() runif(2)), d[[k]] * normc)
  expected <- r_draws(streams, 3)
  expect_identical(expected[1, ], qnorm(p))
  for (width in lanes$widths) {
    for (quantile in quantiles_of(width)) {
      expect_identical(lane_normals(seeds_of(streams), 3, width, quantile), expected,
                       info = paste("width", width, quantile))
    }
  }
})

gcd <- function(a, b) if (b == 0) a else gcd(b, a %% b)

# Seeds s_a, s_b of one component whose next value before reduction,
# a * s_b - an * s_a, is x (a and an its multipliers, m its modulus): s_a
# solved modulo a / g, g = gcd(a, an), which needs x / g whole, and raised by
# multiples of a / g until s_b >= 0.
component_seeds <- function(x, a, an, m) {
  g <- gcd(a, an)
  step <- a / g
  sa <- (((-(x / g)) %% step) * inverse(an / g, step)) %% step
  if (x < 0) sa <- sa + step * ceiling((-x / an - sa) / step)
  sb <- (x + an * sa) / a
  stopifnot(sb == round(sb), sb >= 0, sb < m, sa < m, a * sb - an * sa == x)
  c(sa, sb)
}

test_that("stream states at the reduction's edges, where the lanes' estimate of the quotient is one off", {
  local_rng_kind()
  RNGkind("L'Ecuyer-CMRG", "Inversion")
  set.seed(1)
  # The lanes estimate floor(x / m) as floor(x * (1 / m)).  It is one short
  # at some multiples k m: negative ones for m1 (whose values x are multiples
  # of 4, as a12 and a13n are), positive ones for m2.  It is one over at
  # some x = -(k m2 + 1).  Beside them, the extreme values x can take.
  one_off <- function(x, m) floor(x * (1 / m)) != (x - x %% m) / m
  x1 <- -seq(4, a13n - 100, by = 4) * m1
  x2 <- seq_len(a21 - 200) * m2
  x3 <- -(seq(1, a23n - 100) * m2 + 1)
  short1 <- x1[one_off(x1, m1)]
  short2 <- x2[one_off(x2, m2)]
  over3 <- x3[one_off(x3, m2)]
  expect_true(length(short1) > 0 && length(short2) > 0 && length(over3) > 0)
  spread <- function(x, n) x[round(seq(1, length(x), length.out = n))]
  first <- c(spread(short1, 20), -4 * m1, min(x1), 4 * m1, (a12 - 100) * m1, 4, -4)
  second <- c(spread(short2, 10), spread(over3, 10), m2, max(x2), -m2, min(x3), 1, -1)
  streams <- Map(function(x, y) {
    c1 <- component_seeds(x, a12, a13n, m1)
    c2 <- component_seeds(y, a21, a23n, m2)
    as_random_seed(c(c1, 12345, c2[1], 67890, c2[2]))
  }, first, second)
  # R's first uniform from the residues, as RNG.c forms it.
  d <- first %% m1 - second %% m2
  expect_identical(vapply(streams, function(s) on_stream(s, function() runif(1)), 0), (d + m1 * (d <= 0)) * normc)
  expected <- r_draws(streams, 4)
  for (width in lanes$widths) {
    for (quantile in quantiles_of(width)) {
      expect_identical(lane_normals(seeds_of(streams), 4, width, quantile), expected,
                       info = paste("width", width, quantile))
    }
  }
})

# qnorm()'s central branch as R 4.2's src/nmath/qnorm.c computes it, in R's
# arithmetic, which rounds every operation: qnorm's bits wherever R's
# compiler did not contract its arithmetic.
as241_central <- function(p) {
  q <- p - 0.5
  r <- 0.180625 - q * q
  q * (((((((r * 2509.0809287301226727 + 33430.575583588128105) * r + 67265.770927008700853) * r +
    45921.953931549871457) * r + 13731.693765509461125) * r + 1971.5909503065514427) * r +
    133.14166789178437745) * r + 3.387132872796366608) /
    (((((((r * 5226.495278852854561 + 28729.085735721942674) * r + 39307.89580009271061) * r +
      21213.794301586595867) * r + 5394.1960214247511077) * r + 687.1870074920579083) * r +
      42.313330701600911252) * r + 1)
}

# Its tails, for min(p, 1 - p) >= exp(-25), likewise: R forms 1 - p as
# 0.5 - p + 0.5.
as241_tail <- function(p) {
  q <- p - 0.5
  r <- sqrt(-log(ifelse(q > 0, 0.5 - p + 0.5, p))) + -1.6
  val <- (((((((r * 7.7454501427834140764e-4 + .0227238449892691845833) * r + .24178072517745061177) * r +
    1.27045825245236838258) * r + 3.64784832476320460504) * r + 5.7694972214606914055) * r +
    4.6303378461565452959) * r + 1.42343711074968357734) /
    (((((((r * 1.05075007164441684324e-9 + 5.475938084995344946e-4) * r + .0151986665636164571966) * r +
      .14810397642748007459) * r + .68976733498510000455) * r + 1.6763848301838038494) * r +
      2.05319162663775882187) * r + 1)
  ifelse(q < 0, -val, val)
}

test_that("the lanes' quantile: AS 241's central branch and tails in R's arithmetic, the whole qnorm()'s", {
  local_rng_kind()
  set.seed(22, kind = "Mersenne-Twister")
  ulps <- function(x, k, ulp) x + (-k:k) * ulp
  u <- runif(5000)
  p <- c(ulps(0.075, 100, 2^-56), ulps(0.925, 100, 2^-53), ulps(0.5, 20, 2^-54), u, 1 - u,
         0.075 + 0.85 * runif(2000), 2^-(30:60), exp(-25) * (1 + (-20:20) * 2^-52), 1 - 2^-(1:53), 1)
  central <- abs(p - 0.5) <= 0.425
  # The tails but the farthest, where min(p, 1 - p) < exp(-25), and p = 1.
  tail <- !central & sqrt(-log(pmin(p, 0.5 - p + 0.5))) <= 5
  expect_setequal(central, c(TRUE, FALSE))
  expect_true(any(!central & !tail & p < 1))
  for (width in setdiff(lanes$widths, 1)) {
    z <- lane_quantile(p, width, "vector")
    expect_identical(z[central], as241_central(p[central]), info = paste("width", width))
    expect_identical(z[tail], as241_tail(p[tail]), info = paste("width", width))
    expect_identical(z[!central], qnorm(p[!central]), info = paste("width", width))
    # The self-check passes exactly where R's qnorm is that transcription.
    expect_identical(lanes$exact[lanes$widths == width],
                     identical(as241_central(p[central]), qnorm(p[central])) &&
                       identical(as241_tail(p[tail]), qnorm(p[tail])),
                     info = paste("width", width))
  }
  for (width in lanes$widths) {
    for (quantile in quantiles_of(width)) {
      expect_identical(lane_quantile(p, width, quantile), qnorm(p), info = paste("width", width, quantile))
    }
  }
})

test_that("the lanes' entry points refuse what they cannot take", {
  local_rng_kind()
  states <- seeds_of(r_streams(1, 2))
  too_high <- states
  too_high[4, 1] <- -1L  # 2^32 - 1, above m2
  # A width no machine has, and one beyond this machine's widest.
  beyond <- c(2L, 4L, 8L, 16L)[match(max(lanes$widths), c(1L, 2L, 4L, 8L))]
  cases <- list(
    list(quote(lane_normals(states, 5, 3)), "width"),
    list(quote(lane_normals(states, 5, 16)), "width"),
    list(quote(lane_normals(states, 5, beyond)), "width"),
    list(quote(lane_normals(states, -1, 1)), "count"),
    list(quote(lane_normals(states, 5, 1, "fast")), "quantile"),
    list(quote(lane_normals(states, 5, 1, NA_character_)), "quantile"),
    list(quote(lane_normals(states[1:5, ], 5, 1)), "states"),
    list(quote(lane_normals(as.double(states), 5, 1)), "states"),
    list(quote(lane_normals(too_high, 5, 1)), "states"),
    list(quote(lane_quantile(c(0.5, 0), 1)), "p"),
    list(quote(lane_quantile(c(0.5, NaN), 2)), "p"),
    list(quote(lane_quantile(1.5, 2)), "p")
  )
  for (case in cases) {
    expect_refusal(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  }
})

test_that("the widest width is the one the CPU's flags, as Linux reports them, say it runs", {
  # Linux lists avx2 and avx512f in /proc/cpuinfo only where it saves their
  # registers, as lane_width() checks by cpuid and XCR0.
  skip_if_not(Sys.info()[["sysname"]] == "Linux" && R.version$arch == "x86_64", "x86-64 Linux")
  flags <- grep("^flags", readLines("/proc/cpuinfo", warn = FALSE), value = TRUE)[1]
  skip_if(is.na(flags), "no flags in /proc/cpuinfo")
  flags <- strsplit(sub("^flags\\s*:\\s*", "", flags), " ")[[1]]
  expected <- if ("avx2" %in% flags && "avx512f" %in% flags) 8L else if ("avx2" %in% flags) 4L else 2L
  expect_identical(max(lanes$widths), expected)
  expect_identical(lanes$widths, c(1L, 2L, 4L, 8L)[seq_len(log2(expected) + 1)])
})
