#!/usr/bin/env bash
# Installs what the checks use beyond the test suite: for the native checks
# valgrind, clang and an arm64 cross compiler (for the contraction check) and
# OpenBLAS (for the check that the exact method's bits do not depend on the
# BLAS), for R CMD check qpdf, tidy and pandoc (for NEWS.md).  Debian
# packages; needs root and apt.  Installing OpenBLAS makes Debian switch the
# BLAS and LAPACK that R links to it; the ones chosen before are put back, so
# that the other checks run on what they ran on.
# Usage: bash tools/install-check-deps.sh [native] [package]   (default both)
set -euo pipefail
checks=("$@")
[ ${#checks[@]} -gt 0 ] || checks=(native package)
need=()
want() { command -v "$1" >/dev/null || need+=("$2"); }  # command, Debian package
want_file() { [ -e "$1" ] || need+=("$2"); }             # file, Debian package
arch=$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
openblas=/usr/lib/$arch/openblas-pthread/libblas.so.3
for check in "${checks[@]}"; do
  case $check in
    native) want valgrind valgrind; want clang++ clang; want aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
            want_file "$openblas" libopenblas0-pthread ;;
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
# The BLAS and LAPACK alternatives as they are now, to put back.
links=("libblas.so.3-$arch" "liblapack.so.3-$arch")
chosen=()
for link in "${links[@]}"; do
  chosen+=("$( (update-alternatives --query "$link" 2>/dev/null || true) | sed -n 's/^Value: //p')")
done
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
for i in "${!links[@]}"; do
  [ -z "${chosen[$i]}" ] || update-alternatives --set "${links[$i]}" "${chosen[$i]}" >/dev/null
done
