# shellcheck shell=bash
# Sourced by the benchmark scripts that run the real program on an Xvfb of their own: measuring a
# process, a frame folder, and starting the recorder. The caller sets build (the build folder) and
# pids (the processes its cleanup ends).

# CPU time of a process in microseconds, to the nanosecond: the run time of each of its threads
# from /proc/PID/task/*/schedstat (stat's clock ticks of 10 ms are too coarse for a still tick).
cpu_us() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%d\n", s / 1000 }'; }
frames_in() { find "$1" -maxdepth 1 -name "$2" | wc -l; }
# Disk bytes of what a folder holds: a file of many names counts once.
disk_bytes() { du -s --block-size=1 "$1" | cut -f1; }

# start_lumetra HOME [PROGRAM]: starts the recorder (build/lumetra by default) and starts
# recording; sets lumetra and window.
start_lumetra() {
    mkdir -p "$1"
    HOME="$1" QT_QPA_PLATFORM=xcb "${2:-$build/lumetra}" 2>/dev/null &
    lumetra=$!
    pids+=("$lumetra")
    window=""
    for _ in $(seq 150); do
        window=$(xdotool search --onlyvisible --name '^Lumetra屏幕录像$' 2>/dev/null | head -1) && [ -n "$window" ] && break
        sleep 0.1
    done
    xdotool mousemove --window "$window" 52 20 click 1
}
