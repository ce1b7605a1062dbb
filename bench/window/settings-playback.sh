#!/usr/bin/env bash
# What the settings window costs a playing video: one player on a virtual
# display of its own (1920 × 1080) plays a 1080p30 clip in its 960 × 540 window,
# moved to the screen's top left so that the settings window (780 × 640, centred
# on the screen) leaves the window's top 220 rows in sight. The settings window
# has two file inserts with thumbnails; nothing else in it is touched.
#  1. Pictures at an opening: screen_probe notes, about once a millisecond, every
#     change of a row of the main window's picture above the settings window.
#     The settings window is opened (Ctrl+,) and closed (Escape) $CYCLES times,
#     left open and closed $HOLD s each; after each cycle as long a stretch
#     passes with the window closed and untouched. For each opening, the longest
#     gap between two new pictures that spans part of the second after the key
#     press; the same for each closing, and for each untouched stretch (the same
#     measure with the window left closed). Goal: at most 50 ms at every opening.
#  2. CPU while open, measured two ways, each as open against closed:
#     a. the whole process (user + system, all threads) per second of video,
#        closed, open, closed again, $SECONDS_PER_RUN s each after $SETTLE_SECONDS
#        s; open against the mean of the two closed ones;
#     b. four alternating pairs of $WINDOW_SECONDS s windows, closed then open,
#        each from the key press on (so the open ones hold the opening and the
#        thumbnails' decoding), for the whole process and for the main thread
#        (the one that draws both windows) apart.
#     Goal: open within 10 % of closed.
# The pointer rests over the main window while CPU is measured, as while watching.
#
# Usage: bench/window/settings-playback.sh [build folder]   (default build/release)
# Needs Xvfb, xdotool, ImageMagick's import and gst-launch-1.0 with x264enc.
set -euo pipefail
source "$(dirname "$0")/screen.sh"
own_bus "$@"
use_build "$@"
cycles=${CYCLES:-10}
hold=${HOLD:-2}
seconds=${SECONDS_PER_RUN:-15}
window_seconds=${WINDOW_SECONDS:-10}
settle=${SETTLE_SECONDS:-3}
# The main window's row the probe watches: x 40 to 920 at y 110.
row_x=40 row_y=110 row_width=880

# A scrolling test picture, so every picture differs along the row as in real
# video, long enough for every part and its settling.
length=$((cycles * 3 * hold + 3 * (seconds + settle) + 8 * window_seconds + 30))
clip=$work/clip-1080p30.mp4
gst-launch-1.0 -q videotestsrc num-buffers=$((length * 30)) pattern=smpte \
  horizontal-speed=6 ! video/x-raw,format=I420,width=1920,height=1080,framerate=30/1 \
  ! x264enc speed-preset=ultrafast bitrate=8000 key-int-max=60 ! h264parse ! mp4mux \
  ! filesink location="$clip"
gst-launch-1.0 -q videotestsrc num-buffers=30 pattern=ball \
  ! video/x-raw,format=I420,width=640,height=360,framerate=30/1 \
  ! x264enc ! h264parse ! mp4mux ! filesink location="$work/insert.mp4"

own_display 1920x1080
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
data=$work/data
mkdir -p "$data"
# Switched off, so that none falls due during the run.
printf '{"inserts": [%s, %s]}\n' \
  "{\"enabled\": false, \"time\": 0, \"builtin\": false, \"path\": \"$work/insert.mp4\"}" \
  '{"enabled": false, "time": 60, "builtin": true}' >"$data/settings.json"

# The window of the player named $1 (xdotool finds no UTF-8 title by its
# name), waited for up to 30 s: a loaded machine has taken over 10 s to start.
named_window() {
  local id
  for _ in $(seq 300); do
    for id in $(xdotool search --pid "$pid" 2>/dev/null); do
      [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] && { echo "$id"; return; }
    done
    sleep 0.1
  done
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
VELMORA_DATA_DIR=$data "$player" "$clip" >/dev/null 2>"$work/player.log" &
pid=$!
"$probe" changes "$row_x" "$row_y" "$row_width" $((length + 60)) -- tail --pid="$pid" -f /dev/null \
  >"$work/changes.txt" &
probe_pid=$!
main=$(named_window "$(basename "$clip")")
[ -n "$main" ] || { echo "no player window; its log: $(tail -5 "$work/player.log")" >&2; exit 1; }
xdotool windowmove --sync "$main" 0 0
# The file opens paused; a press while it still opens is not kept.
for _ in $(seq 20); do
  xdotool windowfocus --sync "$main" key space
  sleep 0.3
  picture_moves "$main" && break
done
picture_moves "$main" || { echo "the video did not start playing" >&2; exit 1; }
size=$(xdotool getwindowgeometry "$main" | awk '/Geometry:/ { print $2 }')

now() { date +%s.%N; }
open_settings() {  # prints the settings window's id
  xdotool windowfocus --sync "$main" key ctrl+comma
  named_window Налаштування
}
close_settings() {  # settings window id; waits until it is gone
  xdotool windowfocus --sync "$1" key Escape
  for _ in $(seq 200); do
    xdotool getwindowname "$1" >/dev/null 2>&1 || return 0
    sleep 0.05
  done
  echo "the settings window stayed" >&2
  exit 1
}

# 1. Openings, closings and untouched stretches, with the pointer off the window.
xdotool mousemove 1900 1060
sleep "$settle"
for _ in $(seq "$cycles"); do
  echo "open $(now)" >>"$work/events.txt"
  settings=$(open_settings)
  [ -n "$settings" ] || { echo "no settings window" >&2; exit 1; }
  sleep "$hold"
  echo "close $(now)" >>"$work/events.txt"
  close_settings "$settings"
  sleep "$hold"
  echo "still $(now)" >>"$work/events.txt"
  sleep "$hold"
done

# 2. CPU.
cpu_of_main_thread() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / hz }' \
  "/proc/$1/task/$1/stat"; }
