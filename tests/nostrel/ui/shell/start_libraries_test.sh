#!/usr/bin/env bash
# Fails when the widget program needs, at start, a library that it opens on
# first use instead: libcurl, libsecret, libpulse or Qt Multimedia.
#   start_libraries_test.sh <widget> <widget linked with --no-as-needed> <clip-player module>
# The module needs Qt Multimedia: it shows that the check sees such a library.
set -euo pipefail
on_first_use='^lib(curl|secret-1|pulse|Qt6Multimedia)\.'

needed() {
  [ -f "$1" ] || { echo "missing: $1 (build it first)"; exit 1; }
  readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
}

status=0
for program in "$1" "$2"; do
  libraries=$(needed "$program")
  if [ -z "$libraries" ]; then
    echo "$program: readelf lists no needed library"
    status=1
  elif found=$(grep -E "$on_first_use" <<<"$libraries"); then
    echo "$program needs at start:"
    echo "$found"
    status=1
  else
    echo "$program: $(tr '\n' ' ' <<<"$libraries")"
  fi
done

if ! needed "$3" | grep -qE "$on_first_use"; then
  echo "$3 plays through Qt Multimedia, yet the check finds no such library in it"
  status=1
fi
exit $status
