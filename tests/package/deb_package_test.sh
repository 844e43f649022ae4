#!/usr/bin/env bash
# Builds the Debian package from the build tree, unpacks it into a temporary root and runs the
# unpacked programs the way a user would: no CORVANE_RESOURCES_DIR, another working folder, so the
# installed corvane-cli has to find its project-editing scripts and Ruby layer under
# <root>/usr/share/corvane/resources. Checks the package's metadata, contents, desktop entry,
# icons and version along the way.
#
# usage: deb_package_test.sh SOURCE_DIR BUILD_DIR VERSION BUILD_NUMBER
set -euo pipefail

SOURCE_DIR="$1"
BUILD_DIR="$2"
VERSION="$3"
BUILD_NUMBER="$4"
ZEQ=5f1e2d3c4b5a69788796a5b4
BUILD_ID=DL20250101

work="$(mktemp -d "${TMPDIR:-/tmp}/corvane-package-test-XXXXXX")"
backend_pid=""
cleanup() {
  if [ -n "$backend_pid" ]; then kill "$backend_pid" 2>/dev/null || true; wait "$backend_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }
step() { printf '\n== %s\n' "$*"; }
# expect_contains FILE TEXT WHAT
expect_contains() { grep -qF -- "$2" "$1" || fail "$3: '$2' not found in $(basename "$1")"; }

step "cpack -G DEB"
start=$(date +%s)
"${CORVANE_CPACK:-cpack}" -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
echo "cpack took $(( $(date +%s) - start )) s"
debs=("$work"/pkg/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb in $work/pkg" >&2; exit 1; }
deb="${debs[0]}"
echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes)"
[ "$(basename "$deb")" = "corvane_${VERSION}-${BUILD_NUMBER}_$(dpkg --print-architecture).deb" ] \
  || fail "package file name $(basename "$deb")"

step "control fields"
dpkg-deb -f "$deb" >"$work/control"
cat "$work/control"
[ "$(dpkg-deb -f "$deb" Package)" = corvane ] || fail "Package field"
[ "$(dpkg-deb -f "$deb" Version)" = "${VERSION}-${BUILD_NUMBER}" ] || fail "Version field"
depends="$(dpkg-deb -f "$deb" Depends)"
for dep in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6dbus6 qt6-qpa-plugins \
           libplist3 libssl3 ruby unzip zip; do
  # Each dependency is a whole name in the comma-separated list, optionally with a version.
  printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$dep" || fail "Depends lacks $dep"
done
# Every named package is installed here (a misspelt name would make the package uninstallable;
# the programs run below on this machine).
for dep in $(printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//'); do
  dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q "install ok installed" \
    || fail "dependency $dep is not an installed Debian package"
done

step "contents"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | sort >"$work/files"
cat "$work/files"
# Only the product: programs, resources, desktop entry, icons.
unexpected="$(grep -vE '^/usr/bin/corvane(-cli)?$|^/usr/share/corvane/resources/(scripts|ruby)/.+\.rb$|^/usr/share/applications/corvane\.desktop$|^/usr/share/icons/hicolor/([0-9]+x[0-9]+/apps/corvane\.png|scalable/apps/corvane\.svg)$' "$work/files" || true)"
[ -z "$unexpected" ] || fail "unexpected files in the package: $unexpected"
for f in /usr/bin/corvane /usr/bin/corvane-cli /usr/share/corvane/resources/scripts/auto_update_xcodeproj.rb \
         /usr/share/corvane/resources/ruby/xcodeproj.rb /usr/share/applications/corvane.desktop \
         /usr/share/icons/hicolor/scalable/apps/corvane.svg; do
  grep -qx "$f" "$work/files" || fail "missing $f"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"

step "programs are stripped executables"
for exe in corvane corvane-cli; do
  description="$(file -b "$root/usr/bin/$exe")"
  echo "$exe: $description"
  case "$description" in *ELF*executable*|*ELF*shared\ object*) ;; *) fail "$exe is no ELF program";; esac
  case "$description" in *", stripped"*) ;; *) fail "$exe is not stripped";; esac
done

step "icons"
for size in 16 32 48 64 128 256 512; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/corvane.png"
  description="$(file -b "$icon" 2>/dev/null || true)"
  case "$description" in "PNG image data, $size x $size,"*) ;; *) fail "icon ${size}x${size}: $description";; esac
done
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/corvane.svg" || fail "scalable icon is no SVG"

step "desktop entry"
entry="$root/usr/share/applications/corvane.desktop"
cat "$entry"
desktop-file-validate "$entry" || fail "desktop-file-validate"
expect_contains "$entry" "Name=Corvane" "desktop entry"
expect_contains "$entry" "Name[zh_CN]=模板工程自动化工具" "desktop entry"
expect_contains "$entry" "Exec=corvane" "desktop entry"
expect_contains "$entry" "Icon=corvane" "desktop entry"
grep -qE '^Categories=(.*;)?Development;' "$entry" || fail "desktop entry: category Development"

