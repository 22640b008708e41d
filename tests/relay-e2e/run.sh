#!/usr/bin/env bash
# Runs the relay's end-to-end tests with node's test runner. Needs
# CORVANE_RELAY and CORVANE_APP_RELAY (ctest sets both). Installs the tests'
# npm packages first when node_modules is missing or came from another
# package-lock.json.
set -euo pipefail
cd "$(dirname "$0")"

# The relays sharing PostgreSQL need no application.
required=(CORVANE_RELAY)
if [ "$*" != ./cluster.test.mjs ]; then required+=(CORVANE_APP_RELAY); fi
for name in "${required[@]}"; do
  if [ ! -x "${!name:-}" ]; then
    echo "$name must name an executable (got '${!name:-}'): run through ctest or set it" >&2
    exit 1
  fi
done
../../scripts/npm-ci-locked.sh .

# One file at a time: they share the relay's port and the processes are heavy.
# The clusters of relays (cluster*.test.mjs) are ctest entries of their own,
# labelled cluster: left out of the default set.
if [ $# -eq 0 ]; then
  set --
  for file in ./*.test.mjs; do
    case "$file" in ./cluster*.test.mjs) ;; *) set -- "$@" "$file" ;; esac
  done
fi
exec node --test --test-concurrency=1 --test-timeout=180000 "$@"
