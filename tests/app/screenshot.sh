#!/bin/sh
# Screenshots of the real window with every page selected once, under a virtual X server.
# Usage: tests/app/screenshot.sh [build folder] [output folder]
# The pictures are for looking at (nothing clipped or overlapping at 1280 × 800); they are not
# committed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../../build"}
out=${2:-"$(mktemp -d "${TMPDIR:-/tmp}/corvane-screenshots.XXXXXX")"}
tool="$build/bin/corvane-screenshot"
if [ ! -x "$tool" ]; then
    echo "missing $tool: build the target corvane-screenshot first" >&2
    exit 1
fi
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1280x800x24" "$tool" "$out"
echo "screenshots in $out"
ls -1 "$out"
