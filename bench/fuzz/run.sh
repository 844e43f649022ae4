#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (in build-fuzz/) and runs each for SECONDS, one
# after another, on a working copy of its seed corpus. Prints executions and crashes/time-outs per
# target; exits non-zero when any target found one. Inputs that crash or hang are kept in
# build-fuzz/fuzz/artifacts/<target>/.
#
#   bench/fuzz/run.sh SECONDS [TARGET...]      (default: every target)
set -euo pipefail

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]] || [ "$1" -lt 1 ]; then
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
fi
SECONDS_PER_TARGET="$1"; shift

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export CORVANE_FUZZ=1
# The shared set-up installs what is missing (with CORVANE_FUZZ=1 also clang and its runtime).
# shellcheck source=../../scripts/setup.sh
. "$ROOT/scripts/setup.sh"
install_dependencies
load_test_keys

BUILD="${CORVANE_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
cmake_args=(-S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON
            -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF)
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  command -v ninja >/dev/null 2>&1 && cmake_args+=(-G Ninja)
  # Debian's clang-14 package installs the versioned names only.
  if command -v clang++-14 >/dev/null 2>&1; then
    cmake_args+=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
  else
    cmake_args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
  fi
fi
if command -v ccache >/dev/null 2>&1; then
  cmake_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
fi
log "Configuring the fuzz build in $BUILD"
cmake "${cmake_args[@]}" >/dev/null
if [ $# -gt 0 ]; then
  targets=("$@")
  build_targets=()
  for name in "${targets[@]}"; do
    if [ ! -f "$ROOT/bench/fuzz/fuzz_$name.cpp" ]; then echo "unknown fuzz target: $name" >&2; exit 2; fi
    build_targets+=("fuzz_$name")
  done
else
  targets=()
  for source in "$ROOT"/bench/fuzz/fuzz_*.cpp; do
    name="$(basename "$source" .cpp)"; targets+=("${name#fuzz_}")
  done
  build_targets=(corvane_fuzz_all)
fi
log "Building ${build_targets[*]}"
cmake --build "$BUILD" -j "$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)" --target "${build_targets[@]}"

WORK="$BUILD/fuzz"
mkdir -p "$WORK/tmp"
# The targets' scratch files go here, not into the system's temporary folder.
export TMPDIR="$WORK/tmp"
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=0:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

rows=()
failed=0
for name in "${targets[@]}"; do
  program="$BUILD/bin/fuzz_$name"
  seeds="$ROOT/bench/fuzz/corpus/$name"
  if [ ! -x "$program" ] || [ ! -d "$seeds" ]; then
    echo "unknown fuzz target: $name" >&2; exit 2
  fi
  corpus="$WORK/corpus/$name"; artifacts="$WORK/artifacts/$name"; logfile="$WORK/$name.log"
  mkdir -p "$corpus" "$artifacts"
  # The working copy grows (libFuzzer adds what reaches new code); the repository's seeds never do.
  for seed in "$seeds"/*; do
    [ -e "$corpus/$(basename "$seed")" ] || cp "$seed" "$corpus/"
  done
  before="$(find "$artifacts" -type f | wc -l)"
  log "Fuzzing $name for ${SECONDS_PER_TARGET}s (log: $logfile)"
  status=0
  "$program" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" >"$logfile" 2>&1 || status=$?
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$logfile" | tail -n 1)"
  if [ -z "$execs" ]; then   # stopped by a crash: the last status line has the count
    execs="$(grep -o '^#[0-9]\+' "$logfile" | tail -n 1 | tr -d '#')"
  fi
  found=$(( $(find "$artifacts" -type f | wc -l) - before ))
  if [ "$status" -ne 0 ] && [ "$found" -eq 0 ]; then found=1; fi
  [ "$found" -gt 0 ] && failed=1
  rows+=("$(printf '%-24s %8s %12s %10s' "$name" "$SECONDS_PER_TARGET" "${execs:-?}" "$found")")
done

printf '\n%-24s %8s %12s %10s\n' target seconds executions crashes
for row in "${rows[@]}"; do printf '%s\n' "$row"; done
if [ "$failed" -ne 0 ]; then
  echo "crash or time-out inputs: $WORK/artifacts/<target>/ (logs: $WORK/<target>.log)" >&2
fi
exit "$failed"
