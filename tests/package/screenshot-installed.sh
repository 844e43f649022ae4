#!/bin/sh
# A picture of the installed window: builds the .deb, unpacks it into a temporary root and starts
# the unpacked corvane under a virtual X server, then grabs the screen from another process.
# usage: tests/package/screenshot-installed.sh [build folder] [output.png]
# Needs xvfb-run and, to read the texts, the CJK fonts of ./run.sh's GUI packages.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-"$here/../../build"}" && pwd)
out=${2:-"$PWD/corvane-installed.png"}
grab="$build/bin/corvane-grab-screen"
if [ ! -x "$grab" ]; then
    echo "missing $grab: build the target corvane-grab-screen first" >&2
    exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-installed-shot.XXXXXX")
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log"
dpkg-deb -x "$work"/pkg/*.deb "$work/root"
# Nothing points the installed program at the build tree; no backend is configured, so nothing is
# sent anywhere.
env -u CORVANE_RESOURCES_DIR -u CORVANE_BACKEND_URL -u QT_QPA_PLATFORM HOME="$work" \
    xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
        "$1/usr/bin/corvane" & app=$!
        "$2" "$3" 4000; status=$?
        kill "$app" 2>/dev/null; wait "$app" 2>/dev/null
        exit $status' sh "$work/root" "$grab" "$out"
echo "screenshot: $out"