cpu_over() {  # seconds, settle: "process main-thread" CPU seconds over them, after settle s
  local process thread
  sleep "$2"
  process=$(cpu_of "$pid")
  thread=$(cpu_of_main_thread "$pid")
  sleep "$1"
  awk -v a="$(cpu_of "$pid")" -v b="$process" -v c="$(cpu_of_main_thread "$pid")" -v d="$thread" \
    'BEGIN { printf "%.3f %.3f", a - b, c - d }'
}
xdotool mousemove --window "$main" 20 20
closed=$(cpu_over "$seconds" "$settle")
settings=$(open_settings)
xdotool mousemove --window "$main" 20 20
open=$(cpu_over "$seconds" "$settle")
close_settings "$settings"
closed_again=$(cpu_over "$seconds" "$settle")
: >"$work/alternating.txt"
for _ in 1 2 3 4; do
  echo "closed $(cpu_over "$window_seconds" 0)" >>"$work/alternating.txt"
  settings=$(open_settings)
  xdotool mousemove --window "$main" 20 20
  echo "open $(cpu_over "$window_seconds" 0)" >>"$work/alternating.txt"
  close_settings "$settings"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
kill "$pid" "$probe_pid" 2>/dev/null || true
wait "$pid" "$probe_pid" 2>/dev/null || true

echo "load average (1, 5, 15 min) before: $load_before; after: $load_after ($(nproc) cores)"
echo "1. 1080p30 playing in a $size window; the longest gap between two new pictures on screen"
echo "   in the second from each key press, ms:"
awk 'NR == FNR { change[++n] = $1; next }
  {
    t = $2; worst = 0
    for (i = 2; i <= n; ++i)
      if (change[i] > t && change[i - 1] < t + 1 && change[i] - change[i - 1] > worst)
        worst = change[i] - change[i - 1]
    gaps[$1] = gaps[$1] sprintf(" %4.0f", worst * 1000)
    if (worst > most[$1]) most[$1] = worst
  }
  END {
    printf "   opening         %s   (longest %.0f; goal at most 50)\n", gaps["open"], most["open"] * 1000
    printf "   closing         %s   (longest %.0f)\n", gaps["close"], most["close"] * 1000
    printf "   left closed     %s   (longest %.0f)\n", gaps["still"], most["still"] * 1000
  }' "$work/changes.txt" "$work/events.txt"

read -r c_p _ <<<"$closed"
read -r o_p _ <<<"$open"
read -r c2_p _ <<<"$closed_again"
awk -v c="$c_p" -v o="$o_p" -v c2="$c2_p" -v s="$seconds" 'BEGIN {
  printf "2a. whole process, CPU seconds per second of video (%d s each):\n", s
  printf "   closed %.3f, open %.3f, closed again %.3f: open against closed %+.1f %% (goal within 10 %%)\n",
    c / s, o / s, c2 / s, 100 * (o / ((c + c2) / 2) - 1)
}'
awk -v s="$window_seconds" '
  { process[$1] += $2; thread[$1] += $3; list[$1] = list[$1] sprintf(" %.3f/%.3f", $2 / s, $3 / s) }
  END {
    printf "2b. four alternating %d s windows, CPU seconds per second, process/main thread:\n", s
    printf "   closed %s\n   open   %s\n", list["closed"], list["open"]
    printf "   open against closed: whole process %+.1f %%, main thread %+.1f %% (goal within 10 %%)\n",
      100 * (process["open"] / process["closed"] - 1), 100 * (thread["open"] / thread["closed"] - 1)
  }' "$work/alternating.txt"