# From here on the unpacked programs run as installed: nothing points them at the build tree.
unset CORVANE_RESOURCES_DIR
export HOME="$work/home"
mkdir -p "$HOME"
cd "$work"
cli="$root/usr/bin/corvane-cli"

step "corvane-cli --version"
version_line="$("$cli" --version)"
echo "$version_line"
[ "$version_line" = "corvane-cli $VERSION ($BUILD_NUMBER)" ] || fail "--version printed '$version_line'"

step "installed corvane starts"
# Offscreen, the window runs until it is stopped: still running after a few seconds means it found
# its libraries and platform plugin and got through start-up (gem check included).
status=0
QT_QPA_PLATFORM=offscreen timeout 5 "$root/usr/bin/corvane" >"$work/window.out" 2>&1 || status=$?
cat "$work/window.out"
[ "$status" -eq 124 ] || fail "the installed corvane ended early with status $status"

step "generated iOS Cocos project and the development backend"
# The development backend's published test keys (not production secrets).
set -a; . "$SOURCE_DIR/devbackend/test-keys.env"; set +a
project="$work/Game"
"$BUILD_DIR/bin/corvane-fixtures" ios-project "$project" --engine cocos3 --zeq "$ZEQ" --build "$BUILD_ID" >/dev/null
mkdir -p "$project/game_resources/assets"
printf 'encrypted game data' >"$project/game_resources/assets/main.bin"
data="$work/backend"
mkdir -p "$data/project/$ZEQ" "$data/cdn/templates" "$data/cdn/sdk/CocosCreator"
"$BUILD_DIR/bin/corvane-template-archive" --kind ios-cocos --version 3.1.0 --zeq-id "$ZEQ" --build-id "$BUILD_ID" \
  "$data/cdn/templates/sdk-3.1.0.zip" >/dev/null
printf '{"project_url":"${BASE}/templates/sdk-3.1.0.zip","engine_version":"cocos-3.8.2"}\n' >"$data/project/$ZEQ/$BUILD_ID.json"
/usr/bin/python3 - "$data/cdn/sdk/CocosCreator/CocosDecode.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("CocosDecode/EngineAdapter.h", "#pragma once\n")
    z.writestr("CocosDecode/ExFileUtilsv5.h", "#pragma once\n#include \"EngineAdapter.h\"\n")
    z.writestr("CocosDecode/ExFileUtilsv5.mm", "#include \"ExFileUtilsv5.h\"\n")
    z.writestr("CocosDecode/libCocosDecode.a", "!<arch>\n")
PY
/usr/bin/python3 "$SOURCE_DIR/devbackend/serve" --port 0 --data "$data" --no-stdin-watch \
  </dev/null >"$work/backend.out" 2>"$work/backend.err" &
backend_pid=$!
for _ in $(seq 1 100); do [ -s "$work/backend.out" ] && break; sleep 0.1; done
port="$(head -n 1 "$work/backend.out")"
[ -n "$port" ] || { cat "$work/backend.err" >&2; echo "FAIL: development backend did not start" >&2; exit 1; }
export CORVANE_BACKEND_URL="http://127.0.0.1:$port" CORVANE_CDN_URL="http://127.0.0.1:$port"

step "installed corvane-cli check"
status=0
timeout 120 "$cli" check "$project" >"$work/check.out" 2>&1 || status=$?
cat "$work/check.out"
[ "$status" -eq 0 ] || fail "check exited with $status"
status=0
timeout 120 "$cli" check --cocos "$project" >"$work/check-cocos.out" 2>&1 || status=$?
cat "$work/check-cocos.out"
[ "$status" -eq 0 ] || fail "check --cocos exited with $status"

step "installed corvane-cli sdk-update --yes (started through a link, as from ~/.local/bin)"
mkdir -p "$work/links"
ln -s "$cli" "$work/links/corvane-cli"
status=0
timeout 300 "$work/links/corvane-cli" sdk-update --yes "$project" >"$work/update.out" 2>&1 </dev/null || status=$?
cat "$work/update.out"
[ "$status" -eq 0 ] || fail "sdk-update exited with $status"
expect_contains "$work/update.out" "🎉🎉🎉 SDK 模板更新完成 🎉🎉🎉" "sdk-update"
# The Xcode project was edited by the installed Ruby scripts (through our Ruby layer, the gem is
# not installed here): the template's files and the restored Cocos import are referenced.
pbxproj="$(find "$project" -maxdepth 2 -name project.pbxproj | head -n 1)"
[ -n "$pbxproj" ] || fail "no project.pbxproj in the updated project"
if [ -n "$pbxproj" ]; then
  expect_contains "$pbxproj" "libCocosDecode.a in Frameworks" "Xcode project after the update"
  expect_contains "$pbxproj" "game_resources" "Xcode project after the update"
fi
[ -n "$(find "$work" -maxdepth 1 -type d -name 'Game_backup_*')" ] || fail "no backup beside the project"

if [ "$failures" -ne 0 ]; then
  printf '\n%d check(s) failed\n' "$failures" >&2
  exit 1
fi
printf '\nthe installed package works\n'
