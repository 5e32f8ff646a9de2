#!/usr/bin/env bash
# The Windows programs of the `windows` preset (build/windows/bin), built with
# MinGW-w64 against the dependency cache of scripts/windows-deps.sh when this
# machine has it, or its tarball in ../shared/windows-deps/. Without it the
# stage says SKIPPED and builds nothing: the cache takes over an hour to make,
# so it is made by hand once (scripts/windows-deps.sh), never on the way.
# The Wine road test of the dev suite (e2e_windows_road_test) runs what is
# built here, and says SKIP when nothing is.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! scripts/windows-deps.sh --ready >/dev/null; then
  echo "SKIPPED: the Windows stage: no dependency cache for this recipe" \
    "(make it with scripts/windows-deps.sh, or put its --pack tarball in ../shared/windows-deps/)"
  exit 0
fi
scripts/install-deps.sh
ORVANTA_WINDOWS_PREFIX=$(scripts/windows-deps.sh --prefix)
export ORVANTA_WINDOWS_PREFIX
cmake --preset windows
cmake --build --preset windows
echo "Windows programs: $(pwd)/build/windows/bin"
