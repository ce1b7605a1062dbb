#!/usr/bin/env bash
# CPU cost of playing a 1080p30 video in the player's window, side by side in
# one run with two reference players on the same virtual display:
#   gst-play-1.0 --videosink=glimagesink, and mpv.
# Each plays the same clip; the figure is the whole process's CPU time (user +
# system, all threads) per second of video over 20 s of playback, after 3 s of
# start-up. The player plays it three times more: twice with its statistics log
# on (VELMORA_STATS=1), then once more without; the order off, on, on, off puts
# the first run's extra cost and any drift on both sides alike. Then the
# player's idle window (nothing open) is measured the same way, as a share of
# one core.
# Goals: playback within 1.2 × the cheaper reference; with statistics on within
# 2 % of without; idle under 1 % of a core.
#
# Usage: bench/window/playback-cpu.sh [path/to/velmora]   (default build/release/bin/velmora)
# Needs Xvfb, xdotool, gst-launch-1.0 with x264enc, gst-play-1.0, glimagesink, mpv.
set -euo pipefail
cd "$(dirname "$0")/../.."
player=$(realpath "${1:-build/release/bin/velmora}")
seconds=${SECONDS_PER_RUN:-20}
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
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
export DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

clock_ticks=$(getconf CLK_TCK)
# CPU seconds (user + system) a process has used so far.
cpu_of() { awk -v hz="$clock_ticks" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$1/stat"; }

# Runs "$@"; `prepare` (a function name or "") runs once its window is up. After
# $settle s of start-up (GL set-up and shader compilation, the same for every
# player) the CPU time of the next $seconds s is the figure.
settle=${SETTLE_SECONDS:-3}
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
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  awk -v a="$after" -v b="$before" 'BEGIN { printf "%.3f", a - b }'
}

# The player opens a file paused: find its window and press Space.
start_playing() {
  local window=""
  for _ in $(seq 100); do
    window=$(xdotool search --pid "$1" --name . 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.05
  done
  sleep 0.5
  xdotool windowfocus --sync "$window" key space
}

data=$work/data
mkdir -p "$data"
export VELMORA_DATA_DIR=$data GSETTINGS_BACKEND=memory
echo '{"inserts": []}' >"$data/settings.json"  # no insert may fall due during the run

velmora=$(measure start_playing "$player" "$clip")
stats=$(VELMORA_STATS=1 measure start_playing "$player" "$clip")
stats2=$(VELMORA_STATS=1 measure start_playing "$player" "$clip")
velmora2=$(measure start_playing "$player" "$clip")
gst=$(measure "" gst-play-1.0 --no-interactive --videosink=glimagesink "$clip")
mpv=$(measure "" mpv --no-config --really-quiet --vo=gpu --gpu-context=x11egl --hwdec=no "$clip")
idle=$(measure "" "$player")

awk -v v="$velmora" -v v2="$velmora2" -v st="$stats" -v st2="$stats2" -v g="$gst" -v m="$mpv" -v i="$idle" -v s="$seconds" 'BEGIN {
  cheaper = (g < m) ? g : m
  printf "1080p30 playback, CPU seconds per second of video (%d s each):\n", s
  printf "  velmora                       %.3f  (%.2f x the cheaper reference; goal <= 1.20)\n", v / s, v / cheaper
  printf "  velmora, statistics on        %.3f  (%+.1f %% against off over two runs each; goal within 2 %%)\n", (st + st2) / (2 * s), 100 * (st + st2 - v - v2) / (v + v2)
  printf "  gst-play-1.0 (glimagesink)    %.3f\n", g / s
  printf "  mpv                           %.3f\n", m / s
  printf "idle window, nothing open: %.2f %% of one core (goal < 1 %%)\n", 100 * i / s
}'
