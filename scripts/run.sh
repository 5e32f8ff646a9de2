#!/usr/bin/env bash
# Builds the widget (optimised, pointed at the local stand-in server) and
# starts it with scripts/start.sh, which brings up whatever this machine
# lacks for a demo (session bus, Secret Service, sound server, a display over
# VNC, a browser that signs the demo employee in, the stand-in server).
# Works on a fresh Debian 12 machine: installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset demo
cmake --build --preset demo
exec scripts/start.sh build/demo/bin
