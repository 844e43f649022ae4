#!/usr/bin/env bash
# Sets everything up and runs Corvane: the application when there is a display, otherwise a
# headless demonstration through corvane-cli.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${CI:-}" != "true" ]; then
  CORVANE_WITH_GUI_PACKAGES=1
fi
corvane_setup

if [ "${CORVANE_WITH_GUI_PACKAGES:-0}" = 1 ]; then
  log "Opening Corvane"
  # On macOS the window is the application bundle Corvane.app.
  if [ "$(uname -s)" = Darwin ]; then exec open -W "$CORVANE_BUILD_DIR/bin/Corvane.app"; fi
  exec "$CORVANE_BUILD_DIR/bin/corvane"
fi

exec "$CORVANE_ROOT/scripts/demo.sh" "$CORVANE_BUILD_DIR"
