# Nothing the core holds outlives a call: R's memory use after many calls is
# where it was before, whether the calls returned a path or were refused after
# converting a large input.  A refusal that skipped releasing would leave each
# converted copy (here 0.8 to 1.3 MB) behind.
used_mb <- function() sum(gc(full = TRUE)[, 2])

expect_nothing_held <- function(call, times = sized(quick = 100, full = 1000)) {
  call()  # the first call may cache what stays for the process
  before <- used_mb()
  for (i in seq_len(times)) call()
  expect_lt(used_mb() - before, 5)
}

test_that("refused calls hold nothing, whichever check refuses them", {
  skip_on_cran()
  big <- seq_len(1e5)                # integer: converted to a new double copy
  big_matrix <- matrix(seq_len(400^2), 400)
  refusals <- list(
    list(mu = big, A = "x"),
    list(mu = big, A = 1:4),
    list(mu = 1:2, A = big_matrix, B = list()),
    list(mu = 1:2, A = big_matrix, B = 1:4),
    list(mu = seq_len(500), A = big_matrix),
    list(mu = 1:2, B = big_matrix, x0 = 1L),
    list(x0 = big, h = "a"),
    list(x0 = big, nTimes = 0),
    list(mu = 1:2, A = big_matrix, nTimes = 2^30)
  )
  valid <- list(mu = c(0, 1), A = -diag(2), B = diag(2), x0 = c(1, 2), h = 0.1, nTimes = 5)
  for (changes in sized(quick = refusals[c(1, 4, 9)], full = refusals)) {
    args <- utils::modifyList(valid, changes)
    expect_nothing_held(function() try(do.call(core, args), silent = TRUE))
  }
})

test_that("successful calls hold nothing beyond their result", {
  skip_on_cran()
  A <- matrix(seq_len(400^2), 400)   # converted on every call
  expect_nothing_held(function() core(1:2, A, A, c(1, 2), 0.1, 50))
})

test_that("the class and time axis are added without copying the result", {
  skip_on_cran()
  skip_if_not(capabilities("profmem"))
  # The allocations of 1 MB or more made by `caller` or the functions it calls.
  large_allocations <- function(caller, f) {
    f()
    log <- tempfile()
    utils::Rprofmem(log, threshold = 1e6)
    f()
    utils::Rprofmem(NULL)
    sum(grepl(sprintf('^[0-9]+ :.*"%s"', caller), readLines(log)))
  }
  expect_identical(large_allocations("ou_euler", function() ou_euler(0, matrix(-1), matrix(1), h = 0.1, nTimes = 1e6)), 1L)
  expect_identical(large_allocations("ou_paths", function() {
    ou_paths(c(0, 1), -diag(2), diag(2), h = 0.1, nTimes = 1e5, nPaths = 4, threads = 2)
  }), 1L)
})

test_that("the filter's likelihood reads x where it is, without a copy", {
  skip_on_cran()
  skip_if_not(capabilities("profmem"))
  set.seed(5)
  grid <- cumsum(stats::runif(2e5, 0.01, 0.2))
  x <- matrix(stats::rnorm(2e5), ncol = 1)
  x[c(3, 70)] <- NA
  f <- function() ou_loglik(x, 0, -1, 1, noise = "shared", grid = grid, error = 0.1, threads = 1)
  f()
  log <- tempfile()
  utils::Rprofmem(log, threshold = 1e6)
  f()
  utils::Rprofmem(NULL)
  # x and the grid are 1.6 MB each: an allocation of 1 MB by the data's
  # reading itself, or by its unlist(), is a copy of one of them.
  copies <- grep('^[0-9]+ :("unlist" )?"observed_paths"', readLines(log), value = TRUE)
  expect_identical(copies, character())
})
