#!/usr/bin/env bash
# Installs what the native checks and R CMD check use beyond the test suite:
# valgrind, clang and an arm64 cross compiler (for the contraction check),
# qpdf and tidy (for R CMD check).  Debian packages; needs root and apt.
set -euo pipefail
need=()
command -v valgrind >/dev/null || need+=(valgrind)
command -v clang++ >/dev/null || need+=(clang)
command -v aarch64-linux-gnu-g++ >/dev/null || need+=(g++-aarch64-linux-gnu)
command -v qpdf >/dev/null || need+=(qpdf)
command -v tidy >/dev/null || need+=(tidy)
[ ${#need[@]} -eq 0 ] && exit 0
if ! command -v apt-get >/dev/null 2>&1 || [ "$(id -u)" != 0 ]; then
  echo "please install: ${need[*]}" >&2
  exit 1
fi
echo "installing: ${need[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
