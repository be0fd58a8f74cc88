#!/usr/bin/env bash
# Builds and installs pathwick from this checkout with the R packages it lacks
# (tools/install-deps.R, which takes the same arguments: --tests, package
# names), leaving no build products behind in src/.  It goes to the library R
# installs into first; the build log is shown only when the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
# Compile on every core unless the caller says otherwise: it halves Rcpp's build.
export MAKEFLAGS=${MAKEFLAGS:--j$(getconf _NPROCESSORS_ONLN)}
Rscript tools/install-deps.R "$@"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! R CMD INSTALL --preclean --clean --no-multiarch . >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
