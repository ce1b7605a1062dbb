#!/usr/bin/env bash
# What an open settings window costs a playing video: the player's CPU time
# (user + system, all threads) per second of playback, with the settings
# window closed, then open (two file inserts with thumbnails, nothing else
# touched), then closed again, in one player, on one virtual display of its
# own, playing one 1080p30 clip in its 960 × 540 window. The open figure is
# compared with the mean of the two closed ones, which take in any drift.
# Goal: open within 10 % of closed.
#
# Usage: bench/window/settings-playback-cpu.sh [build folder]   (default build/release)
# Needs Xvfb, xdotool, ImageMagick's import and gst-launch-1.0 with x264enc.
set -euo pipefail
source "$(dirname "$0")/screen.sh"
own_bus "$@"
use_build "$@"
seconds=${SECONDS_PER_RUN:-15}
settle=${SETTLE_SECONDS:-3}

# A scrolling test picture, so every frame differs as in real video, long
# enough for the three runs and their settling.
clip=$work/clip-1080p30.mp4
gst-launch-1.0 -q videotestsrc num-buffers=$(((3 * (seconds + settle) + 15) * 30)) pattern=smpte \
  horizontal-speed=6 ! video/x-raw,format=I420,width=1920,height=1080,framerate=30/1 \
  ! x264enc speed-preset=ultrafast bitrate=8000 key-int-max=60 ! h264parse ! mp4mux \
  ! filesink location="$clip"
gst-launch-1.0 -q videotestsrc num-buffers=30 pattern=ball \
  ! video/x-raw,format=I420,width=640,height=360,framerate=30/1 \
  ! x264enc ! h264parse ! mp4mux ! filesink location="$work/insert.mp4"

own_display 1280x800
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
data=$work/data
mkdir -p "$data"
# Switched off, so that none falls due during the run.
printf '{"inserts": [%s, %s]}\n' \
  "{\"enabled\": false, \"time\": 0, \"builtin\": false, \"path\": \"$work/insert.mp4\"}" \
  '{"enabled": false, "time": 60, "builtin": true}' >"$data/settings.json"

cpu_over() {  # pid: CPU seconds used over the next $seconds s, after $settle s
  local before
  sleep "$settle"
  before=$(cpu_of "$1")
  sleep "$seconds"
  awk -v a="$(cpu_of "$1")" -v b="$before" 'BEGIN { printf "%.3f", a - b }'
}

VELMORA_DATA_DIR=$data "$player" "$clip" >/dev/null 2>&1 &
pid=$!
main=$(find_window --pid "$pid" --name "^$(basename "$clip")\$")
[ -n "$main" ] || { echo "no player window" >&2; exit 1; }
# The file opens paused; a press while it still opens is not kept.
for _ in $(seq 20); do
  xdotool windowfocus --sync "$main" key space
  sleep 0.3
  picture_moves "$main" && break
done
picture_moves "$main" || { echo "the video did not start playing" >&2; exit 1; }
size=$(xdotool getwindowgeometry "$main" | awk '/Geometry:/ { print $2 }')

closed=$(cpu_over "$pid")
xdotool windowfocus --sync "$main" key ctrl+comma
settings=$(find_window --pid "$pid" --name '^Налаштування$')
[ -n "$settings" ] || { echo "no settings window" >&2; exit 1; }
# The pointer rests over the main window, as while watching.
xdotool mousemove --window "$main" 20 20
open=$(cpu_over "$pid")
xdotool windowfocus --sync "$settings" key Escape
closed_again=$(cpu_over "$pid")
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true

awk -v c="$closed" -v o="$open" -v c2="$closed_again" -v s="$seconds" -v w="$size" 'BEGIN {
  printf "1080p30 playing in a %s window, CPU seconds per second of video (%d s each):\n", w, s
  printf "  settings window closed          %.3f\n", c / s
  printf "  settings window open            %.3f\n", o / s
  printf "  settings window closed again    %.3f\n", c2 / s
  printf "open against closed: %+.1f %% (goal within 10 %%)\n", 100 * (o / ((c + c2) / 2) - 1)
}'
