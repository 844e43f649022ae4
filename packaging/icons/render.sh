#!/bin/sh
# Renders the committed PNG sizes and the macOS icon file from corvane.svg. Run after editing the
# drawing (needs rsvg-convert from librsvg2-bin and png2icns from icnsutils); the build only copies
# the results.
set -eu
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256 512; do
    rsvg-convert -w "$size" -h "$size" corvane.svg -o "corvane-$size.png"
done
rsvg-convert -w 1024 -h 1024 corvane.svg -o corvane-1024.tmp.png
png2icns Corvane.icns corvane-16.png corvane-32.png corvane-48.png corvane-128.png corvane-256.png \
    corvane-512.png corvane-1024.tmp.png >/dev/null
rm -f corvane-1024.tmp.png
