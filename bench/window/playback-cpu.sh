#!/usr/bin/env bash
# CPU and memory cost of playing a 1080p30 video in the player's window, side by
# side in one run with two reference players on the same virtual display, every
# window 960 × 540 (under software GL the cost grows with the pixels drawn):
#   gst-play-1.0 --videosink=glimagesink, and mpv.
# Each plays the same clip. The CPU figure is the whole process's CPU time (user
# + system, all threads) per second of video over 20 s of playback, after 3 s of
# start-up; the memory figure is the process's peak resident set (VmHWM) over
# its whole life. The player plays it four times: with its statistics log off,
# on (VELMORA_STATS=1), on, off; the order off, on, on, off puts the first
# run's extra cost and any drift on both sides alike. Then the player's idle
# window (nothing open) is measured the same way: CPU as a share of one core,
# and its resident set at the end.
# Goals: playback CPU <= 1.0 × mpv (statistics off, both runs), peak RSS while
# playing <= mpv's; with statistics on within 2 % of without; idle under 1 %
# of a core and under 80 MB resident.
#
# Every run is a function `run_<name>` listed in `runs` below: it starts one
# program through `measure` and hands the figures to `record`. To add a run,
# write its function and add its name to the list.
#
# Usage: bench/window/playback-cpu.sh [path/to/velmora]   (default build/release/bin/velmora)
# Needs Xvfb, xdotool, ImageMagick's import, gst-launch-1.0 with x264enc,
# gst-play-1.0, glimagesink, mpv.
set -euo pipefail
cd "$(dirname "$0")/../.."
player=$(realpath "${1:-build/release/bin/velmora}")
seconds=${SECONDS_PER_RUN:-20}
settle=${SETTLE_SECONDS:-3}
width=960 height=540
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

clip=$work/clip-1080p30.mp4
# A scrolling test picture, so every frame differs as in real video.
gst-launch-1.0 -q videotestsrc num-buffers=$(( (seconds + 15) * 30 )) pattern=smpte horizontal-speed=6 \
  ! video/x-raw,format=I420,width=1920,height=1080,framerate=30/1 \
  ! x264enc speed-preset=veryfast bitrate=8000 key-int-max=60 ! h264parse ! mp4mux \
  ! filesink location="$clip"

# One virtual display for every run.
display=:$(( 90 + RANDOM % 100 ))
# -noreset: a reset as the last client leaves drops whoever connects meanwhile.
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
export DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

data=$work/data
mkdir -p "$data"
export VELMORA_DATA_DIR=$data GSETTINGS_BACKEND=memory
echo '{"inserts": []}' >"$data/settings.json"  # no insert may fall due during the run

# A line of /proc/<pid>/status in MB (VmHWM: peak resident set; VmRSS: now).
memory_of() { awk -v key="$2:" '$1 == key { printf "%.0f", $2 / 1024 }' "/proc/$1/status"; }

# The process's first window with a name.
window_of() { find_window --pid "$1" --name .; }
size_of() { xdotool getwindowgeometry "$1" 2>/dev/null | awk '/Geometry:/ { print $2 }'; }

# Runs "$@"; `prepare` (a function name or "") runs once it has started, with its
# pid. After $settle s of start-up (GL set-up and shader compilation, the same
# for every player) the CPU time of the next $seconds s is the figure. Sets CPU
# (seconds), PEAK_MB, RSS_MB (resident at the end) and SIZE (the size of the
# window `window_of` finds, or of the one named $WINDOW_NAME).
measure() {
  local prepare=$1; shift
  "$@" >/dev/null 2>&1 &
  local pid=$!
  if [ -n "$prepare" ]; then "$prepare" "$pid"; fi
  sleep "$settle"
  local before after
  before=$(cpu_of "$pid")
  sleep "$seconds"
  after=$(cpu_of "$pid")
  PEAK_MB=$(memory_of "$pid" VmHWM)
  RSS_MB=$(memory_of "$pid" VmRSS)
  if [ -n "${WINDOW_NAME:-}" ]; then
    SIZE=$(size_of "$(find_window --name "^$WINDOW_NAME\$")")
  else
    SIZE=$(size_of "$(window_of "$pid")")
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  CPU=$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.3f", a - b }')
}

