#!/usr/bin/env bash
# Installs every system package Corvane needs to build, run and test.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev clang-format
  # core libraries (libboost1.81-dev, never the default libboost-dev: they conflict)
  libboost1.81-dev nlohmann-json3-dev libssl-dev libdeflate-dev libpng-dev
  # the relay service keeps its accounts in SQLite, or in PostgreSQL for a
  # cluster of relays (libpq to talk to it; the server for the tests' private
  # clusters, started by the tests themselves); a cluster routes calls over
  # NATS (the C client; the server for the tests) and the tests balance it
  # with HAProxy
  libsqlite3-dev libpq-dev postgresql-15 libnats-dev nats-server haproxy
  # run.sh waits for the relay with curl
  curl
  # X11 platform layer
  libx11-dev libxext-dev libxrandr-dev libxtst-dev
  # Wayland platform layers: GNOME (mutter's D-Bus APIs through GDBus, frames
  # over PipeWire) and wlroots compositors (Wayland protocols, keymaps)
  libglib2.0-dev libpipewire-0.3-dev libwayland-dev wayland-protocols libxkbcommon-dev
  # the shell on a Wayland session
  qt6-wayland
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev openssl ca-certificates
  xvfb xauth x11-utils
  # headless Wayland sessions for the platform tests: GNOME's compositor with
  # PipeWire, and sway (a wlroots compositor)
  mutter pipewire wireplumber sway dbus
  # the desktop shell (Qt 6 with its web engine) and its tests on a virtual
  # display: a tray host, synthetic clicks and screenshots, a private D-Bus
  # session bus for the tray icon as a StatusNotifierItem
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev
  xdotool trayer imagemagick dbus-daemon
  # page tests and icons (tests/page, scripts/make-icons.py)
  chromium python3
  # the window page shows emoji (the link symbol, the warning sign)
  fonts-noto-color-emoji
)
# Node.js and npm for the page tests, from Debian only where the machine has none:
# a Node.js from elsewhere bundles its own npm and conflicts with Debian's npm package.
if ! command -v node >/dev/null 2>&1; then packages+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them as root: apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq </dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
