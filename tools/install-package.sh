#!/usr/bin/env bash
# Builds and installs pathwick from this checkout, leaving no build products
# behind in src/.  The build log is shown only when the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! R CMD INSTALL --preclean --clean --no-multiarch . >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
