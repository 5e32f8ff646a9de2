#!/usr/bin/env bash
# Fails when the widget program needs, at start, a library that it opens on
# first use instead: libcurl, libsecret, libpulse or Qt Multimedia; and when a
# widget started on a fresh profile has loaded one of them, or Qt's image
# plugins (which Qt loads all at once to guess what a picture file is), by
# the time it answers its first control call.
#   start_libraries_test.sh <widget> <widget linked with --no-as-needed> <clip-player module> <client>
# The module needs Qt Multimedia: it shows that the check sees such a library.
set -euo pipefail
on_first_use='^lib(curl|secret-1|pulse|Qt6Multimedia)\.'

. "$(dirname "$0")/../../../support/needed_libraries.sh"

check_needed "$on_first_use" "needs at start" "$1" "$2"
check_sees "$on_first_use" "$3" "plays through Qt Multimedia"

# The running widget.
profile=$(mktemp -d)
widget_pid=""
cleanup() {
  if [ -n "$widget_pid" ]; then
    kill "$widget_pid" 2>/dev/null || true
    wait "$widget_pid" 2>/dev/null || true
  fi
  rm -rf "$profile"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen LOCALAPPDATA="$profile" XDG_RUNTIME_DIR="$profile"
export ORVANTA_REC_LOCK_NAME="$profile/lock" ORVANTA_REC_CONTROL_NAME="$profile/control"
"$1" 2>"$profile/widget.err" &
widget_pid=$!
answered=no
for _ in $(seq 1 600); do
  if "$4" status >/dev/null 2>&1; then
    answered=yes
    break
  fi
  kill -0 "$widget_pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$answered" = no ]; then
  echo "the widget did not answer:"
  cat "$profile/widget.err"
  exit 1
fi
loaded=$(grep -oE '/[^ ]+\.so[^ ]*' "/proc/$widget_pid/maps" | sort -u)
if found=$(grep -E "/lib(curl|secret-1|pulse|Qt6Multimedia)\.|/imageformats/" <<<"$loaded"); then
  echo "the started widget has loaded:"
  echo "$found"
  status=1
else
  echo "the started widget has loaded $(wc -l <<<"$loaded") libraries, none opened on first use"
fi
exit $status
