#!/usr/bin/env bash
# Installs pathwick with what it and its tests need and runs the quick tier of
# the test suite, for development: the long tests run a smaller table or are
# skipped (tests/testthat/helper-tier.R).  CI and tools/test.sh run the full
# tier.  PATHWICK_TEST_FILTER works as for tools/run-tests.R.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-package.sh --tests
PATHWICK_TEST_TIER=quick NOT_CRAN=true Rscript tools/run-tests.R
