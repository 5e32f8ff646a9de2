#!/usr/bin/env bash
# Fails when a client program needs Qt, OpenSSL (libssl, libcrypto) or libcurl.
#   libraries_test.sh <orvanta-rec> <orvanta-rec linked with --no-as-needed> <a program that uses Qt>
# The third program shows that the check sees such a library when it is there.
set -euo pipefail
forbidden='^lib(Qt[0-9]|ssl|crypto|curl)'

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
  elif found=$(grep -E "$forbidden" <<<"$libraries"); then
    echo "$program needs:"
    echo "$found"
    status=1
  else
    echo "$program: $(tr '\n' ' ' <<<"$libraries")"
  fi
done

if ! needed "$3" | grep -qE "$forbidden"; then
  echo "$3 uses Qt, yet the check finds no such library in it"
  status=1
fi
exit $status
