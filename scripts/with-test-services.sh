#!/usr/bin/env bash
# Runs a command with the services the tests share: a private runtime folder
# and an unlocked Secret Service (gnome-keyring) on the session bus that
# dbus-run-session made. Tests that need a sound server start their own.
set -euo pipefail
work=$(mktemp -d /tmp/orvanta-services.XXXXXX)
export XDG_RUNTIME_DIR="$work/run"
export ORVANTA_TEST_KEYRING_DATA="$work/data"
mkdir -p "$XDG_RUNTIME_DIR" "$ORVANTA_TEST_KEYRING_DATA"
chmod 700 "$XDG_RUNTIME_DIR"
export ORVANTA_TEST_KEYRING_PASSWORD="orvanta-test"
keyring_pid=""
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v gnome-keyring-daemon >/dev/null; then
  out=$(printf '%s' "$ORVANTA_TEST_KEYRING_PASSWORD" |
        XDG_DATA_HOME="$ORVANTA_TEST_KEYRING_DATA" gnome-keyring-daemon --unlock --components=secrets --daemonize)
  eval "$out"
  # Our own daemon: the one started with this run's runtime folder (other
  # test runs of the same user may have theirs).
  for pid in $(pgrep -u "$(id -u)" gnome-keyring-d || true); do
    if tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR"; then
      keyring_pid=$pid
    fi
  done
  export ORVANTA_TEST_SECRET_SERVICE=1
fi
cleanup() {
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$@"
