#!/usr/bin/env bash
# Installs pathwick with what it needs, simulates a 2-dimensional path, prints
# its first rows and plots it to path.png, or to the file given, relative to
# the directory this is run from.
set -euo pipefail
tools=$(dirname "$0")
bash "$tools/install-package.sh"
Rscript "$tools/demo.R" "${1:-path.png}"
