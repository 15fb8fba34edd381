#!/bin/bash
# The benchmark: on an Xvfb of its own (1920 x 1080, a busy picture made by make-picture.sh),
#   1. 20 s of recording by the real lumetra and 20 s by ffmpeg on a screen that changes at every
#      tick, CPU per frame of each (and of the X server over the same window) from /proc/PID/stat,
#      JPEG bytes per frame, the ratio;
#   1b. where the Wayland test rig is built, 20 s through the screen-cast portal on a changing
#      screen, then 20 s on a still one;
#   1c. the same on a still screen: CPU per tick, and disk bytes per frame (du), beside what a Qt
#      program whose 300 ms timer does nothing costs a tick (bench_timer_floor);
#   1d. a scripted working session (WORK_SECONDS, 600 by default): bursts of typing for 3 s, then
#      7 s of nothing, recorded by lumetra and ffmpeg at once: CPU and disk bytes per tick;
#   2. the stages of the capture and player ticks against their floors (bench_stages);
#   1e. the longest wait of an event in the recorder's window while recording starts and runs, on
#      the X11 screen above and, where the Wayland rig is built, through the portal (bench_gui_wait);
#   1f. the same while the run before, 100,000 frames, is kept, and when it was kept;
#   7. listing 100 kept runs of 10,000 frames each, as the player's 以前的录像… does (bench_runs);
#   2b. the scaler again as distributions build it (-O2), its portable kernels beside Qt's smooth
#      scaling;
#   2c. with TICK_BASELINE=BUILD_DIR, the capture tick of a changing and of a still screen
#      (bench_stages), and the real program's still tick as in 1c, beside those of another build
#      (an earlier commit), alternately;
#   3. 3,000 capture and player ticks with the resident memory along the way (bench_ticks);
#   3b. the capture tick with five excluded windows on the screen beside the same five windows not
#      excluded, by turns, changing and still screen (bench_ticks excluded);
#   4. probeFrameLimit over 100,000 frame files (the last row of bench_stages);
#   5. the player playing at speeds 1 to 300 on the screen: ticks a second against what the period
#      asks, decodings a second, CPU (bench_pace); with PACE_BASELINE=BUILD_DIR, the bench_pace of
#      another build (an earlier commit) runs beside it, speed by speed;
#   6. exporting 3,000 frames as a video, lumetra --export against ffmpeg, on a recording where
#      every frame changes and on one of long still stretches (hard links), and the decoding of a
#      frame for the video beside its peers (bench_export).
# Run scripts/install-deps.sh --bench and scripts/build.sh first. The one thing built here is
# bench_stages with Debian's compiler flags, in build-O2/ (configured on the first run, brought up
# to date on later ones), before anything is measured.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
seconds=${RECORD_SECONDS:-20}
work_seconds=${WORK_SECONDS:-600}
for program in "$build/lumetra" "$build/bench/bench_stages" "$build/bench/bench_ticks" \
    "$build/bench/bench_screen_driver" "$build/bench/bench_pace" "$build/bench/make_recording" \
    "$build/bench/bench_export" "$build/bench/bench_timer_floor" "$build/bench/bench_gui_wait" \
    "$build/bench/bench_runs" \
    ${PACE_BASELINE:+"$PACE_BASELINE/bench/bench_pace"} \
    ${TICK_BASELINE:+"$TICK_BASELINE/bench/bench_stages" "$TICK_BASELINE/lumetra"}; do
    [ -x "$program" ] || { echo "missing $program: run scripts/install-deps.sh --bench and scripts/build.sh" >&2; exit 2; }
done
for tool in Xvfb xdotool ffmpeg ffprobe convert display; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh --bench" >&2; exit 2; }
done

