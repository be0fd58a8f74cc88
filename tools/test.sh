#!/usr/bin/env bash
# Installs pathwick with what it and its tests need and runs the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-package.sh --tests
NOT_CRAN=true Rscript tools/run-tests.R
