#!/usr/bin/env bash
# Proves on the compiled core what ordinary tests cannot: no memory error, no
# undefined behaviour, no unprotected R object, and the same bits whatever
# the compiler contracts.  Each check builds its own copy of the package in a
# temporary library and fails on any report:
#   1. the whole test suite, fuzz included, under AddressSanitizer + UBSan;
#   2. the tests of paths, many paths (in lanes of every width too), m
#      noises and starts, the engine model, the plan of a path's rows,
#      refusals, the fuzz, the likelihood, the Kalman filter, the transition,
#      the passages and the summaries across paths under valgrind, a process
#      a file;
#   3. the native calls on small cases under gctorture;
#   4. no fused multiply-add in the engine, the streams' normals, the lanes,
#      the exact transition or the likelihood for any compiler here, no AVX2
#      or AVX-512 code under names other objects use, and the paths, streams, lanes,
#      noises and starts, many-paths, schemes, likelihood and transition
#      tests passing with
#      clang at -O3 -march=native -ffp-contract=fast;
#   5. many paths on threads under ThreadSanitizer, no data race;
#   6. exact-method paths and log-likelihoods identical under R's reference
#      BLAS and OpenBLAS (tools/check-blas.sh).
# The checks run side by side (PATHWICK_CHECK_JOBS, default one a core this
# process may run on, as nproc counts them), and
# valgrind's files too (PATHWICK_VALGRIND_JOBS, the same default).
# Usage: bash tools/check-native.sh [asan] [valgrind] [gctorture] [fma] [tsan] [blas]
set -euo pipefail
cd "$(dirname "$0")/.."
checks=("$@")
[ ${#checks[@]} -gt 0 ] || checks=(asan valgrind gctorture fma tsan blas)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Builds the package into library $1 with the compiler flags in Makevars $2,
# from a copy of the source of its own, so that checks can build side by
# side; the tests run from this checkout.
build() {
  local log=$1.build.log
  mkdir -p "$1"
  rm -rf "$1.src" && mkdir "$1.src" && cp -R DESCRIPTION NAMESPACE R src man inst tests tools "$1.src/"
  [ -f .Rbuildignore ] && cp .Rbuildignore "$1.src/"
  if ! R_MAKEVARS_USER="$2" R CMD INSTALL --preclean --clean --no-test-load -l "$1" "$1.src" >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
}

run_asan() {
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: test suite and fuzz"
  local san='-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined'
  printf 'CXXFLAGS = -g -O1 %s\nCXX11FLAGS = -g -O1 %s\nCXX14FLAGS = -g -O1 %s\nCXX17FLAGS = -g -O1 %s\nLDFLAGS = %s\n' \
    "$san" "$san" "$san" "$san" "$san" >"$work/san.mk"
  build "$work/lib-asan" "$work/san.mk"
  # The quick tier: every case of every file, the Monte Carlo laws on fewer
  # paths, which reach the same code; the full tier runs in tools/test.sh.
  # malloc() returns NULL where it cannot give the memory, as it does without
  # the sanitizer, rather than stopping the process: the tests of results
  # beyond the machine's memory see R's refusal.
  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 LD_PRELOAD="$(gcc -print-file-name=libasan.so)" \
    R_LIBS="$work/lib-asan" NOT_CRAN=true PATHWICK_TEST_TIER=quick Rscript tools/run-tests.R
}

run_valgrind() {
  echo "== valgrind memcheck: paths, many paths, paths in lanes, the engine model, the plan of rows, refusals, a shorter fuzz, the likelihood, the transition and the summaries across paths"
  printf 'CXXFLAGS = -g -O0\nCXX11FLAGS = -g -O0\nCXX14FLAGS = -g -O0\nCXX17FLAGS = -g -O0\n' >"$work/debug.mk"
  build "$work/lib-debug" "$work/debug.mk"
  # Inputs up to 17 x 17, above R's small-vector pools, which valgrind cannot
  # see into; the memory and interrupt tests measure nothing valgrind sees.
  # One process a file, as many at a time as there are cores, the longest
  # first so that the last to end starts early.  (Not the times' rounding:
  # valgrind's long doubles are doubles, so R's own cumsum() makes other
  # grids there; its compiled sweep runs in the likelihood's files.)
  local files=(kalman core passage ou_paths loglik fast-normals summaries noises transition scheme-defaults fuzz
               lane-paths refusals cluster-batches stretches path)
  mkdir -p "$work/valgrind"
  printf '%s\n' "${files[@]}" | xargs -P "${PATHWICK_VALGRIND_JOBS:-$(nproc)}" -I{} sh -c '
    R_LIBS="$1/lib-debug" NOT_CRAN=true PATHWICK_TEST_TIER=quick PATHWICK_FUZZ_COMBINATIONS=300 \
      PATHWICK_TEST_FILTER="^$2\$" R -d "valgrind --error-exitcode=1 --track-origins=yes --quiet" --vanilla --slave \
      -f tools/run-tests.R >"$1/valgrind/$2.log" 2>&1 || echo "$2" >>"$1/valgrind/failed"' sh "$work" {}
  local file
  for file in "${files[@]}"; do
    echo "-- $file: $(tail -n 1 "$work/valgrind/$file.log")"
  done
  if [ -s "$work/valgrind/failed" ]; then
    for file in $(cat "$work/valgrind/failed"); do cat "$work/valgrind/$file.log"; done
    return 1
  fi
}

run_gctorture() {
  echo "== gctorture: the native calls on small cases"
  build "$work/lib" /dev/null
  R_LIBS="$work/lib" Rscript tools/gctorture-cases.R
}

run_fma() {
  echo "== fused multiply-add: the engine's, the streams', the lanes', the transition's and the likelihood's objects, and their tests under contracting flags"
  bash tools/check-fma.sh
  local clangxx
  clangxx=$(bash tools/find-clang.sh)
  if [ -n "$clangxx" ]; then
    printf 'CXX = %s\nCXX11 = %s\nCXX14 = %s\nCXX17 = %s\nCXXFLAGS = -O3 -march=native -ffp-contract=fast\nCXX14FLAGS = -O3 -march=native -ffp-contract=fast\n' \
      "$clangxx" "$clangxx" "$clangxx" "$clangxx" >"$work/fma.mk"
    build "$work/lib-fma" "$work/fma.mk"
    grep -F -- "$clangxx " "$work/lib-fma.build.log" | grep -q -- "-march=native" || { echo "the build did not use $clangxx" >&2; exit 1; }
    R_LIBS="$work/lib-fma" NOT_CRAN=true PATHWICK_TEST_FILTER="^(path|streams|lanes|lane-paths|noises|ou_paths|schemes|loglik|kalman|transition|moments|passage|fast-normals|time-rounding)$" \
      Rscript tools/run-tests.R
  else
    echo "skip  paths, streams, lanes, schemes, likelihood and transition under clang (not installed)"
  fi
}

run_tsan() {
  echo "== ThreadSanitizer: many paths on threads"
  printf 'CXXFLAGS = -g -O1 -fsanitize=thread\nCXX14FLAGS = -g -O1 -fsanitize=thread\nLDFLAGS = -fsanitize=thread\n' >"$work/tsan.mk"
  build "$work/lib-tsan" "$work/tsan.mk"
  # The R binary itself (the shell wrappers do not survive the preload), with
  # address-space randomisation off, which this kernel's libtsan cannot cope with.
  local ready=$work/tsan-ready pid
  R_HOME=$(R RHOME) R_LIBS="$work/lib-tsan" PATHWICK_TSAN_READY="$ready" setarch -R env \
    LD_PRELOAD="$(gcc -print-file-name=libtsan.so)" TSAN_OPTIONS="halt_on_error=1 exitcode=66" \
    "$(R RHOME)/bin/exec/R" --vanilla --no-echo -f tools/tsan-cases.R &
  pid=$!
  # The cases' last call is interrupted, as Ctrl-C would.
  (while [ ! -e "$ready" ] && kill -0 "$pid" 2>/dev/null; do sleep 0.1; done; sleep 1; kill -INT "$pid" 2>/dev/null) &
  wait "$pid"
}

run_blas() {
  echo "== BLAS: exact-method paths and log-likelihoods under the reference BLAS and OpenBLAS"
  build "$work/lib-blas" /dev/null
  R_LIBS="$work/lib-blas" bash tools/check-blas.sh
}

# The checks run side by side, PATHWICK_CHECK_JOBS at a time, each into its
# own log, shown whole when it ends, in the order given.
jobs=${PATHWICK_CHECK_JOBS:-$(nproc)}
declare -A pid
failed=()
started=0
next=0
wait_for() {  # check
  local rc=0
  wait "${pid[$1]}" || rc=$?
  cat "$work/$1.out"
  [ "$rc" -eq 0 ] || { echo "** the $1 check failed (exit $rc)"; failed+=("$1"); }
}
for check in "${checks[@]}"; do
  if [ "$((started - next))" -ge "$jobs" ]; then
    wait_for "${checks[$next]}"
    next=$((next + 1))
  fi
  ( set -e; "run_$check" ) >"$work/$check.out" 2>&1 &
  pid[$check]=$!
  started=$((started + 1))
done
for ((; next < started; next++)); do wait_for "${checks[$next]}"; done
[ ${#failed[@]} -eq 0 ] || { echo "native checks failed: ${failed[*]}" >&2; exit 1; }
echo "native checks passed: ${checks[*]}"
