# The tests that exercise the core on inputs larger than R's small-vector
# pools (oracle paths up to n = 17, refusals, the fuzz), for valgrind.  Memory
# tests and the interrupt test are left to the ordinary run: they are slow
# under valgrind and measure nothing it sees.
results <- as.data.frame(testthat::test_dir(
  "tests/testthat", package = "pathwick", load_package = "installed",
  filter = "^(path|refusals|fuzz)$", reporter = "summary", stop_on_failure = FALSE
))
failed <- sum(results$failed) + sum(results$error)
cat(sprintf("%d passed, %d failed\n", sum(results$passed), failed))
quit(status = if (failed > 0) 1 else 0)
