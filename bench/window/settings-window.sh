#!/usr/bin/env bash
# What the settings window costs the player, on one virtual display of its own:
#  1. the main window's frames while the settings window opens with 20 file
#     inserts (20 thumbnails decoding at once) and a 1080p30 video plays in the
#     main window: the longest gap between two frames and the longest frame-loop
#     time, before and after the opening (bench_settings_open);
#     goal: no frame over 50 ms;
#  2. the player's CPU time (user + system, all threads) with nothing playing,
#     first with the settings window closed, then open with the same 20 inserts,
#     each over the same number of seconds, as a share of one core;
#     goal: under 2 % with the window open.
#
# Usage: bench/window/settings-window.sh [build folder]   (default build/release)
# Needs Xvfb, xdotool and gst-launch-1.0 with x264enc.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/window/screen.sh
build=$(realpath "${1:-build/release}")
seconds=${SECONDS_PER_RUN:-20}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

make_clip() {  # path, seconds
  gst-launch-1.0 -q videotestsrc num-buffers=$(( $2 * 30 )) pattern=smpte horizontal-speed=6 \
    ! video/x-raw,format=I420,width=1920,height=1080,framerate=30/1 \
    ! x264enc speed-preset=veryfast bitrate=8000 key-int-max=60 ! h264parse ! mp4mux \
    ! filesink location="$1"
}
make_clip "$work/main.mp4" 15
make_clip "$work/insert.mp4" 4
# Twenty files for the thumbnails: one picture each, decoded once per path.
inserts=()
for i in $(seq -w 1 20); do
  ln "$work/insert.mp4" "$work/insert-$i.mp4"
  inserts+=("$work/insert-$i.mp4")
done

own_display 1920x1080
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1

echo "1. main-window frames while the settings window opens with 20 file inserts (1080p30 playing):"
mkdir -p "$work/data-open"
VELMORA_DATA_DIR=$work/data-open "$build/bin/bench_settings_open" "$work/main.mp4" "${inserts[@]}" 2>/dev/null |
  sed 's/^/   /'
echo "   goal: no frame over 50 ms"

# The same twenty inserts in settings.json, switched off so none falls due.
data=$work/data-idle
mkdir -p "$data"
{
  echo '{"inserts": ['
  for i in "${!inserts[@]}"; do
    [ "$i" -gt 0 ] && echo ','
    printf '{"enabled": false, "time": 0, "builtin": false, "path": "%s"}' "${inserts[$i]}"
  done
  echo ']}'
} >"$data/settings.json"

cpu_over() {  # pid: CPU seconds used over the next $seconds s
  local before after
  before=$(cpu_of "$1")
  sleep "$seconds"
  after=$(cpu_of "$1")
  awk -v a="$after" -v b="$before" 'BEGIN { printf "%.3f", a - b }'
}

VELMORA_DATA_DIR=$data "$build/bin/velmora" >/dev/null 2>&1 &
player=$!
window=""
for _ in $(seq 100); do
  window=$(xdotool search --pid "$player" --name . 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.1
done
sleep 3
closed=$(cpu_over "$player")
xdotool windowfocus --sync "$window" key ctrl+comma
# The window opens and its thumbnails decode: wait for a second under 5 % of a
# core (at most a minute) before measuring.
for _ in $(seq 60); do
  before=$(cpu_of "$player")
  sleep 1
  awk -v a="$(cpu_of "$player")" -v b="$before" 'BEGIN { exit !(a - b < 0.05) }' && break
done
open=$(cpu_over "$player")
kill "$player" 2>/dev/null || true
wait "$player" 2>/dev/null || true

awk -v c="$closed" -v o="$open" -v s="$seconds" 'BEGIN {
  printf "2. idle player, nothing playing (%d s each):\n", s
  printf "   settings window closed             %.2f %% of one core\n", 100 * c / s
  printf "   settings window open, 20 inserts   %.2f %% of one core (goal < 2 %%)\n", 100 * o / s
}'
