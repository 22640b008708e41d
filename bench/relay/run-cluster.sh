#!/usr/bin/env bash
# Builds the relay and the benchmark's copy of the application and runs
# cluster.mjs: the extra hop between instances, then an instance killed under
# load. Needs nats-server, haproxy, PostgreSQL 15's server binaries, Xvfb,
# trayer and xdotool. Run by hand on an idle machine:
#   bench/relay/run-cluster.sh [build dir]        (default: build)
# CORVANE_BENCH_SECONDS (10), CORVANE_BENCH_WARMUP_SECONDS (2),
# CORVANE_BENCH_CLIENTS (1,20), CORVANE_BENCH_ERAS (legacy,modern),
# CORVANE_BENCH_PARTS (hop,kill), CORVANE_BENCH_KILL_RUN_SECONDS (10),
# CORVANE_BENCH_KILL_AFTER_SECONDS (3) and CORVANE_BENCH_KILL_CALLERS (20)
# change the run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "$build is not a configured build tree: configure one first (see README.md)" >&2
  exit 1
fi
cmake --build "$build" -j2 --target corvane-relay corvane-app-relay-bench

# cluster.mjs uses node's own modules only: no npm packages to install.
cd "$here"
export CORVANE_RELAY="$build/src/relay/corvane-relay"
export CORVANE_APP_RELAY_BENCH="$build/bench/relay/corvane-app-relay-bench"
exec node cluster.mjs
