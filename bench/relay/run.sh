#!/usr/bin/env bash
# Builds the relay and the benchmark's copy of the application, installs the
# benchmark's npm packages, and runs bench.mjs. Run by hand on an idle machine:
#   bench/relay/run.sh [build dir]        (default: build)
# CORVANE_BENCH_SECONDS (10), CORVANE_BENCH_WARMUP_SECONDS (2),
# CORVANE_BENCH_CLIENTS (1,20) and CORVANE_BENCH_ERA (legacy, or modern: the
# keep-alive client without initialize or session) change the run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "$build is not a configured build tree: configure one first (see README.md)" >&2
  exit 1
fi
cmake --build "$build" -j2 --target corvane-relay corvane-app-relay-bench

cd "$here"
"$root/scripts/npm-ci-locked.sh" .

export CORVANE_RELAY="$build/src/relay/corvane-relay"
export CORVANE_APP_RELAY_BENCH="$build/bench/relay/corvane-app-relay-bench"
exec node bench.mjs
