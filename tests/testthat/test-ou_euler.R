test_that("ou_euler() returns the core's path, named after mu", {
  mu <- c(level = 1, trend = -1)
  A <- matrix(c(-1, 0.5, 0, -2), 2, byrow = TRUE)
  B <- diag(2)
  got <- seeded(1, function() ou_euler(mu, A, B, h = 0.1, nTimes = 20L))
  want <- seeded(1, function() core(mu, A, B, mu, 0.1, 20))
  expect_identical(got$seed, want$seed)
  expect_identical(unname(as.matrix(got$value)), want$value)
  expect_identical(colnames(got$value), c("level", "trend"))
  # x0 defaults to mu; integer input is what an R user naturally passes.
  expect_identical(seeded(2, function() ou_euler(1:2, -diag(2), diag(2), x0 = 1:2, h = 1L, nTimes = 5L)),
                   seeded(2, function() ou_euler(c(1, 2), -diag(2), diag(2), h = 1, nTimes = 5)))
})

test_that("ou_euler() refuses bad input naming the argument, from the caller's call", {
  cases <- list(
    list(list(mu = "a"), "mu", "'mu' must be a numeric vector, not a character vector"),
    list(list(A = list()), "A", "'A' must be a numeric 2 x 2 matrix, not a list"),
    list(list(B = NULL), "B", "'B' must be a numeric 2 x 2 matrix, not NULL"),
    list(list(A = 1:4), "A", "'A' must be a 2 x 2 matrix to match 'mu' (length 2), not a vector of length 4"),
    list(list(A = diag(1)), "A", "'A' must be 2 x 2 to match 'mu' (length 2), not 1 x 1"),
    list(list(x0 = 1), "x0", "'x0' must have length 2 to match 'mu', not 1"),
    list(list(h = "a"), "h", "'h' must be one finite number > 0, not \"a\""),
    list(list(nTimes = 0.5), "nTimes", "'nTimes' must be one whole number from 1 to 2147483647, not 0.5")
  )
  valid <- list(mu = c(0, 1), A = -diag(2), B = diag(2), h = 0.1, nTimes = 3)
  for (case in cases) {
    args <- utils::modifyList(valid, case[[1]], keep.null = TRUE)
    set.seed(3)
    e <- expect_refusal(do.call("ou_euler", args), case[[2]], case[[3]], whole = TRUE)
    expect_identical(e$call[[1]], quote(ou_euler))
  }
  expect_refusal(ou_euler(0, matrix(-1), matrix(1), h = 1), "nTimes", "give the number of times as 'nTimes'")
})

test_that("discarded imaginary parts are one warning from the caller's call, or a refusal under warn = 2", {
  warnings <- list()
  path <- withCallingHandlers(ou_euler(1 + 1i, diag(1), diag(1), h = 1, nTimes = 2),
                              warning = function(w) {
                                warnings[[length(warnings) + 1]] <<- w
                                invokeRestart("muffleWarning")
                              })
  expect_length(warnings, 1)  # x0 defaults to mu: both are converted
  expect_s3_class(warnings[[1]], "pathwick_warning")
  expect_identical(conditionMessage(warnings[[1]]), "'mu', 'x0': imaginary parts discarded in coercion")
  expect_identical(warnings[[1]]$argument, c("mu", "x0"))
  expect_identical(warnings[[1]]$call[[1]], quote(ou_euler))

  withr::local_options(warn = 2)
  set.seed(1)
  e <- expect_refusal(ou_euler(0, diag(1), matrix(1i), h = 1, nTimes = 2), "B")
  expect_identical(e$call[[1]], quote(ou_euler))
})
