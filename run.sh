#!/usr/bin/env bash
# Builds Corvane and starts the whole system on this machine: the relay
# (corvane-relay) on loopback, then the app (corvane-app), which is built to use
# it. Register from the app's window ("Get started"); this script then prints
# the MCP endpoint to give to an assistant. Ctrl-C stops both.
#
# Without DISPLAY or WAYLAND_DISPLAY the app runs on a virtual display (Xvfb)
# with a tray host (trayer).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_BASEDIR="$PWD"
cmake -S . -B build -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
cmake --build build -j "$(nproc)" --target corvane-relay corvane-app

relay_url=http://localhost:8787
children=()
runtime_dir=""
stop_all() {
  # The newest first (the app before its display, the relay last), each awaited.
  for ((i = ${#children[@]} - 1; i >= 0; i--)); do
    kill "${children[i]}" 2>/dev/null || true
    wait "${children[i]}" 2>/dev/null || true
  done
  [ -n "$runtime_dir" ] && rm -rf "$runtime_dir"
}
trap stop_all EXIT
trap 'exit 0' INT TERM

relay_up() { curl -fsS -m 2 "$relay_url/healthz" >/dev/null 2>&1; }

# The relay: its own unless one already answers on the port.
if relay_up; then
  echo "run.sh: a relay already answers at $relay_url; using it." >&2
else
  ./build/src/relay/corvane-relay --listen 127.0.0.1:8787 --public-url "$relay_url" &
  children+=($!)
  for _ in $(seq 100); do relay_up && break; sleep 0.1; done
  relay_up || { echo "run.sh: the relay did not start" >&2; exit 1; }
fi

# A virtual display of our own when there is none (neither X11 nor Wayland):
# Xvfb picks a free display number and writes it to the pipe once it accepts
# connections.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec 3< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
  children+=($!)
  read -r -t 30 number <&3 || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
  runtime_dir=$(mktemp -d)
  export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$runtime_dir}"
  trayer --edge top --align right --widthtype request --height 32 --SetDockType false \
    --SetPartialStrut false --expand false >/dev/null 2>&1 &
  children+=($!)
  echo "run.sh: no DISPLAY; Corvane runs on the virtual display $DISPLAY (Xvfb) with a tray host (trayer)." >&2
  echo "run.sh: see it with e.g. 'DISPLAY=$DISPLAY import -window root shot.png'." >&2
fi

./build/src/app/corvane-app &
app_pid=$!
children+=("$app_pid")
echo "run.sh: the relay runs at $relay_url (help: $relay_url/); Ctrl-C stops the app and the relay." >&2

# Once the computer is registered, say where an assistant reaches it.
config="$HOME/.corvane/app-config.json"
shown=""
while kill -0 "$app_pid" 2>/dev/null; do
  user=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("username",""))' "$config" 2>/dev/null || true)
  if [ -n "$user" ] && [ "$user" != "$shown" ]; then
    echo "run.sh: MCP endpoint for your assistant: $relay_url/u/$user/mcp" >&2
    echo "run.sh:   e.g. claude mcp add --transport http corvane $relay_url/u/$user/mcp" >&2
    shown=$user
  fi
  sleep 1
done
wait "$app_pid"
