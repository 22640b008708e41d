#!/usr/bin/env bash
# Runs the page tests: the window page in Debian's Chromium, driven by
# playwright-core through a stub bridge. Installs the tests' npm packages first
# when node_modules is missing or was installed from another package-lock.json.
set -euo pipefail
cd "$(dirname "$0")"

export CHROMIUM="${CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$CHROMIUM" ]; then
  echo "No Chromium at $CHROMIUM: run scripts/install-deps.sh (Debian package chromium)" >&2
  exit 1
fi
node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "playwright-core needs Node.js 20 or later; found $(node --version)" >&2
  exit 1
fi

# One installer at a time (two build trees may run these tests together).
exec 9>"${TMPDIR:-/tmp}/corvane-page-tests-npm.lock"
flock 9
lock_hash=$(sha256sum package-lock.json | cut -d' ' -f1)
stamp=node_modules/.corvane-lock-sha256
if [ ! -d node_modules ] || [ "$(cat "$stamp" 2>/dev/null)" != "$lock_hash" ]; then
  npm ci --no-audit --no-fund
  echo "$lock_hash" >"$stamp"
fi
exec 9>&-

exec node --test --test-concurrency=1 --test-timeout=300000 ./*.test.mjs
