# Sourced by the window benchmarks that watch the screen (startup.sh,
# on-screen-punctuality.sh): the set-up they share. Call own_bus "$@" first.

# Runs the calling script again on a session bus of its own, as a desktop has:
# the player's start asks it whether a player is already running, and no
# player outside this run is found.
own_bus() {
  if [ -z "${SCREEN_BENCH_OWN_BUS:-}" ]; then
    exec env SCREEN_BENCH_OWN_BUS=1 dbus-run-session -- "$0" "$@"
  fi
}

# The build folder (argument, default build/release) with the player and the
# probe in it; a scratch folder $work removed at the end with every job left.
use_build() {
  cd "$(dirname "$0")/../.."
  build=$(realpath "${1:-build/release}")
  player=$build/bin/velmora
  probe=$build/bin/screen_probe
  work=$(mktemp -d)
  trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
}

# A virtual screen of 960 × 540, the size of every player's window, so that its
# centre is the window's centre; DISPLAY names it.
own_display() {
  local display=:$(( 90 + RANDOM % 100 ))
  Xvfb "$display" -screen 0 960x540x24 -nolisten tcp >/dev/null 2>&1 &
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
}
