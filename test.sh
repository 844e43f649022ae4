#!/usr/bin/env bash
# Sets everything up, builds, and runs every test. Exits with ctest's status.
# CORVANE_SANITIZE=1 ./test.sh does the same with AddressSanitizer and UBSan (in build-sanitize/).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh
# How long each stage took, printed at the end whatever the outcome.
stage_start=$SECONDS
times=""
stage_done() { times+="${times:+, }$1 $(format_duration $((SECONDS - stage_start)))"; stage_start=$SECONDS; }
print_times() { [ -z "$times" ] || log "Took: $times (total $(format_duration $SECONDS))"; }
trap print_times EXIT
install_dependencies
stage_done set-up
configure_and_build
stage_done build
load_test_keys
sanitizer_environment
export QT_QPA_PLATFORM=offscreen
log "Running the tests"
ctest_args=(--test-dir "$CORVANE_BUILD_DIR" --output-on-failure -j "${CORVANE_TEST_JOBS:-2}")
if [ "$CORVANE_SANITIZE" = 1 ]; then
  # The sanitizers watch our C++ code. The Ruby layer's own tests, the package test (it checks how
  # the programs are packed and installed, the same in both builds) and the second run of the
  # script tests on the real gem (the same C++ as their first run) run in the plain pass only.
  ctest_args+=(-LE '^(rubylayer|package)$' -E '^RealGem\.')
fi
status=0
ctest "${ctest_args[@]}" || status=$?
stage_done tests
exit $status
