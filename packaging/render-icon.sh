#!/bin/sh
# Renders the 256 px PNG icon from the SVG. The PNG is kept in the repository next to the SVG, so
# building and packaging need no SVG renderer; run this again after changing the SVG.
# Uses rsvg-convert (librsvg2-bin), else ImageMagick's convert.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
id=io.github.lumetra.lumetra
svg="$here/$id.svg"
png="$here/$id.png"
size=256

if command -v rsvg-convert >/dev/null 2>&1; then
    rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio --format png \
        --output "$png" "$svg"
elif command -v convert >/dev/null 2>&1; then
    # A high density first, so the vector is rasterised sharp and then scaled down.
    convert -background none -density 768 "$svg" -resize "${size}x${size}" "PNG32:$png"
else
    echo "render-icon.sh: needs rsvg-convert (librsvg2-bin) or ImageMagick's convert" >&2
    exit 1
fi
echo "$png"
