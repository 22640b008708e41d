#!/usr/bin/env bash
# Memory of the desktop application: idle with the window hidden, and after
# one show and hide, summed over all of its processes (Private_Dirty + Swap,
# PSS, RSS from /proc/PID/smaps_rollup). Builds memory_bench, then runs it
# once with the application's own settings and once per extra set of web
# engine switches given as arguments, e.g.
#   bench/memory/measure.sh "" "--single-process" "--js-flags=--max-old-space-size=16"
# With --as-user NAME first (as root), the application and its display run as
# that existing account, where the web engine keeps its sandbox:
#   bench/memory/measure.sh --as-user someone "" "--renderer-process-limit=1"
# Run by hand on an otherwise idle machine.
set -euo pipefail
as_user=()
if [ "${1:-}" = --as-user ]; then
  as_user=(--as-user "${2:?--as-user wants an account name}")
  shift 2
fi
cd "$(dirname "$0")/../.."
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_BASEDIR="$PWD"
cmake -S . -B build -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
cmake --build build -j 2 --target memory_bench >/dev/null

bench=build/bench/memory/memory_bench
if [ $# -eq 0 ]; then set -- ""; fi
own="the application's own settings"
for flags in "$@"; do
  echo "== ${flags:-$own}"
  CORVANE_BENCH_ENGINE_FLAGS="$flags" "$bench" "${as_user[@]}" || echo "(run failed)"
done
