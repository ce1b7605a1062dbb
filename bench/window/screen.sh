# Sourced by the window benchmarks: the set-up they share. Call own_bus "$@" first.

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

# A virtual screen of its own (default 960 × 540, the size of every player's
# window, so that its centre is the window's centre); DISPLAY names it and
# xvfb_pid is its server. The server picks a free number and tells it on fd 3,
# so benchmarks running side by side never share a screen. Needs $work.
own_display() {
  local size=${1:-960x540} number
  mkfifo "$work/display-number"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 3>"$work/display-number" &
  xvfb_pid=$!
  read -r -t 10 number <"$work/display-number"
  export DISPLAY=:$number
}
