#!/usr/bin/env bash
# The newcomer's walk, as the README tells it: the start step of the run
# command with the built programs, on a fresh profile, under a virtual X
# display. Onboarding opens by itself; its default button is pressed through
# the display; the demo browser signs in on the stand-in's form; the settings
# name the employee, the refresh token is in the Secret Service and nowhere
# in the journal; the widget asks for the templates; a recording of private
# PulseAudio tones is started and stopped with orvanta-rec and the stand-in
# holds the upload.
#
#   tests/e2e/newcomer_walk.sh BIN_DIR        (exit 77: a part is missing here)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="$(cd "${1:?usage: newcomer_walk.sh BIN_DIR}" && pwd)"
skip() { echo "SKIP: $*"; exit 77; }
for tool in Xvfb xdotool chromium node xdg-open pulseaudio gnome-keyring-daemon secret-tool paplay ffmpeg curl; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh)"
done
[ -d "$root/tests/browser/node_modules/playwright-core" ] || skip "playwright-core is not installed"
if (exec 3<>/dev/tcp/127.0.0.1/47801) 2>/dev/null; then skip "something else serves 127.0.0.1:47801"; fi

work=$(mktemp -d /tmp/orvanta-newcomer.XXXXXX)
cleanup() {
  [ -n "${start_pid:-}" ] && kill "$start_pid" 2>/dev/null && wait "$start_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${ORVANTA_KEEP_WALK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  echo "--- start.sh" >&2; cat "$work/start.log" >&2 || true
  echo "--- journal" >&2; cat "$profile/журнал.txt" >&2 || true
  exit 1
}
wait_for() {  # seconds, description, command...
  local seconds=$1 what=$2; shift 2
  for _ in $(seq 1 $((seconds * 5))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; done
  fail "$what"
}

# A fresh profile and nothing of this machine's services.
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
export ORVANTA_DEMO_STATE="$work/demo" ORVANTA_DEMO_BROWSER_LOG="$work/browser"
export ORVANTA_DEMO_DEVSERVER_ARGS="--test"
mkdir -p "$HOME" "$XDG_DATA_HOME"
unset DBUS_SESSION_BUS_ADDRESS PULSE_SERVER BROWSER XDG_RUNTIME_DIR QT_QPA_PLATFORM \
  WAYLAND_DISPLAY XDG_CURRENT_DESKTOP ORVANTA_REC_LOCK_NAME ORVANTA_REC_CONTROL_NAME
profile="$XDG_DATA_HOME/Мирвена"

# On an X display xdg-open asks for the desktop's web browser before it
# looks at $BROWSER: the demo browser is made that browser for this profile.
mkdir -p "$XDG_DATA_HOME/applications" "$HOME/.config"
cat >"$XDG_DATA_HOME/applications/orvanta-demo-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Orvanta demo browser
Exec=$root/scripts/demo-browser.sh %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
DESKTOP
cat >"$HOME/.config/mimeapps.list" <<MIME
[Default Applications]
x-scheme-handler/http=orvanta-demo-browser.desktop
x-scheme-handler/https=orvanta-demo-browser.desktop
MIME

# The virtual display.
display=""
for n in $(seq 91 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || skip "no free X display number"
Xvfb ":$display" -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
wait_for 20 "Xvfb did not start" xdotool getdisplaygeometry

# The start step.
"$root/scripts/start.sh" "$bin" >"$work/start.log" 2>&1 &
start_pid=$!
wait_for 60 "the stand-in did not answer" curl -sf http://127.0.0.1:47801/_test/log

# Onboarding on the first turn: the window 780 wide titled "Orvanta Rec".
onboarding() {
  for w in $(xdotool search --onlyvisible --name '^Orvanta Rec$' 2>/dev/null); do
    if xdotool getwindowgeometry "$w" | grep -q 'Geometry: 780x700'; then echo "$w"; return 0; fi
  done
  return 1
}
wait_for 60 "onboarding did not open" onboarding
window=$(onboarding)
# Real key presses (XTEST) go to the focused window; sent events are ignored.
xdotool windowfocus --sync "$window" || true
xdotool key Return

# The demo browser signs in; the settings name the employee.
settings="$profile/settings.json"
signed_in() { grep -q '"owner": "ivanova"' "$settings"; }
wait_for 120 "the sign-in did not end in the settings" signed_in

# The refresh token is in the Secret Service, and nowhere in the journal.
# What start.sh told to export for another terminal.
export XDG_RUNTIME_DIR="$ORVANTA_DEMO_STATE/run"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$ORVANTA_DEMO_STATE/run/bus"
token=$(secret-tool lookup service "Orvanta Rec SSO" 2>/dev/null || true)
[ -n "$token" ] || fail "no refresh token in the Secret Service"
if grep -qF "$token" "$profile/журнал.txt"; then fail "the refresh token is in the journal"; fi
if grep -qF "$token" "$settings"; then fail "the refresh token is in the settings"; fi

# The widget asked for the templates after the sign-in.
asked_templates() {
  curl -sf http://127.0.0.1:47801/_test/log | python3 -c '
import json, sys
log = json.load(sys.stdin)
sys.exit(0 if any(e.get("method") == "GET" and e.get("path") == "/templates" for e in log) else 1)'
}
wait_for 60 "the widget never asked for the templates" asked_templates

# A recording of tones on the private sound server.
export PULSE_SERVER="unix:$ORVANTA_DEMO_STATE/pulse/native"
ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=8 -ac 1 "$work/voice.wav"
ffmpeg -nostdin -v error -f lavfi -i sine=frequency=880:duration=8 -ac 2 "$work/others.wav"
"$bin/orvanta-rec" record start || fail "record start"
paplay -d micfeed "$work/voice.wav" &
voice=$!
paplay -d speakers "$work/others.wav" &
others=$!
sleep 4
echo '{"title": "Планёрка", "profile": "letter"}' |
  "$bin/orvanta-rec" record stop --input - >"$work/stop.json" || fail "record stop"
wait "$voice" "$others" || true

# The stand-in holds the upload.
uploaded() {
  curl -sf http://127.0.0.1:47801/_test/log | python3 -c '
import json, sys
log = json.load(sys.stdin)
sys.exit(0 if any(e.get("method") == "POST" and e.get("path") == "/meetings"
                  and 200 <= int(e.get("status", 0)) < 300 for e in log) else 1)'
}
wait_for 120 "the stand-in never received the recording" uploaded
echo "The newcomer's walk: onboarding, sign-in, templates, recording, upload."
