#!/usr/bin/env bash
# Installs pathwick with what it needs, simulates a 2-dimensional path, prints
# its first rows and writes a plot of it to path.png (or the file given).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-package.sh
Rscript tools/demo.R "${1:-path.png}"
