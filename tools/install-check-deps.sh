#!/usr/bin/env bash
# Installs what the checks use beyond the test suite: for the native checks
# valgrind, clang and an arm64 cross compiler (for the contraction check), for
# R CMD check qpdf, tidy and pandoc (for NEWS.md).  Debian packages; needs
# root and apt.
# Usage: bash tools/install-check-deps.sh [native] [package]   (default both)
set -euo pipefail
checks=("$@")
[ ${#checks[@]} -gt 0 ] || checks=(native package)
need=()
want() { command -v "$1" >/dev/null || need+=("$2"); }  # command, Debian package
for check in "${checks[@]}"; do
  case $check in
    native) want valgrind valgrind; want clang++ clang; want aarch64-linux-gnu-g++ g++-aarch64-linux-gnu ;;
    package) want qpdf qpdf; want tidy tidy; want pandoc pandoc ;;
    *) echo "unknown check: $check" >&2; exit 2 ;;
  esac
done
[ ${#need[@]} -eq 0 ] && exit 0
if ! command -v apt-get >/dev/null 2>&1 || [ "$(id -u)" != 0 ]; then
  echo "please install ${need[*]}, for the checks: ${checks[*]}" >&2
  exit 1
fi
echo "As root: apt-get install ${need[*]}, for the checks: ${checks[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
