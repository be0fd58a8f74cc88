#!/usr/bin/env bash
# Builds and installs pathwick from this checkout with the R packages it lacks
# (tools/install-deps.R, which takes the same arguments: --tests, package
# names), as a user of CRAN gets it: R CMD build makes the tarball, with the
# vignette built (knitr and markdown, which this installs too), and R CMD
# INSTALL installs it, so that vignette("getting-started", package =
# "pathwick") works.  Nothing is left behind in the checkout.  It goes to the
# library R installs into first; a log is shown only when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
# Compile on every core unless the caller says otherwise.
export MAKEFLAGS=${MAKEFLAGS:--j$(getconf _NPROCESSORS_ONLN)}
Rscript tools/install-deps.R --vignettes "$@"
src=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {  # log name, command...
  local log=$work/$1.log; shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
}
(cd "$work" && run build R CMD build --no-manual "$src")
run install R CMD INSTALL --no-multiarch "$work"/pathwick_*.tar.gz
