#!/usr/bin/env bash
# npm-ci-locked.sh <dir>: installs the pinned npm packages of <dir> (its
# package-lock.json) when node_modules is missing or came from another lock
# file. One installer at a time per folder: two build trees may run the same
# tests together. Needs Node.js 20 or later.
set -euo pipefail
dir=$(cd "$1" && pwd)

node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "$dir needs Node.js 20 or later; found $(node --version)" >&2
  exit 1
fi

cd "$dir"
exec 9>"${TMPDIR:-/tmp}/corvane-npm-$(printf '%s' "$dir" | sha256sum | cut -c1-16).lock"
flock 9
lock_hash=$(sha256sum package-lock.json | cut -d' ' -f1)
stamp=node_modules/.corvane-lock-sha256
if [ ! -d node_modules ] || [ "$(cat "$stamp" 2>/dev/null)" != "$lock_hash" ]; then
  npm ci --no-audit --no-fund
  echo "$lock_hash" >"$stamp"
fi
