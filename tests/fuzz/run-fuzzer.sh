#!/usr/bin/env bash
# run-fuzzer.sh FUZZER RUNS SCRATCH_CORPUS SEED_DIR... : a fixed number of
# libFuzzer runs from the seeds (same seed, same inputs), with large inputs
# allowed so that nesting past the readers' depth limit is reached.
set -euo pipefail
fuzzer=$1 runs=$2 scratch=$3
shift 3
rm -rf "$scratch"
mkdir -p "$scratch"
exec "$fuzzer" -runs="$runs" -seed=1 -max_len=262144 -timeout=30 -rss_limit_mb=4096 \
  -artifact_prefix="$scratch/" "$scratch" "$@"