# The flags dpkg-buildflags gives a Debian package (-g -O2 and hardening), with the build type
# that dh_auto_configure passes, so that no build type adds its own -O3.
o2=${O2_BUILD_DIR:-build-O2}
o2_flags=$(dpkg-buildflags --get CXXFLAGS 2>/dev/null || echo "-g -O2")
echo "== building $o2/bench/bench_stages with: $o2_flags =="
mkdir -p "$o2"
cmake -S . -B "$o2" -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="$o2_flags" >"$o2/bench-build.log" 2>&1 \
    && cmake --build "$o2" --target bench_stages --parallel "$(nproc)" >>"$o2/bench-build.log" 2>&1 \
    || { cat "$o2/bench-build.log" >&2; exit 1; }

work=$(mktemp -d)
rigdir=
exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp -noreset 2>/dev/null & echo "pid $!")
read -r _ xvfb <&3
read -r number <&3
export DISPLAY=":$number"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        if [ "$pid" = rig ]; then
            [ -f "$rigdir/env" ] && tests/wayland-rig/rig.sh stop "$rigdir" >/dev/null 2>&1
            rm -rf "$rigdir"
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

# cpu_us, frames_in, disk_bytes, start_lumetra
source bench/recorder-rig.sh

# measure PID DIR PATTERN: CPU of PID and of the X server over $seconds s, and the frames that
# appeared in DIR meanwhile; prints "frames cpu_ms x_ms bytes".
measure() {
    local pid=$1 dir=$2 pattern=$3
    local frames0 cpu0 x0 frames1 cpu1 x1
    frames0=$(frames_in "$dir" "$pattern"); cpu0=$(cpu_us "$pid"); x0=$(cpu_us "$xvfb")
    sleep "$seconds"
    frames1=$(frames_in "$dir" "$pattern"); cpu1=$(cpu_us "$pid"); x1=$(cpu_us "$xvfb")
    local bytes
    bytes=$(find "$dir" -maxdepth 1 -name "$pattern" -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
    local all
    all=$(frames_in "$dir" "$pattern")
    awk -v f="$((frames1 - frames0))" -v c="$((cpu1 - cpu0))" -v x="$((x1 - x0))" -v b="$((bytes / all))" \
        'BEGIN { printf "%d %.3f %.3f %d\n", f, c / 1000, x / 1000, b }'
}

# start_ffmpeg DIR: ffmpeg's recording of the same screen, as a time-lapse of JPEG files; sets ffmpeg.
start_ffmpeg() {
    mkdir -p "$1"
    ffmpeg -nostdin -loglevel error -f x11grab -framerate 10/3 -video_size 1920x1080 -i "$DISPLAY" \
        -vf scale=1250:960 -q:v 5 -f image2 "$1/f%d.jpg" &
    ffmpeg=$!
    pids+=("$ffmpeg")
}

echo "== 1. ${seconds} s of recording, 1920 x 1080 screen changing at every tick, frames 1250 x 960 =="
"$build/bench/bench_screen_driver" every 150 &
driver=$!
pids+=("$driver")
start_lumetra "$work/home"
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

kill "$driver"

awk -v of="$ours_frames" -v om="$ours_ms" -v ox="$ours_x" -v ob="$ours_bytes" \
    -v ff="$ff_frames" -v fm="$ff_ms" -v fx="$ff_x" -v fb="$ff_bytes" -v peak="$ours_peak" 'BEGIN {
    printf "%-8s %7s %14s %14s %14s %14s\n", "", "frames", "CPU ms/frame", "X ms/frame", "sum ms/frame", "bytes/frame"
    printf "%-8s %7d %14.2f %14.2f %14.2f %14d\n", "lumetra", of, om / of, ox / of, (om + ox) / of, ob
    printf "%-8s %7d %14.2f %14.2f %14.2f %14d\n", "ffmpeg", ff, fm / ff, fx / ff, (fm + fx) / ff, fb
    printf "ratio lumetra / ffmpeg: %.2f (own CPU), %.2f (with the X server)\n", (om / of) / (fm / ff), ((om + ox) / of) / ((fm + fx) / ff)
    printf "peak RSS of the recorder: %d KiB\n", peak
}'

