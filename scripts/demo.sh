#!/usr/bin/env bash
# Installs what is missing, builds, starts the device simulator and the monitor
# on it. Press Start in the monitor to watch the board move.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh >/dev/null
port=$(mktemp -u /tmp/vesk-sim.XXXXXX)
./build/tools/vesk-sim --link "$port" "$@" >/dev/null &
sim=$!
trap 'kill $sim 2>/dev/null' EXIT
for _ in $(seq 50); do [ -e "$port" ] && break; sleep 0.1; done
echo "Simulated device on $port. Press Start in the monitor."
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running on a virtual one (xvfb-run); nothing will show on screen."
  xvfb-run -a ./build/vesk-monitor --port "$port"
else
  ./build/vesk-monitor --port "$port"
fi
