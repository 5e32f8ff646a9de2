#!/usr/bin/env bash
# Builds the widget (optimised, pointed at the local stand-in server) and runs it.
# Works on a fresh Debian 12 machine: installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset demo
cmake --build --preset demo
exec build/demo/bin/orvanta-rec-widget
