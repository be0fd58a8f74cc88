#!/usr/bin/env bash
# Compiles the engine, the streams' normals as the test entry points use
# them and the lanes of every width, with every compiler here that targets
# x86-64 or arm64, under flags that invite fused multiply-adds, and fails if
# any fused instruction appears in an object: neither the paths nor the draws
# may depend on them.
set -euo pipefail
cd "$(dirname "$0")/.."
rinc=$(Rscript -e 'cat(R.home("include"))')
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
checked=0 failed=0
check() {  # label, objdump, pattern, compiler and flags...
  local label=$1 dump=$2 pattern=$3; shift 3
  command -v "$1" >/dev/null 2>&1 && command -v "$dump" >/dev/null 2>&1 || { echo "skip  $label (not installed)"; return; }
  local fused=0 source
  for source in src/ou_engine.cpp src/stream_calls.cpp src/lanes.cpp src/lanes_avx2.cpp src/lane_calls.cpp; do
    "$@" -std=gnu++17 -fPIC -I"$rinc" -c "$source" -o "$tmp/e.o"
    fused=$((fused + $("$dump" -d "$tmp/e.o" | grep -cE "$pattern" || true)))
  done
  checked=$((checked + 1))
  if [ "$fused" -eq 0 ]; then echo "ok    $label"; else echo "FAIL  $label: $fused fused instructions"; failed=1; fi
}
# clang as installed, or under its versioned name only (Debian's clang-14).
clangxx=$(command -v clang++ || compgen -c clang++- | grep -E '^clang\+\+-[0-9]+$' | sort -t- -k2 -n | tail -1 || true)
clangxx=${clangxx:-clang++}
x86='vfn?m(add|sub)'
arm='\sfn?m(add|sub)\s|\sfml[as]\s'
check "gcc x86-64 -O3 -march=haswell -ffp-contract=fast" objdump "$x86" g++ -O3 -march=haswell -ffp-contract=fast
check "clang x86-64 -O3 -march=haswell -ffp-contract=fast" objdump "$x86" "$clangxx" -O3 -march=haswell -ffp-contract=fast
check "gcc arm64 -O3" aarch64-linux-gnu-objdump "$arm" aarch64-linux-gnu-g++ -O3
check "clang arm64 -O3 -ffp-contract=fast" aarch64-linux-gnu-objdump "$arm" "$clangxx" --target=aarch64-linux-gnu -O3 -ffp-contract=fast
[ "$checked" -gt 0 ] || { echo "no compiler checked"; exit 1; }
exit "$failed"