echo
echo "== 1e. the longest wait of an event in the recorder's window, X11, screen changing =="
"$build/bench/bench_screen_driver" every 150 &
driver=$!
pids+=("$driver")
read -r x_start x_run x_ticks x_frames < <(QT_QPA_PLATFORM=xcb \
    "$build/bench/bench_gui_wait" "$seconds" 2>/dev/null)
kill "$driver"
printf "X11: %d ms in the first 2 s of recording, %d ms after (goal: under 100 ms); %d ticks, %d frames\n" \
    "$x_start" "$x_run" "$x_ticks" "$x_frames"

echo
echo "== 1f. the same, while the run before (100,000 frames) is kept =="
"$build/bench/bench_screen_driver" every 150 &
driver=$!
pids+=("$driver")
read -r k_start k_run k_ticks k_frames k_kept < <(QT_QPA_PLATFORM=xcb \
    "$build/bench/bench_gui_wait" "$seconds" 100000 2>/dev/null)
kill "$driver"
printf "X11, keeping 100,000 frames: %d ms in the first 2 s (%d ms without, 1e.), %d ms after (%d ms); %d ticks, %d frames; kept %d ms after the click\n" \
    "$k_start" "$x_start" "$k_run" "$x_run" "$k_ticks" "$k_frames" "$k_kept"

echo
echo "== 1c. ${seconds} s of recording a still screen =="
start_lumetra "$work/still"
sleep 2 # the click's redraws settle
still_first=$(disk_bytes "$work/still/Ostrel")
read -r st_frames st_ms st_x _ < <(measure "$lumetra" "$work/still/Ostrel" '截图*.jpg')
st_disk=$(($(disk_bytes "$work/still/Ostrel") - still_first))
xdotool mousemove --window "$window" 52 20 click 1
kill "$lumetra"
start_ffmpeg "$work/ffstill"
sleep 1
read -r fs_frames fs_ms fs_x fs_bytes < <(measure "$ffmpeg" "$work/ffstill" 'f*.jpg')
kill -INT "$ffmpeg"
wait "$ffmpeg" 2>/dev/null || true
QT_QPA_PLATFORM=xcb "$build/bench/bench_timer_floor" 2>/dev/null &
floor=$!
pids+=("$floor")
sleep 2
floor0=$(cpu_us "$floor")
sleep "$seconds"
floor_ms=$(awk -v c="$(($(cpu_us "$floor") - floor0))" 'BEGIN { printf "%.3f", c / 1000 }')
kill "$floor"
awk -v of="$ours_frames" -v om="$ours_ms" -v sf="$st_frames" -v sm="$st_ms" -v sx="$st_x" \
    -v sd="$st_disk" -v ff="$fs_frames" -v fm="$fs_ms" -v fx="$fs_x" -v fb="$fs_bytes" \
    -v qm="$floor_ms" -v qt="$(awk -v s="$seconds" 'BEGIN { print int(s / 0.3) }')" 'BEGIN {
    printf "%-22s %7s %14s %14s %16s\n", "", "ticks", "CPU ms/tick", "X ms/tick", "disk bytes/tick"
    printf "%-22s %7d %14.3f %14.3f %16d\n", "lumetra, still", sf, sm / sf, sx / sf, sd / sf
    printf "%-22s %7d %14.3f %14s %16s\n", "lumetra, changing (1.)", of, om / of, "-", "-"
    printf "%-22s %7d %14.3f %14.3f %16d\n", "ffmpeg, still", ff, fm / ff, fx / ff, fb
    printf "%-22s %7d %14.3f %14s %16s\n", "Qt timer, idle ticks", qt, qm / qt, "-", "-"
    printf "still tick / ffmpeg frame: %.3f; still tick / changing tick: %.3f\n", (sm / sf) / (fm / ff), (sm / sf) / (om / of)
    printf "still tick beyond the Qt timer floor: %.3f ms\n", sm / sf - qm / qt
}'

