#!/usr/bin/env bash
# Installs pathwick with what it needs and runs its test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-package.sh
NOT_CRAN=true Rscript tools/run-tests.R
