#!/usr/bin/env bash
# Runs the relay's end-to-end tests with node's test runner. Needs
# CORVANE_RELAY and CORVANE_APP_RELAY (ctest sets both). Installs the tests'
# npm packages first when node_modules is missing or came from another
# package-lock.json.
set -euo pipefail
cd "$(dirname "$0")"

for name in CORVANE_RELAY CORVANE_APP_RELAY; do
  if [ ! -x "${!name:-}" ]; then
    echo "$name must name an executable (got '${!name:-}'): run through ctest or set it" >&2
    exit 1
  fi
done
node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "The MCP SDK needs Node.js 20 or later; found $(node --version)" >&2
  exit 1
fi

# One installer at a time (two build trees may run these tests together).
exec 9>"${TMPDIR:-/tmp}/corvane-relay-e2e-npm.lock"
flock 9
lock_hash=$(sha256sum package-lock.json | cut -d' ' -f1)
stamp=node_modules/.corvane-lock-sha256
if [ ! -d node_modules ] || [ "$(cat "$stamp" 2>/dev/null)" != "$lock_hash" ]; then
  npm ci --no-audit --no-fund
  echo "$lock_hash" >"$stamp"
fi
exec 9>&-

# One file at a time: they share the relay's port and the processes are heavy.
if [ $# -eq 0 ]; then set -- ./*.test.mjs; fi
exec node --test --test-concurrency=1 --test-timeout=180000 "$@"