echo
echo "== 1d. a working session of ${work_seconds} s: 3 s of typing, 7 s still, over and over =="
"$build/bench/bench_screen_driver" bursts 3 7 &
driver=$!
pids+=("$driver")
start_lumetra "$work/session"
start_ffmpeg "$work/ffsession"
sleep 1
l0=$(cpu_us "$lumetra"); f0=$(cpu_us "$ffmpeg")
lt0=$(frames_in "$work/session/Ostrel" '截图*.jpg'); ft0=$(frames_in "$work/ffsession" 'f*.jpg')
ld0=$(disk_bytes "$work/session/Ostrel"); fd0=$(disk_bytes "$work/ffsession")
sleep "$work_seconds"
l1=$(cpu_us "$lumetra"); f1=$(cpu_us "$ffmpeg")
lt1=$(frames_in "$work/session/Ostrel" '截图*.jpg'); ft1=$(frames_in "$work/ffsession" 'f*.jpg')
ld1=$(disk_bytes "$work/session/Ostrel"); fd1=$(disk_bytes "$work/ffsession")
unique=$(find "$work/session/Ostrel" -name '截图*.jpg' -printf '%i\n' | sort -u | wc -l)
xdotool mousemove --window "$window" 52 20 click 1
kill "$lumetra" "$driver"
kill -INT "$ffmpeg"
wait "$ffmpeg" 2>/dev/null || true
awk -v lt="$((lt1 - lt0))" -v lc="$(((l1 - l0) / 1000))" -v ld="$((ld1 - ld0))" \
    -v ft="$((ft1 - ft0))" -v fc="$(((f1 - f0) / 1000))" -v fd="$((fd1 - fd0))" 'BEGIN {
    printf "%-8s %7s %14s %16s\n", "", "ticks", "CPU ms/tick", "disk bytes/tick"
    printf "%-8s %7d %14.3f %16d\n", "lumetra", lt, lc / lt, ld / lt
    printf "%-8s %7d %14.3f %16d\n", "ffmpeg", ft, fc / ft, fd / ft
    printf "ratio lumetra / ffmpeg: %.3f (CPU), %.3f (disk)\n", (lc / lt) / (fc / ft), (ld / lt) / (fd / ft)
}'
echo "files stored (the screen changed): $unique for $(find "$work/session/Ostrel" -name '截图*.jpg' | wc -l) frames"

