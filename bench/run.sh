#!/bin/bash
# The benchmark: on an Xvfb of its own (1920 x 1080, a busy picture made by make-picture.sh),
#   1. 20 s of recording by the real lumetra and 20 s by ffmpeg, CPU per frame of each (and of the
#      X server over the same window) from /proc/PID/stat, JPEG bytes per frame, the ratio;
#      then, where the Wayland test rig is built, 20 s through the screen-cast portal;
#   2. the stages of the capture and player ticks against their floors (bench_stages);
#   3. 3,000 capture and player ticks with the resident memory along the way (bench_ticks);
#   4. probeFrameLimit over 100,000 frame files (the last row of bench_stages);
#   5. the player playing at speeds 1 to 300 on the screen: ticks a second against what the period
#      asks, decodings a second, CPU (bench_pace); with PACE_BASELINE=BUILD_DIR, the bench_pace of
#      another build (an earlier commit) runs beside it, speed by speed.
# Builds nothing: run scripts/install-deps.sh --bench and scripts/build.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
seconds=${RECORD_SECONDS:-20}
for program in "$build/lumetra" "$build/bench/bench_stages" "$build/bench/bench_ticks" \
    "$build/bench/bench_pace" ${PACE_BASELINE:+"$PACE_BASELINE/bench/bench_pace"}; do
    [ -x "$program" ] || { echo "missing $program: run scripts/install-deps.sh --bench and scripts/build.sh" >&2; exit 2; }
done
for tool in Xvfb xdotool ffmpeg convert display; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh --bench" >&2; exit 2; }
done

work=$(mktemp -d)
exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp -noreset 2>/dev/null & echo "pid $!")
read -r _ xvfb <&3
read -r number <&3
export DISPLAY=":$number"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        if [ "$pid" = rig ]; then
            [ -f "$work/rig/env" ] && tests/wayland-rig/rig.sh stop "$work/rig" >/dev/null 2>&1
        else
            kill "$pid" 2>/dev/null || true
        fi
    done
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

bench/make-picture.sh "$work/screen.png"
display -window root "$work/screen.png" || true # sets the background, then exits with 1

ticks_per_second=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
frames_in() { find "$1" -maxdepth 1 -name "$2" | wc -l; }

