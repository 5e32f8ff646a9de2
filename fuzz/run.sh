#!/usr/bin/env bash
# Configures build/fuzz with clang, builds every fuzz target and runs each one
# for a bounded time. Fails when a target finds a crash, a leak or undefined
# behaviour; the input that caused it is kept in build/fuzz/findings/<name>/.
#   fuzz/run.sh [source folder] [seconds per target]
set -euo pipefail
src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
seconds=${2:-25}
build="$src/build/fuzz"
command -v clang++ >/dev/null || { echo "clang++ is missing (scripts/install-deps.sh)"; exit 1; }

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DORVANTA_FUZZ=ON -DORVANTA_TESTS=OFF -DORVANTA_BENCH=OFF -DORVANTA_SANITIZE=OFF >/dev/null
cmake --build "$build" --target fuzz_targets -- -j2

status=0
for target in "$build"/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  corpus="$build/corpus/$name"
  findings="$build/findings/$name/"
  mkdir -p "$corpus" "$findings"
  dirs=("$corpus")
  [ -d "$src/fuzz/corpus/$name" ] && dirs+=("$src/fuzz/corpus/$name")
  log="$build/$name.log"
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$findings" -print_final_stats=1 "${dirs[@]}" >"$log" 2>&1; then
    runs=$(grep -o 'number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    echo "$name: no finding in ${seconds} s, $runs inputs"
  else
    echo "$name: FINDING (inputs in $findings)"
    tail -n 60 "$log"
    status=1
  fi
done
exit $status
