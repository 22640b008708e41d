#!/usr/bin/env bash
# Builds Corvane and starts it on the user's display. Where there is none
# (no DISPLAY), it starts a virtual display (Xvfb) with a tray host (trayer)
# and runs the application there.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_BASEDIR="$PWD"
cmake -S . -B build -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target corvane-app

if [ -n "${DISPLAY:-}" ]; then
  exec ./build/src/app/corvane-app
fi

# A virtual display of our own: Xvfb picks a free display number and writes it
# to the pipe once it accepts connections.
exec 3< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r -t 30 number <&3 || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
runtime_dir=$(mktemp -d)
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$runtime_dir}"

trayer --edge top --align right --widthtype request --height 32 --SetDockType false \
  --SetPartialStrut false --expand false >/dev/null 2>&1 &
trayer_pid=$!
end_display() {
  kill "$trayer_pid" "$xvfb_pid" 2>/dev/null || true
  rm -rf "$runtime_dir"
}
trap end_display EXIT
trap 'exit 0' INT TERM

echo "run.sh: no DISPLAY; Corvane runs on the virtual display $DISPLAY (Xvfb) with a tray host (trayer)." >&2
echo "run.sh: see it with e.g. 'DISPLAY=$DISPLAY import -window root shot.png'; Ctrl-C ends it." >&2
./build/src/app/corvane-app &
app_pid=$!
wait "$app_pid"
