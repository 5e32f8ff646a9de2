#!/usr/bin/env bash
# A browser for the demo, handed to xdg-open through $BROWSER: it signs the
# demo employee in on the stand-in's sign-in form in headless Chromium.
#
#   ORVANTA_DEMO_EMPLOYEE   login of the demo employee (devserver/demo.json)
#   ORVANTA_DEMO_PASSWORD   that employee's password
#   ORVANTA_DEMO_BROWSER_LOG folder for what the browser saw (optional)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
url="$1"
login="${ORVANTA_DEMO_EMPLOYEE:-ivanova}"
password="${ORVANTA_DEMO_PASSWORD:-demo}"
log="${ORVANTA_DEMO_BROWSER_LOG:-${TMPDIR:-/tmp}}"
mkdir -p "$log"
exec node "$root/tests/browser/sign_in.mjs" "$url" "$login" "$password" \
  "$log/demo-browser-$(date +%s%N).json"
