paths_args <- list(mu = c(a = 0, b = 1), A = -diag(2), B = diag(2), h = 0.1, nTimes = 30)

with_paths <- function(seed, ...) seeded(seed, function() do.call(ou_paths, c(paths_args, list(...))))

test_that("paths are the same serially and on socket and fork clusters, and advance the generator alike", {
  skip_on_cran()
  local_rng_kind()
  RNGkind("Wichmann-Hill", "Kinderman-Ramage")  # a caller's own kinds, restored afterwards
  serial <- with_paths(5, nPaths = 5)
  expect_identical(RNGkind()[1:2], c("Wichmann-Hill", "Kinderman-Ramage"))
  expect_identical(serial$seed, seeded(5, function() runif(1))$seed)  # one uniform draw
  expect_identical(dim(serial$value), c(30L, 2L, 5L))
  expect_identical(dimnames(serial$value), list(NULL, c("a", "b"), NULL))

  socket <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(socket))
  expect_identical(with_paths(5, nPaths = 5, cl = socket), serial)
  if (.Platform$OS.type == "unix") {
    fork <- parallel::makeForkCluster(2)
    expect_identical(with_paths(5, nPaths = 5, cl = fork), serial)
    parallel::stopCluster(fork)
  }

  # A refusal made by a worker reaches the caller as it was raised.
  set.seed(6)
  before <- random_seed()
  e <- tryCatch(ou_paths(c(0, 1), 1:4, diag(2), h = 1, nTimes = 3, nPaths = 3, cl = socket), error = identity)
  expect_s3_class(e, "pathwick_error")
  expect_identical(conditionMessage(e), "'A': not a matrix")
  expect_identical(random_seed(), before)
})

test_that("paths are reproducible, differ from each other, and each can be made alone", {
  all <- with_paths(7, nPaths = 4)$value
  expect_identical(with_paths(7, nPaths = 4)$value, all)
  expect_false(any(duplicated(lapply(1:4, function(p) all[, , p]))))
  expect_identical(with_paths(7, nPaths = 4, which = 3)$value[, , 1], all[, , 3])
  # Path p is ou_euler() on stream p of ou_stream_seeds().
  local_rng_kind()
  seeds <- seeded(7, function() ou_stream_seeds(4))$value
  assign(".Random.seed", seeds[[2]], envir = globalenv())
  expect_identical(do.call(ou_euler, paths_args), all[, , 2])
})

test_that("ou_paths() refuses bad nPaths, cl and which by name, leaving the generator untouched", {
  cases <- list(
    list(list(nPaths = 0), "nPaths"), list(list(nPaths = 2.5), "nPaths"),
    list(list(nPaths = NA), "nPaths"), list(list(nPaths = "3"), "nPaths"),
    list(list(nPaths = 3, cl = "localhost"), "cl"),
    list(list(nPaths = 3, which = 4), "which"), list(list(nPaths = 3, which = numeric()), "which"),
    list(list(nPaths = 3, h = "a"), "h")
  )
  for (case in cases) {
    set.seed(8)
    before <- random_seed()
    e <- tryCatch(do.call("ou_paths", utils::modifyList(paths_args, case[[1]])), error = identity)
    expect_s3_class(e, "pathwick_error")
    expect_identical(e$argument, case[[2]])
    expect_identical(e$call[[1]], quote(ou_paths))
    expect_identical(random_seed(), before)
  }
})
