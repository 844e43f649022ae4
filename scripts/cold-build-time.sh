#!/usr/bin/env bash
# Times a cold build of a fresh clone: no compiler cache, the configuration ./test.sh uses.
#
#   scripts/cold-build-time.sh [REVISION] [WORK_DIR]
#
# Clones this repository at REVISION (default HEAD) into WORK_DIR (default a new temporary folder),
# configures it as scripts/setup.sh does and builds everything with CCACHE_DISABLE=1 on every core.
# Prints the wall time, the CPU time (user + system of all compiler and linker processes) and where
# the step time went (from ninja's log), then removes the clone unless KEEP=1.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
revision="${1:-HEAD}"
work="${2:-$(mktemp -d "${TMPDIR:-/tmp}/corvane-cold.XXXXXX")}"
jobs="$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)"

git clone -q --no-local "$ROOT" "$work/src"
git -C "$work/src" checkout -q "$revision"
cd "$work/src"
export CCACHE_DISABLE=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${CORVANE_BUILD_TYPE:-RelWithDebInfo}" \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
/usr/bin/time -f '%e %U %S' -o "$work/time" cmake --build build -j "$jobs" >"$work/build.log" 2>&1 || {
  tail -n 30 "$work/build.log"; echo "build failed (log: $work/build.log)" >&2; exit 1; }
read -r wall user sys <"$work/time"
steps=$(($(wc -l <build/.ninja_log) - 1))
printf 'revision %s (%s), %s cores, %s build steps\n' "$revision" "$(git rev-parse --short HEAD)" "$jobs" "$steps"
awk -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN {
  printf "wall %dm%02ds, CPU %.0f s (user %.0f s, system %.0f s)\n", w / 60, w % 60, u + s, u, s }'
# Step time by kind (ninja's log: start and end of each step, in ms, and a line per output: a
# step with several outputs, such as a link that also lists the tests, is counted once).
awk -F'\t' 'NR > 1 && !seen[$1 FS $2 FS $5]++ {
    d = $2 - $1; out = $4
    if (out ~ /cmake_pch/) k = "precompiled headers"
    else if (out ~ /mocs_compilation/) k = "moc output compiles"
    else if (out ~ /_autogen|timestamp/) k = "moc runs"
    else if (out ~ /^tests\/support\/.*\.o$/) k = "test support compiles"
    else if (out ~ /^tests\/.*\.o$/) k = "test compiles"
    else if (out ~ /^bench\/.*\.o$/) k = "bench and fuzz compiles"
    else if (out ~ /\.o$/) k = "product compiles"
    else if (out ~ /\.a$/) k = "static libraries"
    else if (out ~ /^bin\/|\.so$|_tests\.cmake$/) k = "links (and listing their tests)"
    else k = "other"
    t[k] += d; n[k]++; all += d }
  END { for (k in t) printf "  %-32s %4d steps %7.0f s  %5.1f%%\n", k, n[k], t[k] / 1000, 100 * t[k] / all | "sort -k4 -nr" }' \
  build/.ninja_log
du -sh build/bin | sed 's/^/  executables: /'
if [ "${KEEP:-0}" != 1 ]; then rm -rf "$work"; else echo "kept: $work"; fi
