#!/usr/bin/env bash
# A long run of the real player under Xvfb, to see whether its memory, threads
# and open files stay flat. The main video (720p30 with sound) is handed over
# again every 30 s the way the desktop does it (a second start with the file,
# over a private session bus) and set playing; an insert (360p, 5 s, with
# sound) falls due at the start of every minute. Every 10 s the player's
# resident memory, thread count and open file descriptors are sampled, with
# its window title (an insert's name while it runs).
#
# Goals, from the 10th minute on: resident memory grows less than 2 MB an hour
# (least-squares slope), and between inserts the threads and descriptors come
# back to the same count every time.
#
# Usage: bench/window/soak.sh [minutes=120] [path/to/velmora] [output folder]
#   (default player build/release/bin/velmora; default output a new folder
#   under /tmp, kept: samples.csv, player.log, summary.txt)
# Needs Xvfb, xdotool, dbus-run-session, gst-launch-1.0 with x264enc.
set -euo pipefail
cd "$(dirname "$0")/../.."

source bench/window/screen.sh
# Everything below runs on a private session bus, so that a second start
# hands its file to this player and to no other.
own_bus "$@"

minutes=${1:-120}
player=$(realpath "${2:-build/release/bin/velmora}")
out=${3:-$(mktemp -d /tmp/velmora-soak.XXXXXX)}
mkdir -p "$out"
out=$(realpath "$out")
work=$(mktemp -d)
cleanup() {
  kill "${player_pid:-}" "${xvfb_pid:-}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

clip() {  # file, width, height, seconds, pattern
  gst-launch-1.0 -q videotestsrc num-buffers=$(($4 * 30)) pattern="$5" horizontal-speed=4 \
    ! "video/x-raw,format=I420,width=$2,height=$3,framerate=30/1" \
    ! x264enc speed-preset=veryfast key-int-max=60 ! h264parse ! queue ! mp4mux name=mux \
    ! filesink location="$1" \
    audiotestsrc num-buffers=$(($4 * 48000 / 1024)) samplesperbuffer=1024 volume=0.1 \
    ! audio/x-raw,rate=48000,channels=1 ! audioconvert ! voaacenc ! queue ! mux.
}
main=$work/main.mp4
insert=$work/insert.mp4
clip "$main" 1280 720 40 smpte
clip "$insert" 640 360 5 ball

# Inserts at the start of each minute of the run, the first one minute in.
data=$work/data
mkdir -p "$data"
start=$(date +%s)
midnight=$(date -d "$(date +%F) 00:00:00" +%s)
{
  printf '{\n  "inserts": ['
  for ((k = 1; k <= minutes; k++)); do
    [ "$k" -gt 1 ] && printf ','
    printf '\n    {"enabled": true, "time": %d, "path": "%s"}' $(((start - midnight + 60 * k) % 86400)) "$insert"
  done
  printf '\n  ]\n}\n'
} >"$data/settings.json"
export VELMORA_DATA_DIR=$data GSETTINGS_BACKEND=memory

own_display 1280x800

"$player" "$main" >"$out/player.log" 2>&1 &
player_pid=$!
window=""
for _ in $(seq 200); do
  window=$(xdotool search --pid "$player_pid" --name . 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.05
done
[ -n "$window" ] || { echo "soak: the player's window did not appear" >&2; exit 1; }

press_space() { xdotool windowfocus --sync "$window" key space 2>/dev/null || true; }
# One sample: seconds since start, phase within the minute of the inserts,
# resident kB, threads, descriptors, title.
sample() {
  local t=$1 rss threads fds title
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$player_pid/status")
  threads=$(awk '/^Threads:/ { print $2 }' "/proc/$player_pid/status")
  fds=$(find "/proc/$player_pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
  title=$(xdotool getwindowname "$window" 2>/dev/null || echo "?")
  printf '%d,%d,%s,%s,%s,%s\n' "$t" $((t % 60)) "$rss" "$threads" "$fds" "$title" >>"$out/samples.csv"
}

echo "seconds,phase,rss_kb,threads,fds,title" >"$out/samples.csv"
sleep 2
press_space
# A timeline in whole seconds from the start: inserts at phase 0 of each
# minute; the main video handed over at phases 20 and 50, set playing 3 s
# later (after the insert has ended, so the key never pauses an insert);
# samples at phases 5, 15, ..., 55.
end=$((minutes * 60))
for ((t = 1; t <= end; t++)); do
  target=$((start + t))
  while [ "$(date +%s)" -lt "$target" ]; do sleep 0.2; done
  kill -0 "$player_pid" 2>/dev/null || { echo "soak: the player ended at ${t} s" >&2; exit 1; }
  case $((t % 60)) in
    20 | 50) "$player" "$main" >>"$out/player.log" 2>&1 || echo "soak: hand-over failed at ${t} s" >&2 ;;
    23 | 53) press_space ;;
  esac
  if [ $((t % 10)) -eq 5 ]; then sample "$t"; fi
done

# From the 10th minute on: the slope of resident memory, and the threads and
# descriptors at phase 45 (between inserts, 25 s after a hand-over).
awk -F, -v insert_name="$(basename "$insert")" '
  NR == 1 { next }
  $3 != "" { n_all++; if ($6 == insert_name) seen++ }
  $1 >= 600 {
    n++; x = $1 / 3600; y = $3 / 1024; sx += x; sy += y; sxx += x * x; sxy += x * y
  }
  $1 >= 600 && $2 == 45 {
    if (m == 0) first = $3 / 1024; last = $3 / 1024
    if (m == 0 || $4 < tmin) tmin = $4; if (m == 0 || $4 > tmax) tmax = $4
    if (m == 0 || $5 < fmin) fmin = $5; if (m == 0 || $5 > fmax) fmax = $5
    m++
  }
  END {
    slope = n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0
    printf "samples %d (%d from the 10th minute), insert seen running in %d\n", n_all, n, seen
    printf "resident memory between inserts: %.1f MB after 10 min, %.1f MB at the end; slope %.2f MB/h (goal < 2)\n", first, last, slope
    printf "between inserts: threads %d..%d, descriptors %d..%d (goal: one value each)\n", tmin, tmax, fmin, fmax
  }' "$out/samples.csv" | tee "$out/summary.txt"
echo "soak: samples in $out/samples.csv"