rig=tests/wayland-rig/rig.sh
preload="$build/tests/wayland-rig/liblumetra_wayland_preload.so"
window_program="$build/tests/lumetra_test_colorwindow"
if [ -f "$preload" ] && [ -x "$window_program" ] && command -v sway >/dev/null; then
    echo
    echo "== 1b. ${seconds} s on the Wayland rig through the screen-cast portal, 1920 x 1080 =="
    # The same picture, alternating with its mirror image every 150 ms: frames arrive only when
    # the screen changes, and a busy screen is the case that costs.
    convert "$work/screen.png" -flop "$work/mirrored.png"
    # The rig's folder of its own, and copies of what its user runs and reads: that user may
    # have no way into this checkout or into $work.
    rigdir=$(mktemp -d)
    LUMETRA_WAYLAND_PRELOAD=$preload "$rig" start "$rigdir" >/dev/null
    pids+=(rig)
    mapfile -t copies < <("$rig" copy "$rigdir" "$build/lumetra" "$window_program" \
        "$work/screen.png" "$work/mirrored.png")
    "$rig" run "$rigdir" -- swaymsg output HEADLESS-1 mode 1920x1080 >/dev/null
    "$rig" bg "$rigdir" "$rigdir/window.pid" -- "${copies[1]}" "${copies[2]}" "${copies[3]}" \
        /dev/null 150
    mkdir "$rigdir/recording"
    chown --reference="$rigdir" "$rigdir/recording"
    "$rig" bg "$rigdir" "$rigdir/lumetra.pid" -- env HOME="$rigdir/recording" "${copies[0]}"
    "$rig" run "$rigdir" -- /usr/bin/python3 "$rigdir/lib/atspi.py" --window "Lumetra屏幕录像" \
        press "屏幕录像" >/dev/null
    sleep 1
    wl_lumetra=$(cat "$rigdir/lumetra.pid")
    # The compositor's share: sway, the portals, PipeWire and its session manager.
    compositor=$(awk '$3 ~ /^(sway|xdg-desktop-portal|xdg-desktop-portal-wlr|pipewire|wireplumber)$/ { print $1 }' "$rigdir/pids")
    compositor_ticks() { local sum=0 pid; for pid in $compositor; do sum=$((sum + $(cpu_us "$pid"))); done; echo $sum; }
    c0=$(compositor_ticks)
    read -r wl_frames wl_ms _ wl_bytes < <(measure "$wl_lumetra" "$rigdir/recording/Ostrel" '截图*.jpg')
    c1=$(compositor_ticks)
    wl_peak=$(awk '/VmHWM/ { print $2 }' "/proc/$wl_lumetra/status")
    # Then a still screen through the cast: the window keeps one picture, nothing else moves.
    kill "$(cat "$rigdir/window.pid")"
    "$rig" bg "$rigdir" "$rigdir/still.pid" -- "${copies[1]}" "${copies[2]}" "${copies[2]}" \
        "$rigdir/never"
    sleep 3
    read -r ws_frames ws_ms _ _ < <(measure "$wl_lumetra" "$rigdir/recording/Ostrel" '截图*.jpg')
    # The longest wait of an event while a recording starts and runs through the portal, the
    # screen changing again (1e.): the recorder above is closed first, so that one cast runs.
    kill "$wl_lumetra" "$(cat "$rigdir/still.pid")"
    "$rig" bg "$rigdir" "$rigdir/window2.pid" -- "${copies[1]}" "${copies[2]}" "${copies[3]}" \
        /dev/null 150
    mapfile -t waiter < <("$rig" copy "$rigdir" "$build/bench/bench_gui_wait")
    wl_wait=$("$rig" run "$rigdir" -- "${waiter[0]}" "$seconds" 2>/dev/null | tail -1)
    "$rig" stop "$rigdir" >/dev/null
    awk -v of="$ours_frames" -v om="$ours_ms" -v ox="$ours_x" -v wf="$wl_frames" -v wm="$wl_ms" \
        -v wc="$(((c1 - c0) / 1000))" -v wb="$wl_bytes" -v peak="$wl_peak" \
        -v sf="$st_frames" -v sm="$st_ms" -v wsf="$ws_frames" -v wsm="$ws_ms" 'BEGIN {
        printf "%-14s %7s %14s %20s %14s\n", "", "frames", "CPU ms/frame", "display ms/frame", "bytes/frame"
        printf "%-14s %7d %14.2f %20.2f %14s\n", "X11 (above)", of, om / of, ox / of, "-"
        printf "%-14s %7d %14.2f %20.2f %14d\n", "portal", wf, wm / wf, wc / wf, wb
        printf "display: the X server, or sway + portals + PipeWire + WirePlumber\n"
        printf "ratio portal / X11: %.2f (own CPU per frame)\n", (wm / wf) / (om / of)
        printf "peak RSS of the recorder on Wayland: %d KiB\n", peak
        printf "still screen: %d ticks, %.3f CPU ms a tick through the portal, %.3f on X11 (1c.): %.2f\n", wsf, wsm / wsf, sm / sf, (wsm / wsf) / (sm / sf)
    }'
    read -r w_start w_run w_ticks w_frames <<<"$wl_wait"
    printf "portal: the longest wait of an event %d ms in the first 2 s of recording, %d ms after (goal: under 100 ms); %d ticks, %d frames\n" \
        "$w_start" "$w_run" "$w_ticks" "$w_frames"
fi

echo
echo "== 2. stages against their floors, and 4. the probe (bench_stages) =="
mkdir -p "$work/stages"
LUMETRA_BENCH_DIR="$work/stages" LUMETRA_BENCH_PICTURE="$work/screen.png" \
    "$build/bench/bench_stages"

