#!/usr/bin/env bash
# Builds the Debian package of the widget (preset "package": only what is
# installed, no tests, benchmarks or fuzzers) and checks it: the desktop entry
# and the AppStream metadata validate, and the programs, unpacked into a
# temporary root, run from there against their installed data files.
# Install the package with: sudo apt install ./build/package/orvanta-rec_*_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset package
cmake --build --preset package
(cd build/package && cpack -G DEB)
deb=$(ls build/package/orvanta-rec_*_amd64.deb)
echo "package: $deb"
dbus-run-session -- scripts/with-test-services.sh packaging/check_package.sh "$deb"
