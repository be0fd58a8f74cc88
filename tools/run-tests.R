# Runs the test suite against the installed package; exits non-zero on any
# failure or error, and ends with a plain "N passed, N failed" line.
# PATHWICK_TEST_FILTER, a regular expression, runs only the matching files.
# PATHWICK_TEST_TIER=quick runs the quick tier (tests/testthat/helper-tier.R);
# the default is the full one.
filter <- Sys.getenv("PATHWICK_TEST_FILTER")
results <- as.data.frame(testthat::test_dir(
  "tests/testthat", package = "pathwick", load_package = "installed",
  filter = if (nzchar(filter)) filter, reporter = "summary", stop_on_failure = FALSE
))
passed <- sum(results$passed)
failed <- sum(results$failed) + sum(results$error)
cat(sprintf("%d passed, %d failed, %d skipped\n", passed, failed, sum(results$skipped)))
quit(status = if (failed > 0 || passed == 0) 1 else 0)
