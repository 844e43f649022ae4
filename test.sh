#!/usr/bin/env bash
# Sets everything up, builds, and runs every test. Exits with ctest's status.
# CORVANE_SANITIZE=1 ./test.sh does the same with AddressSanitizer and UBSan (in build-sanitize/).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh
corvane_setup
load_test_keys
sanitizer_environment
export QT_QPA_PLATFORM=offscreen
log "Running the tests"
status=0
ctest --test-dir "$CORVANE_BUILD_DIR" --output-on-failure -j "${CORVANE_TEST_JOBS:-2}" || status=$?
exit $status
