# Expects `expr` to be refused: a pathwick_error naming `argument`, whose
# message contains `message` (a fixed string, or a regular expression with
# fixed = FALSE; with whole = TRUE, the message is exactly `message`), raised
# before the caller's generator moved.  `info` names the case in a failure.
# Returns the condition for further checks.
expect_refusal <- function(expr, argument, message = NULL, fixed = TRUE, whole = FALSE, info = NULL) {
  if (!is.null(info)) info <- paste(info, collapse = " ")
  if (!exists(".Random.seed", envir = globalenv())) set.seed(1)
  before <- get(".Random.seed", envir = globalenv())
  e <- tryCatch({
    expr
    NULL
  }, error = identity)
  came <- if (is.null(e)) "no error" else sprintf("<%s> %s", class(e)[1], conditionMessage(e))
  expect(inherits(e, "pathwick_error"), paste0(if (!is.null(info)) paste0(info, ": "),
                                               "expected a pathwick_error, got ", came))
  if (inherits(e, "pathwick_error")) {
    expect_identical(e$argument, argument, info = info)
    if (whole) expect_identical(conditionMessage(e), message, info = info)
    else if (!is.null(message)) expect_match(conditionMessage(e), message, fixed = fixed, info = info)
  }
  expect_identical(get(".Random.seed", envir = globalenv()), before, info = info)
  invisible(e)
}
