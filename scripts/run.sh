#!/usr/bin/env bash
# Builds the widget (optimised, pointed at the local stand-in server), starts
# the stand-in server unless one already answers, and runs the widget.
# Works on a fresh Debian 12 machine: installs what it needs first.
# Without a display the widget runs headless; drive it with orvanta-rec.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset demo
cmake --build --preset demo
bin=build/demo/bin

server_pid=
if ! (exec 3<>/dev/tcp/127.0.0.1/47801) 2>/dev/null; then
  data="${ORVANTA_DEMO_DATA:-${XDG_STATE_HOME:-$HOME/.local/state}/orvanta-demo}"
  mkdir -p "$data"
  "$bin/orvanta-devserver" --data "$data" >"$data/devserver.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do
    grep -q '^ready' "$data/devserver.log" 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$data/devserver.log" >&2; exit 1; }
    sleep 0.1
  done
  echo "Stand-in server: http://127.0.0.1:47801 (data in $data; demo employees in devserver/demo.json)"
fi
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true' EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  echo "No display: the widget runs headless. Drive it from another terminal:"
  echo "  $bin/orvanta-rec status"
  echo "  $bin/orvanta-rec record start"
  echo "  echo '{\"title\": \"Планёрка\", \"profile\": \"letter\"}' | $bin/orvanta-rec record stop --input -"
fi
"$bin/orvanta-rec-widget"
