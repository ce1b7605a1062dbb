#!/usr/bin/env bash
# Draws the application icon, resources/icon.png: 512 × 512 RGBA, a rounded tile
# in the accent colour with a clock ring and a play triangle. The PNG is committed
# and compiled into the player; run this again only to change the picture.
# Needs ImageMagick 6 (`convert`).
set -euo pipefail
cd "$(dirname "$0")"
convert -size 512x512 xc:none \
  \( -size 448x448 gradient:'#e3896a-#b9563a' \
     \( -size 448x448 xc:none -fill white -draw 'roundrectangle 0,0 447,447 96,96' \) \
     -alpha off -compose CopyOpacity -composite \) \
  -geometry +32+32 -compose Over -composite \
  -fill none -stroke '#fff4ee' -strokewidth 22 -draw 'circle 256,256 256,108' \
  -stroke none -fill '#fff4ee' -draw 'polygon 222,180 222,332 344,256' \
  -fill '#fff4ee' -draw 'roundrectangle 246,92 266,128 6,6' \
  -define png:color-type=6 -depth 8 -strip PNG32:icon.png
identify icon.png
