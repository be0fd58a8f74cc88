#!/usr/bin/env bash
# Installs what pathwick needs that a machine with R, testthat and a C++
# compiler may lack: Rcpp (to build and run), callr (tests) and bench
# (benchmarks).  Debian's prebuilt r-cran-* packages are used where apt is
# available and we are root; otherwise they come from the CRAN mirror R is
# configured with.
set -euo pipefail
missing=()
for p in Rcpp callr bench; do
  Rscript -e "quit(status = !requireNamespace('$p', quietly = TRUE))" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
  debs=()
  for p in "${missing[@]}"; do debs+=("r-cran-${p,,}"); done
  apt-get update -qq
  if DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debs[@]}" >/dev/null; then
    exit 0
  fi
fi
list=$(printf "'%s'," "${missing[@]}")
Rscript -e "install.packages(c(${list%,}))"
