#!/usr/bin/env bash
# Headless demonstration of the SDK template update: the development backend on loopback plays the
# publisher's tools backend and CDN, a generated iOS Cocos template project gets the newer template
# through corvane-cli exactly as the window would do it, and the script tells what changed.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${1:-$ROOT/build}"
CLI="$BUILD_DIR/bin/corvane-cli"
FIXTURES="$BUILD_DIR/bin/corvane-fixtures"
ZEQ=5f1e2d3c4b5a69788796a5b4
BUILD_ID=DL20250101

work="$(mktemp -d "${TMPDIR:-/tmp}/corvane-demo-XXXXXX")"
backend_pid=""
cleanup() {
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

# The development backend's published test keys (not production secrets).
set -a; . "$ROOT/devbackend/test-keys.env"; set +a

say "A generated iOS Cocos template project: $work/DemoGame"
"$FIXTURES" ios-project "$work/DemoGame" --engine cocos3 --zeq "$ZEQ" --build "$BUILD_ID" >/dev/null
# The game's encrypted resources: after the update the Cocos import is restored automatically.
mkdir -p "$work/DemoGame/game_resources/assets"
printf 'encrypted game data' > "$work/DemoGame/game_resources/assets/main.bin"
"$CLI" check "$work/DemoGame"

say "The development backend serves a newer SDK template for this game"
data="$work/backend"
mkdir -p "$data/project/$ZEQ" "$data/cdn/templates"
"$BUILD_DIR/bin/corvane-template-archive" --kind ios-cocos --version 3.1.0 --zeq-id "$ZEQ" --build-id "$BUILD_ID" "$data/cdn/templates/sdk-3.1.0.zip" >/dev/null
printf '{"project_url":"${BASE}/templates/sdk-3.1.0.zip","engine_version":"cocos-3.8.2"}\n' > "$data/project/$ZEQ/$BUILD_ID.json"
# The decryption library on the CDN (a stand-in with the real layout).
mkdir -p "$data/cdn/sdk/CocosCreator"
/usr/bin/python3 - "$data/cdn/sdk/CocosCreator/CocosDecode.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("CocosDecode/EngineAdapter.h", "#pragma once\n")
    z.writestr("CocosDecode/ExFileUtilsv5.h", "#pragma once\n#include \"EngineAdapter.h\"\n")
    z.writestr("CocosDecode/ExFileUtilsv5.mm", "#include \"ExFileUtilsv5.h\"\n")
    z.writestr("CocosDecode/libCocosDecode.a", "!<arch>\n")
PY
/usr/bin/python3 "$ROOT/devbackend/serve" --port 0 --data "$data" --no-stdin-watch </dev/null >"$work/backend.out" 2>"$work/backend.err" &
backend_pid=$!
for _ in $(seq 1 100); do [ -s "$work/backend.out" ] && break; sleep 0.1; done
port="$(head -n 1 "$work/backend.out")"
[ -n "$port" ] || { cat "$work/backend.err" >&2; exit 1; }
export CORVANE_BACKEND_URL="http://127.0.0.1:$port" CORVANE_CDN_URL="http://127.0.0.1:$port"
echo "tools backend and CDN: $CORVANE_BACKEND_URL"

say "corvane-cli template-info"
"$CLI" template-info "$work/DemoGame" || true

say "corvane-cli sdk-update --yes"
status=0
"$CLI" sdk-update --yes "$work/DemoGame" || status=$?

say "What changed"
backup="$(find "$work" -maxdepth 1 -type d -name 'DemoGame_backup_*' | head -n 1)"
if [ -n "$backup" ]; then
  echo "backup of the project before the update: $backup"
  changed="$(diff -rq "$backup" "$work/DemoGame" 2>/dev/null | grep -c '^Files .* differ$' || true)"
  only_new="$(diff -rq "$backup" "$work/DemoGame" 2>/dev/null | grep -c "^Only in $work/DemoGame" || true)"
  only_old="$(diff -rq "$backup" "$work/DemoGame" 2>/dev/null | grep -c "^Only in $backup" || true)"
  echo "files changed: $changed; new entries: $only_new; entries removed: $only_old"
  pbx_old="$(find "$backup" -maxdepth 2 -name project.pbxproj | head -n 1)"
  pbx_new="$(find "$work/DemoGame" -maxdepth 2 -name project.pbxproj | head -n 1)"
  if [ -n "$pbx_old" ] && [ -n "$pbx_new" ]; then
    echo "Xcode project: $(diff "$pbx_old" "$pbx_new" | grep -c '^>' || true) lines added, $(diff "$pbx_old" "$pbx_new" | grep -c '^<' || true) lines removed"
    diff "$pbx_old" "$pbx_new" | grep '^>.* in \(Sources\|Frameworks\|Resources\|Embed Frameworks\)' | sed 's/^> */  + /' | head -n 12 || true
    grep -q 'libCocosDecode.a in Frameworks' "$pbx_new" && echo "Cocos import restored: game_resources, the decryption source and libCocosDecode.a are in the project"
  fi
fi
printf '\n(sdk-update exit status: %s)\n' "$status"
exit "$status"
