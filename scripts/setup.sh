#!/usr/bin/env bash
# Shared set-up of ./test.sh and ./run.sh: installs what is missing, configures and builds.
# Idempotent; works as root on a fresh Debian 12 machine, in CI (no stdin, no display) and,
# with Homebrew, on macOS (where it only says what to install).
set -euo pipefail

CORVANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# CORVANE_SANITIZE=1 builds with AddressSanitizer and UndefinedBehaviorSanitizer in a folder of its own,
# so that switching between the two never rebuilds the other.
CORVANE_SANITIZE="${CORVANE_SANITIZE:-0}"
if [ "$CORVANE_SANITIZE" = 1 ]; then
  CORVANE_BUILD_DIR="${CORVANE_BUILD_DIR:-$CORVANE_ROOT/build-sanitize}"
else
  CORVANE_BUILD_DIR="${CORVANE_BUILD_DIR:-$CORVANE_ROOT/build}"
fi
CORVANE_BUILD_TYPE="${CORVANE_BUILD_TYPE:-RelWithDebInfo}"

# Debian packages the build, the tests (the package test among them) and the demo need.
DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache mold
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libssl-dev libplist-dev libgtest-dev zlib1g-dev
  ruby ruby-whitequark-parser python3 python3-cryptography
  unzip zip tar curl
  libplist-utils
  xvfb xauth
  dpkg-dev file desktop-file-utils
  # The Android package tests sign APKs and AABs with the real tools: apksigner and zipalign,
  # keytool and jarsigner from the JDK.
  apksigner zipalign openjdk-17-jdk-headless
)
# Only for fuzzing (CORVANE_FUZZ=1, bench/fuzz/run.sh): clang with libFuzzer and the sanitizer runtimes.
DEBIAN_FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)
# Only for looking at the real window (screenshots, ./run.sh with a display): CJK text.
DEBIAN_GUI_PACKAGES=(fonts-wqy-microhei fonts-noto-color-emoji)

log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }
# format_duration SECONDS -> "7m05s"
format_duration() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

missing_debian_packages() {
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      printf '%s\n' "$pkg"
    fi
  done
}

install_debian_packages() {
  local missing
  mapfile -t missing < <(missing_debian_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo=(sudo -n); else
      log "Missing packages: ${missing[*]} — install them as root (apt-get install -y ${missing[*]})"; exit 1
    fi
  fi
  log "Installing: ${missing[*]}"
  # Refresh the package lists only when they are absent or older than a day.
  if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*Packages*' -mtime -1 2>/dev/null | head -n 1)" ]; then
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" </dev/null
}

install_dependencies() {
  case "$(uname -s)" in
    Linux)
      if command -v dpkg-query >/dev/null 2>&1; then
        install_debian_packages "${DEBIAN_PACKAGES[@]}"
        if [ "${CORVANE_WITH_GUI_PACKAGES:-0}" = 1 ]; then install_debian_packages "${DEBIAN_GUI_PACKAGES[@]}"; fi
        if [ "${CORVANE_FUZZ:-0}" = 1 ]; then install_debian_packages "${DEBIAN_FUZZ_PACKAGES[@]}"; fi
      else
        log "Not a Debian system: install CMake, Ninja, Qt 6.4+, OpenSSL 3, libplist 2.2, GoogleTest, Ruby, Python 3 with cryptography, unzip, zip."
      fi ;;
    Darwin)
      local brew_missing=() f
      for f in cmake ninja qt libplist openssl@3 googletest ruby python; do
        command -v brew >/dev/null 2>&1 && brew list --versions "$f" >/dev/null 2>&1 || brew_missing+=("$f")
      done
      if [ ${#brew_missing[@]} -gt 0 ]; then
        log "Please install with Homebrew: brew install ${brew_missing[*]}  (and: python3 -m pip install cryptography)"
        exit 1
      fi ;;
  esac
}

configure_and_build() {
  local cmake_args=(-S "$CORVANE_ROOT" -B "$CORVANE_BUILD_DIR" -DCMAKE_BUILD_TYPE="$CORVANE_BUILD_TYPE")
  # The checked build is there to run the tests; the benchmarks are built (and kept compiling) by
  # the plain one.
  if [ "$CORVANE_SANITIZE" = 1 ]; then cmake_args+=(-DCORVANE_SANITIZE=ON -DCORVANE_BUILD_BENCH=OFF); fi
  if [ ! -f "$CORVANE_BUILD_DIR/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then cmake_args+=(-G Ninja); fi
  # A compiler cache makes rebuilds in a fresh clone (CI, a second work tree) take minutes, not tens.
  if command -v ccache >/dev/null 2>&1; then
    cmake_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$CORVANE_ROOT" CCACHE_NOHASHDIR=1
  fi
  if [ "$(uname -s)" = Darwin ] && command -v brew >/dev/null 2>&1; then
    cmake_args+=(-DCMAKE_PREFIX_PATH="$(brew --prefix qt);$(brew --prefix openssl@3)")
  fi
  log "Configuring ($CORVANE_BUILD_TYPE) in $CORVANE_BUILD_DIR"
  cmake "${cmake_args[@]}" >/dev/null
  local jobs
  jobs="$(getconf _NPROCESSORS_ONLN 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 2)"
  log "Building with $jobs cores"
  cmake --build "$CORVANE_BUILD_DIR" -j "$jobs"
}

# The fixed development key pair of the development backend (test keys, not production secrets).
load_test_keys() {
  local keys="$CORVANE_ROOT/devbackend/test-keys.env"
  if [ -f "$keys" ]; then
    set -a; # shellcheck disable=SC1090
    . "$keys"; set +a
  fi
}

# Sanitizer reports stop the process (halt on error) and name the failing test; leaks are checked
# too, with the known leaks of system libraries (fontconfig, D-Bus, ...) suppressed.
sanitizer_environment() {
  [ "$CORVANE_SANITIZE" = 1 ] || return 0
  export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=0:strict_string_checks=0:detect_leaks=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
  export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$CORVANE_ROOT/tests/sanitizer/lsan.supp:print_suppressions=0}"
}

corvane_setup() {
  install_dependencies
  configure_and_build
}
