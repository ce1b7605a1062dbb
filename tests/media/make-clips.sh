#!/usr/bin/env bash
# Makes the small media files the tests play, into the folder given as the only
# argument. Skips the work when that folder already holds clips made by this
# very script (a stamp keeps the script's checksum).
#
# Counter pictures ("count" below): 160 × 96 in 8-bit 4:2:0 at video range. Rows
# 0–15 are a white guard band (luma 235). Rows 16–95 hold ten vertical stripes,
# 16 pixels wide, that spell the picture's index from 0 in binary, most
# significant bit on the left: white (luma 235) is 1, black (luma 16) is 0.
# Chroma is neutral (128). Read a picture by checking that the guard is bright
# and then sampling the centre of each stripe (x = 16k + 8 for bit 9 − k) below
# it; scaled copies keep the same layout in proportion. The index of the picture
# shown at time t is floor(t × rate).
#
# Every video is H.264 (x264, two B-frames, a key picture every two seconds) in
# MP4 unless said otherwise; sound is a quiet 440 Hz tone in AAC, 48 kHz mono,
# slightly shorter than the picture so the video sets the duration.
#
#   red.mp4         solid red, 160 × 90, 25 fps, 2 s (50 pictures), with sound
#   blue.mp4        solid blue, 160 × 90, 25 fps, 2 s (50 pictures), no sound
#   count-24.mp4    counter, 160 × 96, 24 fps, 3 s (72 pictures), no sound
#   count-25.mp4    counter, 160 × 96, 25 fps, 4 s (100 pictures), with sound
#   count-30.mp4    counter, 160 × 96, 30 fps, 3 s (90 pictures), with sound
#   count-60.mp4    counter, 160 × 96, 60 fps, 2 s (120 pictures), no sound
#   odd-size.mp4    counter scaled to 198 × 110 (chroma 99 × 55), 25 fps, 2 s, no sound
#   hd-709.mp4      counter scaled to 1920 × 1080, flagged BT.709, 25 fps, 2 s, no sound
#   full-range.mkv  solid red encoded and flagged as full-range BT.601 (Y 76,
#                   Cb 85, Cr 255), 160 × 90, 25 fps, 1 s, no sound; Matroska,
#                   because GStreamer reads MP4's colour box as video range
#   sound-only.mp4  the tone alone, 3 s, no video track
#   zeroed.mp4      count-25.mp4 with every byte of its media data set to 0,
#                   its index intact ("No valid frames decoded before end of
#                   stream")
#   cut-index.mp4   count-25.mp4 cut halfway through its index, which comes
#                   last ("This file is incomplete and cannot be played."; about
#                   one open in eight GStreamer 1.22 drops that error and the
#                   opening stalls instead)
#   cut-short.mp4   count-25.mp4 with its index moved to the front, cut after a
#                   third of its bytes: opens, shows its start, has nothing to
#                   show at its middle (2 s), and ends early without an error
#   not-media.mp4   a line of text ("Could not determine type of stream.")
#
# The counter at 160 × 96, 25 fps, 2 s (50 pictures), no sound, in the formats a
# player must convert to 8-bit 4:2:0 before its picture path:
#   high10.mp4       H.264 High 10 (10-bit 4:2:0), flagged BT.709
#   high422.mp4      H.264 High 4:2:2 (8-bit 4:2:2), flagged BT.601
#   high444-full.mkv H.264 High 4:4:4 (8-bit 4:4:4), flagged full-range BT.601
#                    (Matroska: GStreamer reads MP4's colour box as video range)
#   hevc-main10.mp4  HEVC Main 10 (10-bit 4:2:0), flagged BT.2020
#   prores.mov       ProRes 422 (10-bit 4:2:2), flagged BT.709
# and, in 8-bit 4:2:0, two streams that do not know their length at first:
#   raw.h264         a bare H.264 byte stream, no container (no duration)
#   streamable.webm  VP9 in WebM written for live streaming (no duration, no
#                    index: the length known grows as the file is read)
set -euo pipefail
export LC_ALL=C

