#!/usr/bin/env bash
# Runs attacks.mjs: each hostile client or computer of the relay's end-to-end
# tests against a fresh relay, as a table. Run by hand on an idle machine:
#   bench/relay/attacks.sh [relay binary]   (default: build/'s, built first)
# CORVANE_BENCH_ATTACK_SECONDS (30) caps each attack; CORVANE_BENCH_ATTACKS
# (comma-separated parts of names) runs only some; CORVANE_BENCH_CEILING_MIB
# (1536) is the memory past which the relay is killed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ $# -ge 1 ]; then
  relay=$(realpath "$1")
else
  if [ ! -f "$root/build/CMakeCache.txt" ]; then
    echo "$root/build is not a configured build tree: configure one first (see README.md)" >&2
    exit 1
  fi
  cmake --build "$root/build" -j2 --target corvane-relay
  relay=$root/build/src/relay/corvane-relay
fi
if [ ! -x "$relay" ]; then
  echo "$relay is not an executable relay" >&2
  exit 1
fi

# The attacks are the tests' own code and use their packages.
"$root/scripts/npm-ci-locked.sh" "$root/tests/relay-e2e"
CORVANE_RELAY=$relay exec node "$here/attacks.mjs"
