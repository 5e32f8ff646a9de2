#!/usr/bin/env bash
# Syntax-checks every Windows-only source file with the MinGW-w64 cross compiler.
set -euo pipefail
src="$1"
cxx=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++)
mapfile -t files < <(cd "$src" && git ls-files -co --exclude-standard -- '*_win.cpp' 2>/dev/null || find . -name '*_win.cpp')
if [ ${#files[@]} -eq 0 ]; then echo "no Windows files"; exit 0; fi
# Header-only libraries the Windows files may include (nlohmann-json), without
# the rest of the host's /usr/include.
extra=$(mktemp -d)
trap 'rm -rf "$extra"' EXIT
if [ -d /usr/include/nlohmann ]; then ln -s /usr/include/nlohmann "$extra/nlohmann"; fi
status=0
for f in "${files[@]}"; do
  if ! "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -DUNICODE -D_UNICODE -I"$src" -I"$src/windows-stubs" -I"$extra" "$src/$f"; then
    status=1
  fi
done
echo "checked ${#files[@]} Windows files"
exit $status
