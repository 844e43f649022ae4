#!/usr/bin/env bash
# Headless demonstration: a sample iOS Cocos template project under a temporary folder, recognised
# by corvane-cli exactly as the window would.
set -euo pipefail
BUILD_DIR="${1:-$(cd "$(dirname "$0")/.." && pwd)/build}"
CLI="$BUILD_DIR/bin/corvane-cli"

work="$(mktemp -d "${TMPDIR:-/tmp}/corvane-demo-XXXXXX")"
trap 'rm -rf "$work"' EXIT
project="$work/DemoGame"

# A small iOS Cocos 3.x template project, laid out as the publisher's template produces it.
mkdir -p "$project/ZEQAllLib" "$project/Classes" "$project/ios" "$project/DemoGame.xcodeproj" \
         "$project/CocosLibraries/native/cocos" "$project/Images.xcassets"
printf '#define COCOS_VERSION_STRING "3.8.2"\n' > "$project/CocosLibraries/native/cocos/cocos-version.h"
printf '// game entry\n' > "$project/Classes/Game.cpp"
printf '// SDK product configuration\n' > "$project/ios/ProductIOS.mm"
printf '// !$*UTF8*$!\n{\n}\n' > "$project/DemoGame.xcodeproj/project.pbxproj"

printf '\n== corvane-cli check %s\n' "$project"
status=0
"$CLI" check "$project" || status=$?
printf '\n(check exit status: %s)\n' "$status"
exit "$status"
