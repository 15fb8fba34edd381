#!/bin/bash
# Writes the benchmark's screen picture, 1920 x 1080: a photographic background (a seeded plasma
# fractal), a window of small dense text and a strip of icons, busy the way a real desktop is.
set -euo pipefail
out=${1:?usage: make-picture.sh OUT.png}
text=()
for i in $(seq 0 40); do
    text+=(-annotate "+40+$((40 + i * 16))" "$(printf '%02d:%02d  build step %3d of 400: compiling platform/AreaScaler.cpp -O2 -Wall  ok' $((9 + i / 30)) $((i % 60)) "$i")")
done
convert -seed 42 -size 1920x1080 plasma:fractal -blur 0x0.6 \
    -fill '#fbfbf7' -draw 'rectangle 20,20 760,700' \
    -font DejaVu-Sans-Mono -pointsize 12 -fill '#1d1d1d' "${text[@]}" \
    -fill '#2f5d8a' -draw 'rectangle 0,1040 1920,1080' \
    -fill '#e8b04a' -draw 'circle 40,1060 52,1060' -draw 'circle 100,1060 112,1060' \
    -draw 'circle 160,1060 172,1060' \
    -font DejaVu-Sans -pointsize 15 -fill white -annotate +1780+1066 '15:02  2026-12-13' \
    "$out"
