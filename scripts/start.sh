#!/usr/bin/env bash
# Starts the built widget for a demo on this machine, with whatever it needs
# that the machine lacks:
#   - a session bus and an unlocked Secret Service (the refresh token lives
#     there and nowhere else),
#   - a PulseAudio server with virtual devices (speakers, a microphone fed by
#     the sink "micfeed"),
#   - somewhere to show the windows: without a display, Qt's VNC platform on
#     127.0.0.1:${ORVANTA_DEMO_VNC_PORT:-5900},
#   - a browser for the sign-in: without $BROWSER, scripts/demo-browser.sh,
#     which signs the demo employee in on the stand-in's form,
#   - the stand-in server on 127.0.0.1:47801 unless one answers there.
# Services found running are used as they are. Everything started here stops
# when the widget ends.
#
#   scripts/start.sh BIN_DIR       (BIN_DIR: the built programs, e.g. build/demo/bin)
#
# A folder of Windows programs (build/windows/bin) runs under Wine, in the
# prefix WINEPREFIX names (default: a private one in the state folder); the
# stand-in server is then a Linux build's, named by ORVANTA_DEVSERVER.
#
# ORVANTA_DEMO_STATE names the folder for the private services' files and the
# stand-in's data (default: ~/.local/state/orvanta-demo).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "${1:?usage: scripts/start.sh BIN_DIR}" && pwd)"
state="${ORVANTA_DEMO_STATE:-${XDG_STATE_HOME:-$HOME/.local/state}/orvanta-demo}"
mkdir -p "$state"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# A private runtime folder when the system gave none.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -w "${XDG_RUNTIME_DIR}" ]; then
  export XDG_RUNTIME_DIR="$state/run"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
fi

# The session bus.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  bus_out=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 \
    --address="unix:path=$XDG_RUNTIME_DIR/bus")
  export DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$bus_out")"
  pids+=("$(sed -n 2p <<<"$bus_out")")
  echo "Session bus: $DBUS_SESSION_BUS_ADDRESS"
fi

# The Secret Service.
has_secrets() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'
}
if ! has_secrets; then
  keyring="$state/keyring"
  mkdir -p "$keyring"
  out=$(printf '%s' "${ORVANTA_DEMO_KEYRING_PASSWORD:-orvanta-demo}" |
    XDG_DATA_HOME="$keyring" gnome-keyring-daemon --unlock --components=secrets --daemonize)
  eval "$out"
  [ -n "${GNOME_KEYRING_PID:-}" ] && pids+=("$GNOME_KEYRING_PID")
  echo "Secret Service: a private keyring in $keyring"
fi

# The sound server with virtual devices.
if ! pactl info >/dev/null 2>&1; then
  pulse="$state/pulse"
  mkdir -p "$pulse/home"
  cat >"$pulse/daemon.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$pulse/native
load-module module-null-sink sink_name=speakers rate=48000 channels=2 sink_properties=device.description=Динамики
load-module module-null-sink sink_name=micfeed rate=44100 channels=1 sink_properties=device.description=Подача
load-module module-remap-source source_name=mic master=micfeed.monitor channels=1 source_properties=device.description=Микрофон
set-default-sink speakers
set-default-source mic
PA
  rm -f "$pulse/native"
  HOME="$pulse/home" XDG_CONFIG_HOME="$pulse/home/.config" PULSE_RUNTIME_PATH="$pulse/run" \
    PULSE_STATE_PATH="$pulse/home/state" DBUS_SESSION_BUS_ADDRESS= \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=no --use-pid-file=no \
    --realtime=no --high-priority=no --disable-shm=yes --log-target=stderr \
    -F "$pulse/daemon.pa" >"$pulse/daemon.log" 2>&1 &
  pids+=($!)
  export PULSE_SERVER="unix:$pulse/native"
  for _ in $(seq 1 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null || { cat "$pulse/daemon.log" >&2; exit 1; }
  echo "PulseAudio: virtual devices at $PULSE_SERVER (play into the sink \"micfeed\" to speak)"
fi

# Where the windows show. Wine shows them on an X display only.
if [ -f "$bin/orvanta-rec-widget.exe" ] && [ -z "${DISPLAY:-}" ]; then
  echo "The Windows widget needs an X display: e.g. Xvfb :99 & export DISPLAY=:99" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  port="${ORVANTA_DEMO_VNC_PORT:-5900}"
  export QT_QPA_PLATFORM="vnc:size=1280x800:addr=127.0.0.1:port=$port"
  echo "No display: the windows show over VNC at 127.0.0.1:$port"
fi

# The browser for the sign-in.
if [ -z "${BROWSER:-}" ]; then
  export BROWSER="$root/scripts/demo-browser.sh"
  echo "Sign-in: the demo browser signs in ${ORVANTA_DEMO_EMPLOYEE:-ivanova}"
fi

# The stand-in server.
if ! (exec 3<>/dev/tcp/127.0.0.1/47801) 2>/dev/null; then
  data="${ORVANTA_DEMO_DATA:-$state/devserver}"
  mkdir -p "$data"
  # ORVANTA_DEMO_DEVSERVER_ARGS: more options, e.g. "--test" for its request log.
  # shellcheck disable=SC2086
  "${ORVANTA_DEVSERVER:-$bin/orvanta-devserver}" --data "$data" ${ORVANTA_DEMO_DEVSERVER_ARGS:-} >"$data/devserver.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    grep -q '^ready' "$data/devserver.log" 2>/dev/null && break
    kill -0 "${pids[-1]}" 2>/dev/null || { cat "$data/devserver.log" >&2; exit 1; }
    sleep 0.1
  done
  echo "Stand-in server: http://127.0.0.1:47801 (data in $data; demo employees in devserver/demo.json)"
fi

widget=("$bin/orvanta-rec-widget")
client="$bin/orvanta-rec"
if [ -f "$bin/orvanta-rec-widget.exe" ]; then
  wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
  export WINEPREFIX="${WINEPREFIX:-$state/wine}" WINEDEBUG="${WINEDEBUG:--all}"
  # No Mono or Gecko installer prompts in a fresh prefix.
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
  widget=("$wine" "$bin/orvanta-rec-widget.exe")
  client="$wine $bin/orvanta-rec.exe"
  echo "Windows programs under Wine, prefix $WINEPREFIX"
fi

echo "Drive the widget from another terminal:"
echo "  export XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'${PULSE_SERVER:+ PULSE_SERVER='$PULSE_SERVER'}${WINEPREFIX:+ WINEPREFIX='$WINEPREFIX'}"
echo "  $client status"
echo "  $client record start"
# In the background, so that a stop signal ends the services with it.
"${widget[@]}" &
pids+=($!)
wait "${pids[-1]}"
