#!/usr/bin/env bash
# 2000 "status" round trips through orvanta-rec (its request code in process,
# and the program itself) against as many bare local-socket echo round trips,
# each against a server process of its own; median and 99th percentile.
#   bench/control/run.sh [build folder, default build/demo] [count]
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../../build/demo}" && pwd)
count=${2:-2000}
exec "$build/bin/control_bench" measure "$build/bin/orvanta-rec" "$count"
