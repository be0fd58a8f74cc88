#!/usr/bin/env bash
# R CMD check --as-cran on a freshly built tarball, offline, with NOT_CRAN=true
# so that the tests CRAN would skip run too.  First installs what the check
# needs where missing: the package's dependencies, the vignette's builder
# (knitr and markdown, no pandoc needed for it), qpdf, tidy and pandoc.
# Fails on any ERROR or WARNING, and on any NOTE but the one about routine
# registration (the entry point is found by name, by design), the
# CRAN-incoming note that only lists the maintainer when the network is off,
# and the installed size, which the library's debugging symbols make.
set -euo pipefail
cd "$(dirname "$0")/.."
Rscript tools/install-deps.R --tests --vignettes
bash tools/install-check-deps.sh package
src=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
R CMD build "$src" >build.log 2>&1 || { cat build.log >&2; exit 1; }
NOT_CRAN=true _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
  R CMD check --as-cran --no-manual pathwick_*.tar.gz >check.log 2>&1 || true
cat check.log
log=pathwick.Rcheck/00check.log
[ -f "$log" ] || { echo "R CMD check did not run" >&2; exit 1; }
if grep -qE '\.\.\. (ERROR|WARNING)$|^Status: .*(ERROR|WARNING)' "$log"; then
  echo "R CMD check reported an ERROR or WARNING" >&2
  exit 1
fi
# The installed size counts the shared library's debugging symbols, which
# R's default flags (-g) put there: about 15 MB of its 16.7, 1.8 MB stripped.
unexpected=$(grep -E '\.\.\. NOTE$' "$log" |
  grep -vE 'checking compiled code|checking CRAN incoming feasibility|checking installed package size' || true)
if [ -n "$unexpected" ] || { grep -q 'checking compiled code ... NOTE' "$log" &&
    ! grep -q "Found no calls to: .R_registerRoutines., .R_useDynamicSymbols." "$log"; }; then
  echo "R CMD check reported an unexpected NOTE: $unexpected" >&2
  exit 1
fi
echo "R CMD check: no ERROR, no WARNING, only the expected NOTE"
