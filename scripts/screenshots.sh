#!/bin/bash
# Makes the README's pictures under an Xvfb of its own: docs/recorder.png.
# Needs build/lumetra and the test packages (scripts/install-deps.sh --tests).
set -euo pipefail
cd "$(dirname "$0")/.."

home=$(mktemp -d)
exec 3< <(Xvfb -displayfd 1 -screen 0 640x360x24 -nolisten tcp -noreset 2>/dev/null & echo "pid $!")
read -r _ xvfb <&3
read -r number <&3
export DISPLAY=":$number"
cleanup() {
    kill "${recorder:-}" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT

xsetroot -solid "#5b6f82"
HOME="$home" QT_QPA_PLATFORM=xcb build/lumetra &
recorder=$!
for _ in $(seq 100); do
    xdotool search --name '^Lumetra屏幕录像$' >/dev/null 2>&1 && break
    sleep 0.1
done
sleep 0.5
import -window root -crop 270x170+0+0 +repage docs/recorder.png
echo "wrote docs/recorder.png"
