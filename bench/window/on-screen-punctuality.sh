#!/usr/bin/env bash
# How punctual inserts are on screen: the real player on a virtual display of
# its own plays a red main video while a blue insert falls due $COUNT times,
# $SPACING s apart. screen_probe watches the screen's centre (the window's
# centre: screen and window are both 960 × 540) about once a millisecond and
# notes, for every fade-in, when the picture is first at least halfway from red
# to blue. The fade is a 1 s smoothstep and blends in the stored (gamma-encoded)
# values, so halfway is half opacity, due 0.5 s after the insert's second; the
# figures are the delays from those ideal instants. Beside them, in the same
# run, conductor_punctuality gives the engine's own delays (no window).
# Goal: on-screen p99 at most 16.7 ms (one frame at 60 Hz).
#
# Usage: bench/window/on-screen-punctuality.sh [path/to/build] (default build/release)
#   COUNT (20) inserts, SPACING (10) s apart.
# Needs Xvfb, dbus-run-session, gst-launch-1.0 with x264enc, the build's clips
# (tests/media/make-clips.sh, made by the test build).
set -euo pipefail
source "$(dirname "$0")/screen.sh"
own_bus "$@"
use_build "$@"
engine_bench=$build/bin/conductor_punctuality
count=${COUNT:-20}
spacing=${SPACING:-10}
lead=15  # seconds from the start to the first insert: the player is up by then

clip() {  # file, pattern, seconds
  gst-launch-1.0 -q -e videotestsrc pattern="$2" num-buffers=$(( $3 * 25 )) \
    ! video/x-raw,format=I420,width=320,height=180,framerate=25/1 \
    ! x264enc speed-preset=veryfast key-int-max=25 ! h264parse ! mp4mux ! filesink location="$1"
}
# The main video outlasts the run; the insert's run takes 1 + 2 + 1 s.
clip "$work/red.mp4" red $(( lead + count * spacing + 10 ))
clip "$work/blue.mp4" blue 2

own_display

# The player's clock reads 11:00:00 minus the lead at the start (no midnight
# inside the run); insert k falls due lead + k × spacing seconds after it.
first=$(( 11 * 3600 ))
read -r start_epoch start_local < <(date +'%s.%N %H %M %S %N' |
  awk '{ printf "%s %.9f\n", $1, $2 * 3600 + $3 * 60 + $4 + $5 / 1e9 }')
offset=$(awk -v f=$first -v l=$lead -v now="$start_local" 'BEGIN { printf "%.6f", f - l - now }')
data=$work/data
mkdir -p "$data"
{
  echo '{"inserts": ['
  for k in $(seq 0 $(( count - 1 ))); do
    [ "$k" -gt 0 ] && echo ','
    printf '{"enabled": true, "time": %d, "builtin": false, "path": "%s"}' \
      $(( first + k * spacing )) "$work/blue.mp4"
  done
  echo '], "insert_muted": true}'
} >"$data/settings.json"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
VELMORA_DATA_DIR=$data GSETTINGS_BACKEND=memory VELMORA_CLOCK_OFFSET=$offset \
  "$probe" halfway 255 0 0 0 0 255 "$count" $(( lead + count * spacing + 10 )) -- \
  "$player" "$work/red.mp4" >"$work/halfway.txt" 2>"$work/player.log"

summary() {  # label; delays in ms on standard input
  sort -g | awk -v l="$1" '
    { v[++n] = $1 }
    END {
      if (n == 0) { printf "  %-30s none\n", l; exit }
      p = int(0.99 * n) + 1; if (p > n) p = n
      printf "  %-30s p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  (n=%d)\n", l, v[int(0.5 * n) + 1], v[p], v[n], n
    }'
}
echo "load average (1, 5, 15 min) before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "on screen: $count inserts ${spacing} s apart, 960x540, first seen at half opacity, late by"
# Each passage belongs to the insert whose ideal instant is nearest.
awk -v s="$start_epoch" -v lead=$lead -v sp="$spacing" '
  { k = int(($1 - s - lead - 0.5) / sp + 0.5); printf "%.3f\n", ($1 - (s + lead + k * sp + 0.5)) * 1000 }
' "$work/halfway.txt" | summary "half opacity on screen"
seen=$(wc -l <"$work/halfway.txt")
[ "$seen" -lt "$count" ] && echo "  ($(( count - seen )) of $count fades were not seen; player log: $(tail -3 "$work/player.log"))"
echo "engine alone (conductor_punctuality, $count inserts ${spacing} s apart, same machine, just after):"
"$engine_bench" "$build/clips" "$count" "$spacing" | sed 's/^/  /'
echo "goal: on-screen p99 at most 16.7 ms"
