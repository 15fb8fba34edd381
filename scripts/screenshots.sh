#!/bin/bash
# Makes the README's pictures under an Xvfb of its own: docs/recorder.png, and docs/player.png of
# the player replaying a few seconds recorded from that screen.
# Needs build/lumetra and the test packages (scripts/install-deps.sh --tests).
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
exec 3< <(Xvfb -displayfd 1 -screen 0 1024x720x24 -nolisten tcp -noreset 2>/dev/null & echo "pid $!")
read -r _ xvfb <&3
read -r number <&3
export DISPLAY=":$number"
cleanup() {
    kill "${recorder:-}" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A desktop-like picture to record.
convert -size 1024x720 gradient:'#24425f-#6c8fb0' \
    -fill '#f4f1e8' -draw 'rectangle 300,140 940,600' \
    -font AR-PL-UMing-CN -fill '#2b2b2b' -pointsize 30 -annotate +330+200 '工作记录.txt' \
    -pointsize 22 -annotate +330+250 '09:12  build finished' \
    -annotate +330+290 '09:14  tests green, 11 of 11' \
    -annotate +330+330 '09:20  screenshots for the README' \
    "$work/desktop.png"
# display sets the background, then exits with status 1 for want of a window of its own.
display -window root "$work/desktop.png" || true

HOME="$work" QT_QPA_PLATFORM=xcb build/lumetra 2>/dev/null &
recorder=$!
wait_for() {
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}
wait_for '^Lumetra屏幕录像$'
sleep 0.5
import -window root -crop 270x170+0+0 +repage docs/recorder.png
echo "wrote docs/recorder.png"

window=$(xdotool search --onlyvisible --name '^Lumetra屏幕录像$' | head -1)
xdotool mousemove --window "$window" 52 20 click 1
sleep 3
xdotool mousemove --window "$window" 140 20 click 1
wait_for '^Lumetra屏幕录像播放器$'
sleep 1.6
import -window root -crop 740x567+50+50 +repage docs/player.png
echo "wrote docs/player.png"