out=${1:?usage: make-clips.sh <output folder>}
mkdir -p "$out"
stamp="$out/.made-by"
sum=$(sha256sum "$0" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sum" ]; then
    exit 0
fi
rm -f "$stamp"

aac=voaacenc
gst-inspect-1.0 voaacenc >/dev/null 2>&1 || aac=avenc_aac
h264="x264enc speed-preset=veryfast bframes=2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Raw counter pictures, I420: luma 160 × 96, then Cb and Cr at 80 × 48 each.
frame_bytes=$((160 * 96 + 2 * 80 * 48))
count_frames() { # file pictures
    local white black guard chroma row i b
    white=$(printf '\353%.0s' {1..16})
    black=$(printf '\020%.0s' {1..16})
    guard=$(printf '\353%.0s' {1..2560})
    chroma=$(printf '\200%.0s' {1..7680})
    for ((i = 0; i < $2; i++)); do
        row=""
        for ((b = 9; b >= 0; b--)); do
            if (((i >> b) & 1)); then row+=$white; else row+=$black; fi
        done
        printf '%s' "$guard"
        printf "${row}%.0s" {1..80}
        printf '%s' "$chroma"
    done >"$1"
}
count_frames "$work/count.yuv" 120

# The tone for `seconds` of picture, a little short of it.
tone() { # seconds
    local buffers=$(($1 * 48000 / 1024 - 1))
    echo "audiotestsrc wave=sine freq=440 volume=0.2 samplesperbuffer=1024 num-buffers=$buffers" \
        "! audio/x-raw,rate=48000,channels=1 ! $aac ! mux."
}

counter() { # name fps pictures width height colorimetry sound(yes|no)
    local sound=""
    [ "$7" = yes ] && sound=$(tone $(($3 / $2)))
    # shellcheck disable=SC2086
    gst-launch-1.0 -q -e \
        filesrc location="$work/count.yuv" blocksize=$frame_bytes num-buffers="$3" ! queue \
        ! rawvideoparse width=160 height=96 format=i420 framerate="$2/1" colorimetry="$6" \
        ! videoscale method=nearest-neighbour add-borders=false \
        ! "video/x-raw,width=$4,height=$5,pixel-aspect-ratio=1/1" \
        ! $h264 key-int-max=$((2 * $2)) ! mp4mux name=mux ! filesink location="$work/$1" \
        $sound
}

# The 2 s counter converted to `format` and encoded by `coder` (encoder and
# muxer, or what stands in for one).
coded() { # name format colorimetry coder
    # shellcheck disable=SC2086
    gst-launch-1.0 -q -e \
        filesrc location="$work/count.yuv" blocksize=$frame_bytes num-buffers=50 ! queue \
        ! rawvideoparse width=160 height=96 format=i420 framerate=25/1 colorimetry="$3" \
        ! videoconvert ! "video/x-raw,format=$2" ! $4 ! filesink location="$work/$1"
}

solid() { # name argb pictures container colorimetry sound(yes|no)
    local sound=""
    [ "$6" = yes ] && sound=$(tone $(($3 / 25)))
    # shellcheck disable=SC2086
    gst-launch-1.0 -q -e \
        videotestsrc pattern=solid-color foreground-color="$2" num-buffers="$3" \
        ! "video/x-raw,format=I420,width=160,height=90,framerate=25/1,colorimetry=$5" \
        ! $h264 key-int-max=50 ! "$4" name=mux ! filesink location="$work/$1" \
        $sound
}

solid red.mp4 0xffff0000 50 mp4mux bt601 yes
solid blue.mp4 0xff0000ff 50 mp4mux bt601 no
solid full-range.mkv 0xffff0000 25 matroskamux 1:4:0:0 no
counter count-24.mp4 24 72 160 96 bt601 no
counter count-25.mp4 25 100 160 96 bt601 yes
counter count-30.mp4 30 90 160 96 bt601 yes
counter count-60.mp4 60 120 160 96 bt601 no
counter odd-size.mp4 25 50 198 110 bt601 no
counter hd-709.mp4 25 50 1920 1080 bt709 no
coded high10.mp4 I420_10LE bt709 "$h264 key-int-max=50 ! mp4mux"
coded high422.mp4 Y42B bt601 "$h264 key-int-max=50 ! mp4mux"
coded high444-full.mkv Y444 1:4:0:0 "$h264 key-int-max=50 ! matroskamux"
coded hevc-main10.mp4 I420_10LE bt2020 "x265enc speed-preset=veryfast key-int-max=50 log-level=none ! h265parse ! mp4mux"
coded prores.mov I422_10LE bt709 "avenc_prores_ks ! qtmux"
coded raw.h264 I420 bt601 "$h264 key-int-max=50 ! h264parse ! video/x-h264,stream-format=byte-stream"
coded streamable.webm I420 bt601 "vp9enc deadline=1 ! webmmux streamable=true"
# shellcheck disable=SC2046
gst-launch-1.0 -q -e $(tone 3 | sed 's/ mux\.$/ mp4mux name=mux/') ! filesink location="$work/sound-only.mp4"

# The media data lies between the "mdat" box header and the "moov" box header.
data_at=$(grep -obUa mdat "$work/count-25.mp4" | head -n 1 | cut -d: -f1)
index_at=$(grep -obUa moov "$work/count-25.mp4" | tail -n 1 | cut -d: -f1)
{
    head -c $((data_at + 4)) "$work/count-25.mp4"
    head -c $((index_at - 4 - data_at - 4)) /dev/zero
    tail -c +$((index_at - 4 + 1)) "$work/count-25.mp4"
} >"$work/zeroed.mp4"
whole=$(stat -c %s "$work/count-25.mp4")
head -c $(((index_at + whole) / 2)) "$work/count-25.mp4" >"$work/cut-index.mp4"
gst-launch-1.0 -q -e filesrc location="$work/count-25.mp4" ! qtdemux name=demux \
    demux.video_0 ! queue ! h264parse ! mp4mux faststart=true name=mux ! filesink location="$work/whole.mp4" \
    demux.audio_0 ! queue ! aacparse ! mux.
size=$(stat -c %s "$work/whole.mp4")
head -c $((size / 3)) "$work/whole.mp4" >"$work/cut-short.mp4"
rm -f "$work/whole.mp4"
echo "This is a line of text, not a video." >"$work/not-media.mp4"

rm -f "$work/count.yuv"
mv -f "$work"/* "$out"/
echo "$sum" >"$stamp"
