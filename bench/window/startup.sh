#!/usr/bin/env bash
# Start-up time: from starting the process to the first picture of a file named
# on the command line on screen, side by side in one run with mpv on the same
# virtual display. The screen is 960 × 540, the size of every player's window,
# so its centre is the window's centre: screen_probe starts the player and polls
# that pixel about once a millisecond until it shows the clip's colour.
# The players start in turns, $RUNS times each after one start each that warms
# the disk and shader caches; the figures are the median and the range.
# Goal: velmora's median under 300 ms.
#
# Usage: bench/window/startup.sh [path/to/build]   (default build/release)
# Needs Xvfb, gst-launch-1.0 with x264enc and avenc_aac, mpv.
set -euo pipefail
source "$(dirname "$0")/screen.sh"
own_bus "$@"
use_build "$@"
runs=${RUNS:-10}

# Three seconds of one colour at 1080p30 with a silent sound track, as a camera
# file would have. The colour (32, 192, 96) is shown by no player on its own.
clip=$work/first-picture.mp4
gst-launch-1.0 -q -e \
  videotestsrc pattern=solid-color foreground-color=0xff20c060 num-buffers=90 \
  ! video/x-raw,format=I420,width=1920,height=1080,framerate=30/1 \
  ! x264enc speed-preset=veryfast key-int-max=30 ! h264parse ! mp4mux name=mux \
  ! filesink location="$clip" \
  audiotestsrc wave=silence num-buffers=130 ! audio/x-raw,rate=48000,channels=2 \
  ! avenc_aac ! mux.

own_display

data=$work/data
mkdir -p "$data"
export VELMORA_DATA_DIR=$data GSETTINGS_BACKEND=memory
echo '{"inserts": []}' >"$data/settings.json"

# Milliseconds to the first picture of one start (or "none" after 10 s).
velmora() { "$probe" first 32 192 96 10 -- "$player" "$clip" 2>/dev/null; }
mpv_player() {
  "$probe" first 32 192 96 10 -- mpv --no-config --really-quiet --vo=gpu --gpu-context=x11egl \
    --hwdec=no --geometry=960x540 "$clip" 2>/dev/null
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
velmora >/dev/null
mpv_player >/dev/null
velmora_ms=() mpv_ms=()
for _ in $(seq "$runs"); do
  velmora_ms+=("$(velmora)")
  mpv_ms+=("$(mpv_player)")
done

summary() {  # label, figures...
  local label=$1; shift
  printf '%s\n' "$@" | sort -g | awk -v l="$label" '
    $1 == "none" { none++; next }
    { v[++n] = $1 }
    END {
      median = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      printf "  %-8s median %6.0f ms  (%.0f to %.0f ms, %d starts", l, median, v[1], v[n], n
      printf none ? "; %d more showed no picture within 10 s)\n" : ")\n", none
    }'
}
echo "load average (1, 5, 15 min) before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "process start to the first picture of a 1080p30 file, 960x540 window:"
summary velmora "${velmora_ms[@]}"
summary mpv "${mpv_ms[@]}"
echo "goal: velmora's median under 300 ms"