echo
echo "== 2b. the scaler built with distributions' flags: $o2_flags =="
LUMETRA_BENCH_DIR="$work/stages" LUMETRA_BENCH_PICTURE="$work/screen.png" \
    "$o2/bench/bench_stages" --benchmark_filter='^(floorCopyScreen|scaleOurs|scalePortable|scaleQtSmooth)/'
rm -rf "$work/stages"

if [ -n "${TICK_BASELINE:-}" ]; then
    echo
    echo "== 2c. the capture tick beside the build in $TICK_BASELINE, alternately, 3 rounds =="
    # median CPU ms of a benchmark in bench_stages' output
    cpu_of() { awk -v name="$1/repeats:5/process_time_median" '$1 == name { print $4 }'; }
    : >"$work/ticks.txt"
    : >"$work/real.txt"
    for round in 1 2 3; do
        for side in baseline ours; do
            program="$build/bench/bench_stages"
            [ "$side" = baseline ] && program="$TICK_BASELINE/bench/bench_stages"
            rm -rf "$work/tick-$side" && mkdir -p "$work/tick-$side/Ostrel"
            out=$(LUMETRA_BENCH_DIR="$work/tick-$side" LUMETRA_BENCH_PICTURE="$work/screen.png" \
                "$program" --benchmark_filter='^captureTick' 2>/dev/null)
            echo "$side $(cpu_of captureTick <<<"$out") $(cpu_of captureTickStill <<<"$out")" >>"$work/ticks.txt"
        done
    done
    # The real programs on a still screen, as in 1c: CPU per tick over $seconds s each.
    for round in 1 2 3; do
        for side in baseline ours; do
            program="$build/lumetra"
            [ "$side" = baseline ] && program="$TICK_BASELINE/lumetra"
            start_lumetra "$work/still-$side-$round" "$program"
            sleep 2 # the click's redraws settle
            read -r frames ms _ _ < <(measure "$lumetra" "$work/still-$side-$round/Ostrel" '截图*.jpg')
            xdotool mousemove --window "$window" 52 20 click 1
            kill "$lumetra"
            wait "$lumetra" 2>/dev/null || true
            rm -rf "$work/still-$side-$round"
            awk -v s="$side" -v f="$frames" -v m="$ms" 'BEGIN { printf "%s-real %s\n", s, m / f }' >>"$work/real.txt"
        done
    done
    awk 'function median(a, n,   i, j, t) { for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t } return a[int((n + 1) / 2)] }
        FNR == NR { r[$1, ++rn[$1]] = $2; next }
        { n[$1]++; c[$1, n[$1]] = $2; s[$1, n[$1]] = $3 }
        END {
            for (side in n) { for (i = 1; i <= n[side]; i++) { cc[i] = c[side, i]; ss[i] = s[side, i] } mc[side] = median(cc, n[side]); ms[side] = median(ss, n[side]) }
            printf "%-9s %16s %16s\n", "", "changing ms CPU", "still ms CPU"
            printf "%-9s %16.3f %16.4f\n", "baseline", mc["baseline"], ms["baseline"]
            printf "%-9s %16.3f %16.4f\n", "ours", mc["ours"], ms["ours"]
            printf "ours / baseline (median of 3): changing tick %.3f, still tick %.3f\n", mc["ours"] / mc["baseline"], ms["ours"] / ms["baseline"]
            for (i = 1; i <= 3; i++) { rb[i] = r["baseline-real", i]; ro[i] = r["ours-real", i] }
            b = median(rb, 3); o = median(ro, 3)
            printf "the real programs on a still screen, CPU ms a tick (1c.): baseline %.3f, ours %.3f, ours / baseline %.3f\n", b, o, o / b
        }' "$work/real.txt" "$work/ticks.txt"
    rm -rf "$work/tick-baseline" "$work/tick-ours"
fi

