# Every value bit for bit, except that NA and NaN may trade places: which of
# the two a NaN operand passes on depends on the order of a product's
# operands, which compilers may swap, as in R's own arithmetic.
expect_oracle_path <- function(args, seed = 20261222) {
  force(args)  # made before the seed is set, not inside the seeded call
  got <- seeded(seed, function() do.call(core, args))
  want <- seeded(seed, function() do.call(ou_oracle, args))
  na_as_na <- function(x) replace(x, is.na(x), NA_real_)
  expect_identical(na_as_na(got$value), na_as_na(want$value))
  expect_identical(got$seed, want$seed)
}

test_that("paths equal the plain-R recursion, draw for draw", {
  expect_oracle_path(ou_case(n = 1, nTimes = 30))
  expect_oracle_path(ou_case(n = 3, nTimes = 25, h = 0.3))
  # Every way a row is split into blocks of components: 1 to 8 fixed at
  # compile time, then run-time dimensions ending in blocks of 4, 1, 2 and 3.
  for (n in c(2, 4:12, 17)) expect_oracle_path(ou_case(n = n, nTimes = 4, h = 1.7, seed = n))
})

test_that("paths follow R's generator for every kind of uniform and normal generator", {
  local_rng_kind()
  args <- ou_case(n = 2, nTimes = 8)
  kinds <- list(
    c("Mersenne-Twister", "Inversion"), c("Mersenne-Twister", "Box-Muller"),
    c("Mersenne-Twister", "Kinderman-Ramage"), c("Mersenne-Twister", "Ahrens-Dieter"),
    c("Mersenne-Twister", "Buggy Kinderman-Ramage"), c("Wichmann-Hill", "Inversion"),
    c("L'Ecuyer-CMRG", "Box-Muller"), c("Knuth-TAOCP-2002", "Inversion")
  )
  for (kind in kinds) {
    suppressWarnings(RNGkind(kind[1], kind[2]))
    expect_oracle_path(args)
  }
})

test_that("logical, integer, complex and raw input is taken as its double value", {
  as_double_args <- function(args) {
    args[c("mu", "A", "B")] <- lapply(args[c("mu", "A", "B")], function(x) {
      storage.mode(x) <- "double"
      x
    })
    args
  }
  cases <- list(
    list(mu = 1:2, A = matrix(c(-2L, 1L, 0L, -1L), 2), B = diag(2) == 1, x0 = c(0, 1), h = 0.2, nTimes = 9),
    list(mu = c(TRUE, FALSE), A = matrix(c(-1+0i, 0i, 0i, -1+0i), 2),
         B = matrix(as.raw(c(1, 2, 0, 3)), 2), x0 = c(1, 1), h = 0.5, nTimes = 5)
  )
  for (args in cases) {
    got <- seeded(3, function() do.call(core, args))
    want <- seeded(3, function() do.call(core, as_double_args(args)))
    expect_identical(got, want)
    expect_oracle_path(args)
  }
  # x0, h and nTimes are converted by the same rule.
  set.seed(4); a <- core(0, matrix(-1), matrix(1), 2L, TRUE, as.raw(4))
  set.seed(4); b <- core(0, matrix(-1), matrix(1), 2, 1, 4)
  expect_identical(a, b)
})

test_that("larger matrices, fractional nTimes and extra elements use only what the path needs", {
  base <- ou_case(n = 2, nTimes = 6)
  bigger <- base
  bigger$A <- rbind(cbind(base$A, 99), 99, 99)     # 4 x 3, leading 2 x 2 block is A
  bigger$B <- cbind(base$B, 99, 99, 99)            # 2 x 5
  bigger$x0 <- c(base$x0, 99)
  bigger$h <- c(base$h, 99)
  bigger$nTimes <- c(6.9, 99)
  got <- seeded(5, function() do.call(core, bigger))
  want <- seeded(5, function() do.call(core, base))
  expect_identical(got, want)
  expect_identical(dim(got$value), c(6L, 2L))
  expect_oracle_path(bigger)
})

test_that("the result is a plain double matrix with only a dim attribute", {
  args <- ou_case(n = 2, nTimes = 3.9)
  args$mu <- c(a = 0, b = 1)
  out <- do.call(core, args)
  expect_type(out, "double")
  expect_identical(attributes(out), list(dim = c(3L, 2L)))
})

test_that("a deterministic path matches the recursion worked by hand", {
  expect_identical(core(0, matrix(-1), matrix(0), 2, 0.5, 3), matrix(c(2, 1.5, 1.125)))
  # Each component of a row reads the row before it, never its own row: using
  # the updated first component would give (0, -1) as the last row.
  rotation <- matrix(c(0, -1, 1, 0), 2)
  set.seed(1)
  expect_identical(core(c(0, 0), rotation, matrix(0, 2, 2), c(1, 0), 1, 3),
                   rbind(c(1, 0), c(1, -1), c(0, -2)))
  expect_identical(random_seed(), seed_after_draws(1, 8))
})

test_that("h = 0 repeats x0 and still draws (nTimes - 1) * n^2 normals", {
  args <- ou_case(n = 3, nTimes = 4, h = 0)
  got <- seeded(7, function() do.call(core, args))
  expect_identical(got$value, matrix(args$x0, 4, 3, byrow = TRUE))
  expect_identical(got$seed, seed_after_draws(7, 3 * 9))
})

test_that("n = 0 and nTimes = 1 draw nothing", {
  set.seed(8)
  before <- random_seed()
  expect_identical(core(numeric(), matrix(0, 0, 0), matrix(0, 0, 0), numeric(), 1, 5),
                   matrix(0, 5, 0))
  expect_identical(core(c(1, 2), diag(2), diag(2), c(3, 4), 1, 1), matrix(c(3, 4), 1))
  expect_identical(random_seed(), before)
})

test_that("non-finite input spreads through the path", {
  args <- ou_case(n = 2, nTimes = 4)
  args$x0[1] <- NaN
  args$B[2, 2] <- Inf
  expect_oracle_path(args)
  out <- do.call(core, args)
  expect_true(all(is.nan(out[-1, ])))
  expect_oracle_path(list(mu = 1, A = matrix(NA), B = matrix(NA), x0 = 1, h = NaN, nTimes = 2))
})

test_that("the random stream is the one this release was built with", {
  # Mersenne-Twister with inversion, as R's default; a change in R's generator
  # or in the order of draws shows here.
  local_rng_kind()
  RNGkind("Mersenne-Twister", "Inversion")
  set.seed(42)
  out <- core(c(0, 1), matrix(c(-1, 0.5, 0, -2), 2), matrix(c(1, 0, 0.3, 1), 2), c(1, 2), 0.5, 3)
  expect_identical(sprintf("%a", out), c(
    "0x1p+0", "0x1.59cc5b8498ab3p+0", "0x1.33051609e8d0bp+0",
    "0x1p+1", "0x1.f101a44f95a3p+0", "0x1.979c94073d41p+0"
  ))
})
