test_that("an R error raised while converting input reaches R as an error", {
  withr::local_options(warn = 2)  # the coercion warning becomes an R error
  set.seed(13)
  before <- random_seed()
  expect_error(core(complex(real = 0, imaginary = 1), diag(1), diag(1), 0, 1, 2), "imaginary parts")
  expect_identical(random_seed(), before)
})

test_that("an interrupt stops a long path, holds nothing and leaves the generator where its draws moved it", {
  skip_on_cran()
  skip_if_not_installed("callr")
  ready <- tempfile()
  child <- callr::r_bg(function(ready) {
    n <- 100  # 10^8 draws, a few seconds: long enough to be interrupted
    used_mb <- function() sum(gc(full = TRUE)[, 2])
    A <- diag(n)
    .Call(pathwick:::cOUEuler, 0, matrix(1), matrix(1), 0, 1, 2)  # what a first call sets up stays
    set.seed(12)
    before <- used_mb()
    file.create(ready)
    result <- tryCatch(.Call(pathwick:::cOUEuler, numeric(n), A, A, numeric(n), 0.1, 1e4),
                       interrupt = function(e) "interrupted")
    held_mb <- used_mb() - before  # the 8 MB result, had it been kept
    after <- .Random.seed
    # The engine polls every 10^5 draws: find the poll at which it stopped.
    set.seed(12)
    polls <- 0
    while (!identical(.Random.seed, after) && polls < 1000) {
      rnorm(1e5)
      polls <- polls + 1
    }
    list(result = result, polls = polls, held_mb = held_mb)
  }, args = list(ready = ready))
  on.exit(child$kill(), add = TRUE)
  while (!file.exists(ready) && child$is_alive()) Sys.sleep(0.05)
  Sys.sleep(0.5)
  child$interrupt()
  child$wait(30000)
  out <- child$get_result()
  expect_identical(out$result, "interrupted")
  expect_gt(out$polls, 0)
  expect_lt(out$polls, 1000)
  expect_lt(out$held_mb, 2)
})
