#!/usr/bin/env bash
# Makes the built-in insert, minute-of-silence.mp4, beside this script: one calm
# minute of a lit candle on a dark background, drawn here from plain shapes,
# with a silent sound track. 1280 × 720, 25 fps, H.264 and AAC in MP4.
# Needs gst-launch-1.0 with the base, good, bad, ugly and libav plug-ins.
set -euo pipefail
cd "$(dirname "$0")"

W=1280
H=720
seconds=60
cx=$((W / 2))
fy=$((H / 2 - 10)) # flame centre
raw="video/x-raw,format=BGRA,pixel-aspect-ratio=1/1,framerate=25/1"

solid() { # colour width height
    echo "videotestsrc pattern=solid-color foreground-color=$1 num-buffers=1 ! $raw,width=$2,height=$3"
}
# A soft oval: videotestsrc's ball stays put on a canvas of its own size; set on
# a transparent canvas `pad` times larger, shrunk to `blur` pixels and enlarged
# again, its edge melts into a glow.
spot() { # name colour pad blur out_w out_h
    local canvas=$((40 * $3)) at=$((20 * ($3 - 1)))
    echo "compositor name=$1 background=transparent sink_0::xpos=$at sink_0::ypos=$at" \
        "! $raw,width=$canvas,height=$canvas" \
        "! videoscale method=lanczos add-borders=false ! $raw,width=$4,height=$4" \
        "! videoscale method=bilinear add-borders=false ! $raw,width=$5,height=$6 ! queue ! scene." \
        "videotestsrc pattern=ball background-color=0x00000000 foreground-color=$2 num-buffers=1" \
        "! $raw,width=40,height=40 ! $1."
}

# The scene is drawn once and held for the whole minute.
# shellcheck disable=SC2046
gst-launch-1.0 -q -e \
    compositor name=scene background=black \
    sink_1::xpos=$((cx - 28)) sink_1::ypos=$((H / 2 + 40)) \
    sink_2::xpos=$((cx - 2)) sink_2::ypos=$((H / 2 + 20)) \
    sink_3::xpos=$((cx - 360)) sink_3::ypos=$((fy - 360)) \
    sink_4::xpos=$((cx - 24)) sink_4::ypos=$((H / 2 + 26 - 105)) \
    sink_5::xpos=$((cx - 9)) sink_5::ypos=$((H / 2 + 24 - 42)) \
    ! "$raw,width=$W,height=$H" \
    ! imagefreeze num-buffers=$((seconds * 25)) ! videoconvert \
    ! "video/x-raw,format=I420,colorimetry=bt709" \
    ! x264enc speed-preset=slow key-int-max=125 bitrate=400 \
    ! mp4mux name=mux ! filesink location=minute-of-silence.mp4 \
    $(solid 0xff0b0a0c $W $H) ! scene.sink_0 \
    $(solid 0xffe6d8bf 56 240) ! scene.sink_1 \
    $(solid 0xff2a2420 4 22) ! scene.sink_2 \
    $(spot glow 0x2eff9a40 3 12 720 720) \
    $(spot flame 0xffffa640 2 16 48 140) \
    $(spot core 0xfffff2c8 2 12 18 56) \
    audiotestsrc wave=silence samplesperbuffer=1764 num-buffers=$((seconds * 25 - 1)) \
    ! audio/x-raw,rate=44100,channels=1 ! avenc_aac ! mux.

ls -l minute-of-silence.mp4
