#!/usr/bin/env bash
# Installs pathwick with what it and the benchmark need (bench, Rcpp) and runs
# the benchmark (a few minutes; pass --context=FALSE to skip the slow
# reference implementations).  Its tables go to inst/bench/*.csv, which the
# performance vignette shows: commit them with the code they measured.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-package.sh bench Rcpp
Rscript bench/bench.R "$@"
