#!/usr/bin/env bash
# Compiles the engine (one path and paths side by side), the streams'
# normals as the test entry points use them, the lanes of every width, the
# exact transition and the likelihood, with every compiler here that
# targets x86-64 or arm64, under flags that
# invite fused multiply-adds, and fails if any fused instruction appears in
# an object: neither the paths nor the draws may depend on them.  Then it
# compiles the files built for AVX2 with each x86-64 compiler, unoptimised
# and optimised, and fails if any function another object could bind to,
# but their own *_avx2 entry points, holds a wide (VEX) instruction: an
# inline function of a header first included after PATHWICK_BEGIN_AVX2
# would be compiled for AVX2 under its ordinary name, and the linker could
# keep that copy for the whole package, to run on CPUs without AVX2
# (src/lanes.h).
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
  for source in src/ou_engine.cpp src/ou_engine_avx2.cpp src/stream_calls.cpp src/lanes.cpp src/lanes_avx2.cpp \
    src/lane_calls.cpp src/transition.cpp src/likelihood.cpp src/fast_normals.cpp; do
    "$@" -std=gnu++17 -fPIC -I"$rinc" -c "$source" -o "$tmp/e.o"
    fused=$((fused + $("$dump" -d "$tmp/e.o" | grep -cE "$pattern" || true)))
  done
  checked=$((checked + 1))
  if [ "$fused" -eq 0 ]; then echo "ok    $label"; else echo "FAIL  $label: $fused fused instructions"; failed=1; fi
}
clangxx=$(bash tools/find-clang.sh)
clangxx=${clangxx:-clang++}  # reported as not installed
x86='vfn?m(add|sub)'
arm='\sfn?m(add|sub)\s|\sfml[as]\s'
check "gcc x86-64 -O3 -march=haswell -ffp-contract=fast" objdump "$x86" g++ -O3 -march=haswell -ffp-contract=fast
check "clang x86-64 -O3 -march=haswell -ffp-contract=fast" objdump "$x86" "$clangxx" -O3 -march=haswell -ffp-contract=fast
check "gcc arm64 -O3" aarch64-linux-gnu-objdump "$arm" aarch64-linux-gnu-g++ -O3
check "clang arm64 -O3 -ffp-contract=fast" aarch64-linux-gnu-objdump "$arm" "$clangxx" --target=aarch64-linux-gnu -O3 -ffp-contract=fast
[ "$checked" -gt 0 ] || { echo "no compiler checked"; exit 1; }

# The functions of an object that the linker could bind another object's
# calls to (global and weak), but the *_avx2 entry points, that hold a VEX
# instruction.
wide_exports() {
  nm --defined-only "$1" | awk '$2 ~ /^[TWVui]$/ && $3 !~ /_avx2/ {print $3}' >"$tmp/names"
  objdump -d --no-show-raw-insn "$1" | awk 'NR == FNR {keep[$1] = 1; next}
    /^[0-9a-f]+ <.*>:$/ {name = substr($2, 2, length($2) - 3); next}
    (name in keep) && $2 ~ /^v[a-z]/ {print name}' "$tmp/names" - | sort -u
}
for compiler in g++ "$clangxx"; do
  command -v "$compiler" >/dev/null 2>&1 || { echo "skip  AVX2 exports under $compiler (not installed)"; continue; }
  for level in -O0 -O2; do
    wide=0
    for source in src/*_avx2.cpp; do
      "$compiler" "$level" -std=gnu++14 -fPIC -I"$rinc" -c "$source" -o "$tmp/w.o"
      names=$(wide_exports "$tmp/w.o")
      [ -z "$names" ] || { echo "$names" | c++filt | sed "s|^|      $source: |"; wide=1; }
    done
    if [ "$wide" -eq 0 ]; then echo "ok    AVX2 files export no wide code but their own ($compiler $level)"; else
      echo "FAIL  AVX2 code under names other objects use ($compiler $level)"; failed=1; fi
  done
done
exit "$failed"
