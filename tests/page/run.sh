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
../../scripts/npm-ci-locked.sh .

exec node --test --test-concurrency=1 --test-timeout=300000 ./*.test.mjs
