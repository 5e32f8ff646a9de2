#!/usr/bin/env bash
# Every C++ file of the project follows .clang-format.
set -euo pipefail
cd "$1"
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' '*.hpp' '*.mm' | grep -v '^build/')
clang-format --dry-run -Werror "${files[@]}"
echo "formatted: ${#files[@]} files"
