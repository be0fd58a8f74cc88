# The tier of the run: "full" (the default: CI, tools/run-tests.R) or, with
# PATHWICK_TEST_TIER=quick, "quick", for development, where the long tests
# (many seeds, the big fuzz, Monte Carlo laws, interrupted child processes,
# millions of draws) run a smaller table or not at all.
test_tier <- function() {
  tier <- Sys.getenv("PATHWICK_TEST_TIER", "full")
  if (!tier %in% c("quick", "full")) stop("PATHWICK_TEST_TIER must be \"quick\" or \"full\", not \"", tier, "\"")
  tier
}

# `quick` in the quick tier, `full` in the full one.
sized <- function(quick, full) if (test_tier() == "quick") quick else full

# Skips the calling test in the quick tier, saying why it is long.
skip_if_quick <- function(why) if (test_tier() == "quick") skip(paste("in the quick tier:", why))
