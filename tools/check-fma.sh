#!/usr/bin/env bash
# Compiles the engine (one path and paths side by side), the streams'
# normals as the test entry points use them, the lanes of every width, the
# exact transition, the passages, the likelihood and the Kalman filter,
# with every compiler here that targets x86-64 or arm64, under flags that
# invite fused multiply-adds, and fails if any fused instruction appears in
# an object (VEX or EVEX, masked or not): neither the paths nor the draws
# may depend on them.  Then it compiles the files built for AVX2 and for
# AVX-512 with each x86-64 compiler, unoptimised and optimised, and fails if
# any function another object could bind to, but their own *_avx2 or
# *_avx512 entry points, holds a wide (VEX or EVEX) instruction or one on
# AVX-512's mask registers: an inline function of a header first included
# after PATHWICK_BEGIN_AVX2 or PATHWICK_BEGIN_AVX512 would be compiled for
# that instruction set under its ordinary name, and the linker could keep
# that copy for the whole package, to run on CPUs without it (src/lanes.h).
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
  for source in src/ou_engine.cpp src/ou_engine_avx2.cpp src/ou_engine_avx512.cpp src/stream_calls.cpp \
    src/lanes.cpp src/lanes_avx2.cpp src/lanes_avx512.cpp src/lane_calls.cpp src/transition.cpp src/likelihood.cpp \
    src/passage.cpp src/passage_avx2.cpp src/passage_avx512.cpp src/kalman.cpp src/fast_normals.cpp; do
    "$@" -std=gnu++17 -fPIC -I"$rinc" -c "$source" -o "$tmp/e.o"
    fused=$((fused + $("$dump" -d "$tmp/e.o" | grep -cE "$pattern" || true)))
  done
  checked=$((checked + 1))
  if [ "$fused" -eq 0 ]; then echo "ok    $label"; else echo "FAIL  $label: $fused fused instructions"; failed=1; fi
}
clangxx=$(bash tools/find-clang.sh)
clangxx=${clangxx:-clang++}  # reported as not installed
x86='v4?fn?m(add|sub)'  # FMA3, FMA4 and AVX-512's, every encoding and form
arm='\sfn?m(add|sub)\s|\sfml[as]\s'
check "gcc x86-64 -O3 -march=haswell -ffp-contract=fast" objdump "$x86" g++ -O3 -march=haswell -ffp-contract=fast
check "clang x86-64 -O3 -march=haswell -ffp-contract=fast" objdump "$x86" "$clangxx" -O3 -march=haswell -ffp-contract=fast
check "gcc arm64 -O3" aarch64-linux-gnu-objdump "$arm" aarch64-linux-gnu-g++ -O3
check "clang arm64 -O3 -ffp-contract=fast" aarch64-linux-gnu-objdump "$arm" "$clangxx" --target=aarch64-linux-gnu -O3 -ffp-contract=fast
[ "$checked" -gt 0 ] || { echo "no compiler checked"; exit 1; }

# The functions of object $1 that the linker could bind another object's
# calls to (global and weak), but its entry points (names holding $2, _avx2
# or _avx512), that hold a VEX or EVEX instruction (every mnemonic that
# begins with v) or one on AVX-512's mask registers (kmovw, kortestw, ...).
wide_exports() {
  nm --defined-only "$1" | awk -v own="$2" '$2 ~ /^[TWVui]$/ && index($3, own) == 0 {print $3}' >"$tmp/names"
  objdump -d --no-show-raw-insn "$1" | awk 'NR == FNR {keep[$1] = 1; next}
    /^[0-9a-f]+ <.*>:$/ {name = substr($2, 2, length($2) - 3); next}
    (name in keep) && ($2 ~ /^v[a-z]/ || $2 ~ /^k(mov|and|andn|or|xor|xnor|not|ortest|test|shift[lr]|unpck|add)[bwdq]+$/) {print name}' \
    "$tmp/names" - | sort -u
}
for compiler in g++ "$clangxx"; do
  command -v "$compiler" >/dev/null 2>&1 || { echo "skip  AVX2 and AVX-512 exports under $compiler (not installed)"; continue; }
  for level in -O0 -O2; do
    wide=0
    for source in src/*_avx2.cpp src/*_avx512.cpp; do
      own=_${source##*_}
      own=${own%.cpp}
      "$compiler" "$level" -std=gnu++14 -fPIC -I"$rinc" -c "$source" -o "$tmp/w.o"
      names=$(wide_exports "$tmp/w.o" "$own")
      [ -z "$names" ] || { echo "$names" | c++filt | sed "s|^|      $source: |"; wide=1; }
    done
    if [ "$wide" -eq 0 ]; then echo "ok    AVX2 and AVX-512 files export no wide code but their own ($compiler $level)"; else
      echo "FAIL  AVX2 or AVX-512 code under names other objects use ($compiler $level)"; failed=1; fi
  done
done
exit "$failed"