# Figures by run name, for the table and the goals.
declare -A cpu peak rss size label
record() {  # name, label
  cpu[$1]=$CPU peak[$1]=$PEAK_MB rss[$1]=$RSS_MB size[$1]=$SIZE label[$1]=$2
}

# The player opens a file paused, and a press while the file is still opening is
# not kept: once its window is titled by the file, press Space until the picture
# moves.
start_playing() {
  local window
  window=$(find_window --pid "$1" --name "^$(basename "$clip")\$")
  for _ in $(seq 20); do
    xdotool windowfocus --sync "$window" key space
    sleep 0.3
    picture_moves "$window" && return
  done
  echo "velmora did not start playing" >&2
  exit 1
}
# glimagesink opens a window the size of the video, with no option for another
# and no process id on it, and sizes it again to the video when the first
# picture comes: find it by its name and resize it until the size holds.
resize_window() {
  local window
  window=$(find_window --name "^$WINDOW_NAME\$")
  for _ in $(seq 20); do
    sleep 0.5
    [ "$(size_of "$window")" = "${width}x$height" ] && return
    xdotool windowsize "$window" "$width" "$height"
  done
}

run_velmora() {
  measure start_playing "$player" "$clip"
  record velmora "velmora"
}
run_velmora_stats() {
  VELMORA_STATS=1 measure start_playing "$player" "$clip"
  record velmora_stats "velmora, statistics on"
}
run_velmora_stats_2() {
  VELMORA_STATS=1 measure start_playing "$player" "$clip"
  record velmora_stats_2 "velmora, statistics on, again"
}
run_velmora_2() {
  measure start_playing "$player" "$clip"
  record velmora_2 "velmora, again"
}
run_gst_play() {
  WINDOW_NAME="OpenGL renderer" measure resize_window \
    gst-play-1.0 --no-interactive --videosink=glimagesink "$clip"
  record gst_play "gst-play-1.0 (glimagesink)"
}
run_mpv() {
  measure "" mpv --no-config --really-quiet --vo=gpu --gpu-context=x11egl --hwdec=no \
    --geometry="${width}x${height}" "$clip"
  record mpv "mpv"
}
run_velmora_idle() {
  measure "" "$player"
  record velmora_idle "velmora, idle (nothing open)"
}

runs=(velmora velmora_stats velmora_stats_2 velmora_2 gst_play mpv velmora_idle)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for run in "${runs[@]}"; do "run_$run"; done

echo "load average (1, 5, 15 min) before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "1080p30 in a %dx%d window, %d s each; CPU seconds per second of video, peak RSS:\n" \
  "$width" "$height" "$seconds"
for run in "${runs[@]}"; do
  [ "$run" = velmora_idle ] && continue
  awk -v l="${label[$run]}" -v c="${cpu[$run]}" -v m="${cpu[mpv]}" -v p="${peak[$run]}" \
      -v s="${size[$run]}" -v n="$seconds" 'BEGIN {
    printf "  %-34s %.3f  (%.2f x mpv)  peak %4d MB  window %s\n", l, c / n, c / m, p, s
  }'
done
awk -v v="${cpu[velmora]}" -v v2="${cpu[velmora_2]}" -v st="${cpu[velmora_stats]}" \
    -v st2="${cpu[velmora_stats_2]}" -v m="${cpu[mpv]}" -v vp="${peak[velmora]}" \
    -v vp2="${peak[velmora_2]}" -v mp="${peak[mpv]}" -v i="${cpu[velmora_idle]}" \
    -v ir="${rss[velmora_idle]}" -v n="$seconds" 'BEGIN {
  peak = (vp > vp2) ? vp : vp2
  printf "goals: playback CPU %.2f x mpv (<= 1.00); peak RSS %d MB vs mpv %d MB (<= mpv)\n", (v + v2) / (2 * m), peak, mp
  printf "statistics on: %+.1f %% CPU against off over two runs each (within 2 %%)\n", 100 * (st + st2 - v - v2) / (v + v2)
  printf "idle window, nothing open: %.2f %% of one core (< 1 %%), %d MB resident (< 80 MB)\n", 100 * i / n, ir
}'
