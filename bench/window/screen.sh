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
  # -noreset: a reset as the last client leaves drops whoever connects meanwhile.
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset >/dev/null 2>&1 3>"$work/display-number" &
  xvfb_pid=$!
  read -r -t 10 number <"$work/display-number"
  export DISPLAY=:$number
}

# CPU seconds (user + system) a process has used so far.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$1/stat"; }

# The first window that `xdotool search` finds with the given arguments, waited
# for up to 10 s.
find_window() {
  local window=""
  for _ in $(seq 200); do
    window=$(xdotool search "$@" 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.05
  done
  echo "$window"
}

# True when a strip across the middle of the window changes twice in a row,
# 0.3 s apart (a playing clip that moves; the first picture replacing the
# empty window changes it only once).
picture_moves() {
  local a b c
  strip() { import -window "$1" -crop 400x1+280+270 rgb:- 2>/dev/null | md5sum; }
  a=$(strip "$1"); sleep 0.3
  b=$(strip "$1"); sleep 0.3
  c=$(strip "$1")
  [ "$a" != "$b" ] && [ "$b" != "$c" ]
}
