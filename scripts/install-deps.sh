#!/usr/bin/env bash
# Installs every Debian 12 package needed to build, run and test Orvanta Rec.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git clang libclang-rt-14-dev clang-format
  g++-mingw-w64-x86-64-posix
  # the swap script of the Windows self-update runs under Wine in the tests
  wine64
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-multimedia-dev qt6-qpa-plugins libqt6svg6
  nlohmann-json3-dev libssl-dev libcurl4-openssl-dev libsqlite3-dev
  libpulse-dev libsecret-1-dev libglib2.0-dev libcpp-httplib-dev zlib1g-dev
  # the stand-in reads contact workbooks with libzip and writes them with libxlsxwriter
  libzip-dev libxlsxwriter-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # programs used at run time and by the tests
  ffmpeg pulseaudio pulseaudio-utils gnome-keyring dbus libsecret-tools
  procps util-linux time sqlite3 curl python3 xvfb xauth xdg-utils xdotool
  fonts-dejavu-core woff2
  # the Debian package and its checks (scripts/package.sh)
  dpkg-dev desktop-file-utils appstream
  # the real-browser sign-in test (tests/browser drives Chromium with playwright-core)
  chromium nodejs
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# npm comes with some builds of nodejs and separately with Debian's.
command -v npm >/dev/null || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# playwright-core for the real-browser test, pinned by tests/browser/package-lock.json.
# Without it that test skips.
browser_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
if [ ! -d "$browser_tests/node_modules/playwright-core" ]; then
  (cd "$browser_tests" && npm ci --no-audit --no-fund --silent) ||
    echo "install-deps: playwright-core not installed; the real-browser test will skip" >&2
fi
