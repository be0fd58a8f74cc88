# Expects `expr` to be refused: a pathwick_error naming `argument`, whose
# message contains `message` (a fixed string, or a regular expression with
# fixed = FALSE), raised before the caller's generator moved.  Returns the
# condition for further checks.
expect_refusal <- function(expr, argument, message = NULL, fixed = TRUE) {
  if (!exists(".Random.seed", envir = globalenv())) set.seed(1)
  before <- get(".Random.seed", envir = globalenv())
  e <- tryCatch({
    expr
    NULL
  }, error = identity)
  expect_s3_class(e, "pathwick_error")
  if (inherits(e, "pathwick_error")) {
    expect_identical(e$argument, argument)
    if (!is.null(message)) expect_match(conditionMessage(e), message, fixed = fixed)
  }
  expect_identical(get(".Random.seed", envir = globalenv()), before)
  invisible(e)
}
