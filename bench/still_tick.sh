#!/bin/bash
# The still tick of the real program, steady state: on an Xvfb of its own (1920 x 1080, the busy
# picture of make-picture.sh), lumetra records a screen on which nothing changes for
# STILL_SECONDS (600 by default: some 2,000 ticks, among them a check of a band of the screen
# every 2.5 s), then ffmpeg records the same screen (x11grab, the same frame size and rate) for
# FFMPEG_SECONDS (20). Printed: CPU per tick of the recorder (all its threads; not its text
# reader, a process of its own that reads new pictures only, so nothing on a still screen once the
# first frame is read) and of the X server, from /proc/PID/task/*/schedstat; beside ffmpeg's per
# frame, as a ratio; and what a still tick writes: bytes handed to write calls (wchar) and bytes sent to
# the storage (write_bytes) of the recorder, and the growth of the folder on the disk (du: the
# frames' names, the index, its write-ahead log). The load of the machine, which is shared, at
# the start and the end.
# Run scripts/install-deps.sh --bench and scripts/build.sh first (BUILD_DIR, build by default).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
still_seconds=${STILL_SECONDS:-600}
ffmpeg_seconds=${FFMPEG_SECONDS:-20}
[ -x "$build/lumetra" ] || { echo "missing $build/lumetra: run scripts/build.sh" >&2; exit 2; }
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
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
bench/make-picture.sh "$work/screen.png"
display -window root "$work/screen.png" || true # sets the background, then exits with 1

# cpu_us, frames_in, disk_bytes, start_lumetra
source bench/recorder-rig.sh
io_field() { awk -v f="$2:" '$1 == f { print $2 }' /proc/"$1"/io; }

echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
home="$work/home"
start_lumetra "$home"
sleep 15 # the click's redraws settle, and the first frame's text is read and written
folder="$home/Ostrel"
f0=$(frames_in "$folder" '截图*.jpg'); c0=$(cpu_us "$lumetra"); x0=$(cpu_us "$xvfb")
w0=$(io_field "$lumetra" wchar); s0=$(io_field "$lumetra" write_bytes); d0=$(disk_bytes "$folder")
sleep "$still_seconds"
f1=$(frames_in "$folder" '截图*.jpg'); c1=$(cpu_us "$lumetra"); x1=$(cpu_us "$xvfb")
w1=$(io_field "$lumetra" wchar); s1=$(io_field "$lumetra" write_bytes); d1=$(disk_bytes "$folder")
distinct=$(find "$folder" -maxdepth 1 -name '截图*.jpg' -printf '%i\n' | sort -u | wc -l)
xdotool mousemove --window "$window" 52 20 click 1
sleep 1
kill "$lumetra"
wait "$lumetra" 2>/dev/null || true

mkdir -p "$work/ffmpeg"
ffmpeg -nostdin -loglevel error -f x11grab -framerate 10/3 -video_size 1920x1080 -i "$DISPLAY" \
    -vf scale=1250:960 -q:v 5 -f image2 "$work/ffmpeg/f%d.jpg" &
ffmpeg=$!
pids+=("$ffmpeg")
sleep 2
g0=$(frames_in "$work/ffmpeg" 'f*.jpg'); fc0=$(cpu_us "$ffmpeg"); fx0=$(cpu_us "$xvfb")
sleep "$ffmpeg_seconds"
g1=$(frames_in "$work/ffmpeg" 'f*.jpg'); fc1=$(cpu_us "$ffmpeg"); fx1=$(cpu_us "$xvfb")
kill -INT "$ffmpeg"
wait "$ffmpeg" 2>/dev/null || true
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

awk -v t="$((f1 - f0))" -v c="$((c1 - c0))" -v x="$((x1 - x0))" -v w="$((w1 - w0))" \
    -v s="$((s1 - s0))" -v d="$((d1 - d0))" -v g="$((g1 - g0))" -v fc="$((fc1 - fc0))" \
    -v fx="$((fx1 - fx0))" -v distinct="$distinct" 'BEGIN {
    printf "%-16s %7s %14s %14s %14s\n", "", "ticks", "CPU ms/tick", "X ms/tick", "sum ms/tick"
    printf "%-16s %7d %14.3f %14.3f %14.3f\n", "lumetra, still", t, c / 1000 / t, x / 1000 / t, (c + x) / 1000 / t
    printf "%-16s %7d %14.3f %14.3f %14.3f\n", "ffmpeg, a frame", g, fc / 1000 / g, fx / 1000 / g, (fc + fx) / 1000 / g
    printf "still tick / ffmpeg frame: %.3f (own CPU), %.3f (with the X server)\n", \
        (c / t) / (fc / g), ((c + x) / t) / ((fc + fx) / g)
    printf "a still tick writes: %.0f bytes (wchar), %.0f bytes to storage (write_bytes), %.0f bytes of disk space (du)\n", \
        w / t, s / t, d / t
    printf "distinct frame files in the run: %d\n", distinct
}'
