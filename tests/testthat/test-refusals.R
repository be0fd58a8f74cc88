# Each case: the arguments that differ from a valid 2-dimensional call, and
# the message expected.  The first failing check decides the message; the
# refusal names the argument it concerns in its field `argument`.
valid <- list(mu = c(0, 1), A = diag(2), B = diag(2), x0 = c(1, 2), h = 0.1, nTimes = 5)

expect_core_refusal <- function(changes, message, argument = names(changes)[1]) {
  args <- utils::modifyList(valid, changes, keep.null = TRUE)
  set.seed(11)
  expect_refusal(do.call(core, args), argument, message, whole = TRUE, info = deparse(changes))
}

test_that("non-numeric and non-matrix input is refused in argument order", {
  not_compatible <- "not compatible with requested type"
  not_a_matrix <- "not a matrix"
  cases <- list(
    list(list(mu = c("a", "b")), not_compatible),
    list(list(mu = c("a", "b"), A = 1), not_compatible, "mu"),
    list(list(mu = NULL), not_compatible),
    list(list(mu = list(0, 1)), not_compatible),
    list(list(A = data.frame(a = 1:2, b = 1:2)), not_compatible),
    list(list(A = matrix(letters[1:4], 2)), not_compatible),
    list(list(A = c(1, 0, 0, 1)), not_a_matrix),
    list(list(A = array(1, c(2, 2, 2))), not_a_matrix),
    list(list(A = c(1, 0, 0, 1), B = "x"), not_a_matrix, "A"),
    list(list(B = NULL), not_compatible),
    list(list(B = sum), not_compatible),
    list(list(B = 1:4), not_a_matrix)
  )
  for (case in cases) do.call(expect_core_refusal, case)
  expect_refusal(core(1, 1, 1, 1, 1, 1), "A", not_a_matrix, whole = TRUE)
})

test_that("arguments outside the limits the engine relies on are refused by name", {
  cases <- list(
    list(list(A = diag(3)[1:1, , drop = FALSE]), "'A' must be at least 2 x 2 (the length of 'mu')"),
    list(list(A = matrix(0, 2, 1)), "'A' must be at least 2 x 2 (the length of 'mu')"),
    list(list(B = matrix(0, 1, 3)), "'B' must be at least 2 x 2 (the length of 'mu')"),
    list(list(x0 = "1"), "'x0' must be a numeric vector"),
    list(list(x0 = NULL), "'x0' must be a numeric vector"),
    list(list(x0 = 1), "'x0' must be at least as long as 'mu' (2)"),
    list(list(h = numeric()), "'h' must be a number"),
    list(list(h = "0.1"), "'h' must be a number"),
    list(list(h = list(0.1)), "'h' must be a number"),
    list(list(A = with_false_dim(1:4, c(-1L, 2L))), "'A' has a dim attribute that does not fit its length (4)"),
    list(list(B = with_false_dim(1, c(2L, 2L))), "'B' has a dim attribute that does not fit its length (1)")
  )
  nTimes_refusal <- "'nTimes' must be a number from 1 to 2147483647"
  for (nTimes in list(0, 0.99, -1, NA, NaN, Inf, -Inf, 2^31, numeric(), "5", NULL, list(5)))
    cases[[length(cases) + 1]] <- list(list(nTimes = nTimes), nTimes_refusal)
  cases[[length(cases) + 1]] <- list(list(nTimes = 2^30 + 0.5),
                                     "'nTimes' * length(mu) must not exceed 2147483647")
  for (case in cases) do.call(expect_core_refusal, case)
})

test_that("the largest nTimes is taken when the result fits", {
  # 2^31 - 1 rows of nothing: no draws, an empty matrix.
  out <- core(numeric(), matrix(0, 0, 0), matrix(0, 0, 0), numeric(), 1, 2^31 - 0.5)
  expect_identical(dim(out), c(2147483647L, 0L))
})
