#!/usr/bin/env bash
# Builds everything with the sanitizers and runs every test.
# Works on a fresh Debian 12 machine: installs what it needs first.
# Extra arguments go to ctest (e.g. -R settings).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset dev
cmake --build --preset dev
exec dbus-run-session -- scripts/with-test-services.sh ctest --preset dev "$@"