# measure PID DIR PATTERN: CPU of PID and of the X server over $seconds s, and the frames that
# appeared in DIR meanwhile; prints "frames cpu_ms x_ms bytes".
measure() {
    local pid=$1 dir=$2 pattern=$3
    local frames0 cpu0 x0 frames1 cpu1 x1
    frames0=$(frames_in "$dir" "$pattern"); cpu0=$(cpu_ticks "$pid"); x0=$(cpu_ticks "$xvfb")
    sleep "$seconds"
    frames1=$(frames_in "$dir" "$pattern"); cpu1=$(cpu_ticks "$pid"); x1=$(cpu_ticks "$xvfb")
    local bytes
    bytes=$(find "$dir" -maxdepth 1 -name "$pattern" -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
    local all
    all=$(frames_in "$dir" "$pattern")
    echo "$((frames1 - frames0)) $(((cpu1 - cpu0) * 1000 / ticks_per_second)) $(((x1 - x0) * 1000 / ticks_per_second)) $((bytes / all))"
}

echo "== 1. ${seconds} s of recording, 1920 x 1080 screen, frames 1250 x 960 =="
mkdir -p "$work/home"
HOME="$work/home" QT_QPA_PLATFORM=xcb "$build/lumetra" 2>/dev/null &
lumetra=$!
pids+=("$lumetra")
for _ in $(seq 150); do
    window=$(xdotool search --onlyvisible --name '^Lumetra屏幕录像$' 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
done
xdotool mousemove --window "$window" 52 20 click 1
sleep 1
read -r ours_frames ours_ms ours_x ours_bytes < <(measure "$lumetra" "$work/home/Ostrel" '截图*.jpg')
ours_peak=$(awk '/VmHWM/ { print $2 }' "/proc/$lumetra/status")
xdotool mousemove --window "$window" 52 20 click 1
kill "$lumetra"

mkdir -p "$work/ffmpeg"
ffmpeg -nostdin -loglevel error -f x11grab -framerate 10/3 -video_size 1920x1080 -i "$DISPLAY" \
    -vf scale=1250:960 -q:v 5 -f image2 "$work/ffmpeg/f%d.jpg" &
ffmpeg=$!
pids+=("$ffmpeg")
sleep 1
read -r ff_frames ff_ms ff_x ff_bytes < <(measure "$ffmpeg" "$work/ffmpeg" 'f*.jpg')
kill -INT "$ffmpeg"
wait "$ffmpeg" 2>/dev/null || true

awk -v of="$ours_frames" -v om="$ours_ms" -v ox="$ours_x" -v ob="$ours_bytes" \
    -v ff="$ff_frames" -v fm="$ff_ms" -v fx="$ff_x" -v fb="$ff_bytes" -v peak="$ours_peak" 'BEGIN {
    printf "%-8s %7s %14s %14s %14s %14s\n", "", "frames", "CPU ms/frame", "X ms/frame", "sum ms/frame", "bytes/frame"
    printf "%-8s %7d %14.2f %14.2f %14.2f %14d\n", "lumetra", of, om / of, ox / of, (om + ox) / of, ob
    printf "%-8s %7d %14.2f %14.2f %14.2f %14d\n", "ffmpeg", ff, fm / ff, fx / ff, (fm + fx) / ff, fb
    printf "ratio lumetra / ffmpeg: %.2f (own CPU), %.2f (with the X server)\n", (om / of) / (fm / ff), ((om + ox) / of) / ((fm + fx) / ff)
    printf "peak RSS of the recorder: %d KiB\n", peak
}'

rig=tests/wayland-rig/rig.sh
preload="$build/tests/wayland-rig/liblumetra_wayland_preload.so"
window_program="$build/tests/lumetra_test_colorwindow"
if [ -f "$preload" ] && [ -x "$window_program" ] && command -v sway >/dev/null; then
    echo
    echo "== 1b. ${seconds} s on the Wayland rig through the screen-cast portal, 1920 x 1080 =="
    # The same picture, alternating with its mirror image every 150 ms: frames arrive only when
    # the screen changes, and a busy screen is the case that costs.
    convert "$work/screen.png" -flop "$work/mirrored.png"
    chmod a+rx "$work"
    chmod a+r "$work/screen.png" "$work/mirrored.png"
    mkdir "$work/rig"
    LUMETRA_WAYLAND_PRELOAD=$preload "$rig" start "$work/rig" >/dev/null
    pids+=(rig)
    "$rig" run "$work/rig" -- swaymsg output HEADLESS-1 mode 1920x1080 >/dev/null
    "$rig" bg "$work/rig" "$work/rig/window.pid" -- "$window_program" "$work/screen.png" \
        "$work/mirrored.png" /dev/null 150
    mkdir "$work/rig/recording"
    chown --reference="$work/rig" "$work/rig/recording"
    "$rig" bg "$work/rig" "$work/rig/lumetra.pid" -- env HOME="$work/rig/recording" "$PWD/$build/lumetra"
    "$rig" run "$work/rig" -- /usr/bin/python3 tests/wayland-rig/atspi.py --window "Lumetra屏幕录像" \
        press "屏幕录像" >/dev/null
    sleep 1
    wl_lumetra=$(cat "$work/rig/lumetra.pid")
    # The compositor's share: sway, the portals, PipeWire and its session manager.
    compositor=$(awk '$3 ~ /^(sway|xdg-desktop-portal|xdg-desktop-portal-wlr|pipewire|wireplumber)$/ { print $1 }' "$work/rig/pids")
    compositor_ticks() { local sum=0 pid; for pid in $compositor; do sum=$((sum + $(cpu_ticks "$pid"))); done; echo $sum; }
    c0=$(compositor_ticks)
    read -r wl_frames wl_ms _ wl_bytes < <(measure "$wl_lumetra" "$work/rig/recording/Ostrel" '截图*.jpg')
    c1=$(compositor_ticks)
    wl_peak=$(awk '/VmHWM/ { print $2 }' "/proc/$wl_lumetra/status")
    "$rig" stop "$work/rig" >/dev/null
    awk -v of="$ours_frames" -v om="$ours_ms" -v ox="$ours_x" -v wf="$wl_frames" -v wm="$wl_ms" \
        -v wc="$(((c1 - c0) * 1000 / ticks_per_second))" -v wb="$wl_bytes" -v peak="$wl_peak" 'BEGIN {
        printf "%-14s %7s %14s %20s %14s\n", "", "frames", "CPU ms/frame", "display ms/frame", "bytes/frame"
        printf "%-14s %7d %14.2f %20.2f %14s\n", "X11 (above)", of, om / of, ox / of, "-"
        printf "%-14s %7d %14.2f %20.2f %14d\n", "portal", wf, wm / wf, wc / wf, wb
        printf "display: the X server, or sway + portals + PipeWire + WirePlumber\n"
        printf "peak RSS of the recorder on Wayland: %d KiB\n", peak
    }'
fi

echo
echo "== 2. stages against their floors, and 4. the probe (bench_stages) =="
mkdir -p "$work/stages"
LUMETRA_BENCH_DIR="$work/stages" LUMETRA_BENCH_PICTURE="$work/screen.png" \
    "$build/bench/bench_stages"
rm -rf "$work/stages"

echo
echo "== 3. 3,000 ticks (bench_ticks) =="
mkdir -p "$work/ticks"
LUMETRA_BENCH_DIR="$work/ticks" QT_QPA_PLATFORM=xcb "$build/bench/bench_ticks" 2>/dev/null

echo
echo "== 5. the player at speeds 1 to 300, 4 s each (bench_pace) =="
mkdir -p "$work/pace"
pace() {
    LUMETRA_BENCH_DIR="$work/pace" LUMETRA_BENCH_PICTURE="$work/screen.png" \
        LUMETRA_BENCH_XSERVER_PID="$xvfb" QT_QPA_PLATFORM=xcb "$@" 2>/dev/null
}
if [ -z "${PACE_BASELINE:-}" ]; then
    pace "$build/bench/bench_pace"
else
    # Alternately, so that both meet the same load on the machine.
    header=
    for speed in 1 10 50 100 300; do
        for side in baseline ours; do
            program="$build/bench/bench_pace"
            [ "$side" = baseline ] && program="$PACE_BASELINE/bench/bench_pace"
            out=$(pace "$program" "$speed")
            [ -n "$header" ] || { header=1; printf '%-9s%s\n' "" "$(head -1 <<<"$out")"; }
            printf '%-9s%s\n' "$side" "$(tail -n +2 <<<"$out")"
        done
    done
fi
