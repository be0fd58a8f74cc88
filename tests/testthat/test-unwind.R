test_that("an R error raised while converting input reaches R as an error", {
  withr::local_options(warn = 2)  # the coercion warning becomes an R error
  set.seed(13)
  before <- random_seed()
  expect_error(core(complex(real = 0, imaginary = 1), diag(1), diag(1), 0, 1, 2), "imaginary parts")
  expect_identical(random_seed(), before)
})

test_that("an interrupt stops a long path and leaves the generator where its draws moved it", {
  skip_on_cran()
  skip_if_not_installed("callr")
  ready <- tempfile()
  child <- callr::r_bg(function(ready) {
    n <- 100  # 10^8 draws, a few seconds: long enough to be interrupted
    set.seed(12)
    file.create(ready)
    result <- tryCatch(.Call(pathwick:::cOUEuler, numeric(n), diag(n), diag(n), numeric(n), 0.1, 1e4),
                       interrupt = function(e) "interrupted")
    after <- .Random.seed
    # The engine polls every 10^5 draws: find the poll at which it stopped.
    set.seed(12)
    polls <- 0
    while (!identical(.Random.seed, after) && polls < 1000) {
      rnorm(1e5)
      polls <- polls + 1
    }
    list(result = result, polls = polls)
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
})
