#!/usr/bin/env bash
# The icons in icons/ are exactly what scripts/make-icons.py draws: regenerates
# them twice into a scratch folder and compares every file byte for byte.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

python3 "$root/scripts/make-icons.py" "$scratch/first"
python3 "$root/scripts/make-icons.py" "$scratch/second"
diff -r "$scratch/first" "$scratch/second"
diff -r "$scratch/first" "$root/icons"
echo "icons/ matches scripts/make-icons.py ($(ls "$scratch/first" | wc -l) files)"
