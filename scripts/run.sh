#!/usr/bin/env bash
# Sets everything up, builds the player and starts it with the given files.
# On a machine without a display it runs under Xvfb and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON >/dev/null
cmake --build build/release -j "$(nproc)" --target velmora
player=build/release/bin/velmora
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display here; starting Velmora under Xvfb, on a virtual screen nobody sees"
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$player" "$@"
fi
exec "$player" "$@"