echo
echo "== 7. listing 100 kept runs of 10,000 frames each (bench_runs) =="
read -r runs_first runs_ms runs_cpu runs_listed < <("$build/bench/bench_runs" 100 10000)
printf "%d runs listed in %.2f ms (%.2f ms of CPU; goal: the player's list under 200 ms); %d ms the first time, counting every frame of runs without a summary\n" \
    "$runs_listed" "$runs_ms" "$runs_cpu" "$runs_first"

echo
echo "== 3. 3,000 ticks (bench_ticks) =="
mkdir -p "$work/ticks"
LUMETRA_BENCH_DIR="$work/ticks" QT_QPA_PLATFORM=xcb "$build/bench/bench_ticks" 2>/dev/null

echo
echo "== 3b. five excluded windows on the screen beside none, by turns (bench_ticks excluded) =="
LUMETRA_BENCH_DIR="$work/ticks" LUMETRA_BENCH_XSERVER_PID="$xvfb" QT_QPA_PLATFORM=xcb \
    "$build/bench/bench_ticks" excluded 2>/dev/null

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

echo
frames=${EXPORT_FRAMES:-3000}
echo "== 6. exporting $frames frames: lumetra --export against ffmpeg =="
# Runs alternate between the two, EXPORT_RUNS times each (3 by default); medians are printed.
runs=${EXPORT_RUNS:-3}
mkdir -p "$work/export"
# Every frame changed a little (text typed, the pointer, the clock); and 10 runs of 20 changed
# frames, each followed by 280 hard links of the last (84 s of an idle screen).
"$build/bench/make_recording" "$work/screen.png" "$work/export/busy" "$frames" "$frames" 0 2>/dev/null
"$build/bench/make_recording" "$work/screen.png" "$work/export/still" "$frames" 20 280 2>/dev/null

# timed FILE COMMAND...: runs COMMAND and appends "wall_s cpu_s" (user + system, children included).
timed() {
    local file=$1 times
    shift
    times=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1 )
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$times" >>"$file"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
video_frames() { ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 "$1"; }

for kind in busy still; do
    dir=$work/export/$kind
    : >"$dir.ours" && : >"$dir.ffmpeg"
    for _ in $(seq "$runs"); do
        # No display: the export runs on the command line alone.
        timed "$dir.ours" env -u DISPLAY HOME="$dir" "$build/lumetra" --export "$dir-ours.mp4"
        timed "$dir.ffmpeg" ffmpeg -nostdin -loglevel error -y -framerate 30 -i "$dir/Ostrel/截图%d.jpg" \
            -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p "$dir-ffmpeg.mp4"
    done
    echo
    echo "$kind: $frames frames, $(find "$dir/Ostrel" -name '*.jpg' -printf '%i\n' | sort -u | wc -l) different files"
    awk -v ow="$(cut -d' ' -f1 "$dir.ours" | median)" -v oc="$(cut -d' ' -f2 "$dir.ours" | median)" \
        -v fw="$(cut -d' ' -f1 "$dir.ffmpeg" | median)" -v fc="$(cut -d' ' -f2 "$dir.ffmpeg" | median)" \
        -v of="$(video_frames "$dir-ours.mp4")" -v ff="$(video_frames "$dir-ffmpeg.mp4")" \
        -v ob="$(stat -c %s "$dir-ours.mp4")" -v fb="$(stat -c %s "$dir-ffmpeg.mp4")" -v runs="$runs" 'BEGIN {
        printf "%-8s %13s %9s %9s %12s\n", "", "video frames", "wall s", "CPU s", "bytes"
        printf "%-8s %13d %9.2f %9.2f %12d\n", "lumetra", of, ow, oc, ob
        printf "%-8s %13d %9.2f %9.2f %12d\n", "ffmpeg", ff, fw, fc, fb
        printf "lumetra / ffmpeg (median of %d): wall %.2f, CPU %.2f, bytes %.3f\n", runs, ow / fw, oc / fc, ob / fb
    }'
    rm -f "$dir-ours.mp4" "$dir-ffmpeg.mp4"
done

echo
LUMETRA_BENCH_FRAME="$work/export/busy/Ostrel/截图1.jpg" "$build/bench/bench_export"
