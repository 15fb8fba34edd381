#!/bin/bash
# A private, headless Wayland desktop for the tests: sway on a virtual 1280x720 output, its own
# session bus, PipeWire with WirePlumber, the ScreenCast portal (xdg-desktop-portal with the wlr
# back-end) and the accessibility bus. Nothing here touches a display or bus the machine may have.
#
#   rig.sh start WORKDIR                  start everything, wait until ready, write WORKDIR/env
#   rig.sh stop WORKDIR                   stop every process the rig recorded, remove the runtime dir
#   rig.sh run WORKDIR -- CMD [ARG...]    run CMD inside the rig as the rig user, in the foreground
#   rig.sh bg WORKDIR PIDFILE -- CMD...   the same in the background; its PID goes to PIDFILE and
#                                         its output to PIDFILE.log
#   rig.sh copy WORKDIR FILE...           copy files (the program under test, say) into
#                                         WORKDIR/lib for the rig user; prints the copies' paths
#
# The rig user may have no way into the caller's checkout or build tree (a clone in a private
# folder): whatever it runs or reads comes from WORKDIR. start copies the rig's own scripts there
# (WORKDIR/lib/atspi.py, portal-check.py, the preload library); copy does it for the rest.
#
# sway will not run as root and the portal serves only callers of its own user, so when started by
# root the rig and everything run in it use an unprivileged user (LUMETRA_RIG_USER, by default
# lumetra-rig, created when missing). Started by anyone else, the rig runs as that user.
#
# xdg-desktop-portal-wlr needs the preload library built from dmabuf-preload.c (see README.md): its
# path comes from LUMETRA_WAYLAND_PRELOAD, or else build/tests/wayland-rig/ in the repository.
# LUMETRA_WAYLAND_PRELOAD=none starts the portal without it, to see that screen casts then fail.
# RIG_TRACE=1 prints when each service came up.
set -euo pipefail

readonly ME=rig.sh
readonly HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly OUTPUT=HEADLESS-1
readonly BACKGROUND=ff8000

die() {
    echo "$ME: $*" >&2
    exit 1
}

usage() {
    die "usage: $ME start|stop WORKDIR | run WORKDIR -- CMD... | bg WORKDIR PIDFILE -- CMD... |" \
        "copy WORKDIR FILE..."
}

# The user the rig's processes run as, and how to become it.
rig_user_setup() {
    if [ "$(id -u)" -ne 0 ]; then
        RIG_USER=$(id -un)
    else
        RIG_USER=${LUMETRA_RIG_USER:-lumetra-rig}
        if ! id -u "$RIG_USER" >/dev/null 2>&1; then
            # Two rigs starting at once may both try; the loser only needs the user to exist.
            useradd --system --user-group --no-create-home --home-dir /nonexistent \
                --shell /usr/sbin/nologin "$RIG_USER" 2>/dev/null || true
            id -u "$RIG_USER" >/dev/null 2>&1 || die "could not create the user $RIG_USER"
        fi
    fi
    RIG_UID=$(id -u "$RIG_USER")
    RIG_GID=$(id -g "$RIG_USER")
}

# rig_argv CMD...: sets RIG_ARGV to the command line that runs CMD as the rig user with exactly
# the environment in the array ENVIRONMENT. Callers run it as a simple command, so that a process
# started in the background is CMD itself (setpriv and env exec it) and its PID is CMD's.
rig_argv() {
    RIG_ARGV=()
    if [ "$(id -u)" -eq 0 ]; then
        RIG_ARGV=(setpriv --reuid="$RIG_UID" --regid="$RIG_GID" --init-groups)
    fi
    RIG_ARGV+=(env -i "${ENVIRONMENT[@]}" "$@")
}

as_rig() {
    rig_argv "$@"
    "${RIG_ARGV[@]}"
}

# Sets the paths under WORKDIR and the environment every rig process gets.
layout() {
    [ -d "$1" ] || die "$1 is not a directory (the caller creates WORKDIR)"
    W=$(cd "$1" && pwd)
    RUNTIME=$W/run
    LOGS=$W/logs
    PIDS=$W/pids
    BUS=$RUNTIME/bus
    ENVIRONMENT=(
        PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin
        LANG=C.UTF-8
        HOME="$W/home"
        USER="$RIG_USER"
        LOGNAME="$RIG_USER"
        XDG_RUNTIME_DIR="$RUNTIME"
        XDG_CONFIG_HOME="$W/config"
        XDG_DATA_HOME="$W/data"
        XDG_STATE_HOME="$W/state"
        XDG_CACHE_HOME="$W/cache"
        XDG_CURRENT_DESKTOP=sway
        XDG_SESSION_TYPE=wayland
        DBUS_SESSION_BUS_ADDRESS="unix:path=$BUS"
        # No dconf-service behind our back: settings stay in memory.
        GSETTINGS_BACKEND=memory
    )
}

# stat_fields PID: sets FIELDS to the fields of /proc/PID/stat after the command name (FIELDS[0]
# the state, FIELDS[1] the parent, FIELDS[19] the start time); fails when there is no such process.
stat_fields() {
    local stat
    { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
    read -r -a FIELDS <<<"${stat##*) }"
}

# /proc/PID/stat's start time: with the PID, it names one process for good, so a PID reused by an
# unrelated process after the rig's one ended is never signalled.
start_time() {
    stat_fields "$1" || return 1
    echo "${FIELDS[19]}"
}

# Whether the recorded process PID/START still runs (a zombie has finished).
alive() {
    stat_fields "$1" && [ "${FIELDS[19]}" = "$2" ] && [ "${FIELDS[0]}" != Z ]
}

running() {
    stat_fields "$1" && [ "${FIELDS[0]}" != Z ]
}

record() { # PID NAME
    local start
    start=$(start_time "$1") || return 0
    echo "$1 $start $2" >>"$PIDS"
}

# Adds to the pid file the processes the recorded ones started themselves (the accessibility
# bus daemon and its registry, children of a command run with bg), so they are stopped by PID too.
record_descendants() {
    [ -f "$PIDS" ] || return 0
    local -A known=()
    local pid start name stat fields found=1
    while read -r pid start name; do known[$pid]=1; done <"$PIDS"
    while [ "$found" = 1 ]; do
        found=0
        for stat in /proc/[0-9]*/stat; do
            pid=${stat#/proc/}
            pid=${pid%/stat}
            [ -z "${known[$pid]:-}" ] || continue
            { read -r stat <"$stat"; } 2>/dev/null || continue
            read -r -a fields <<<"${stat##*) }"
            if [ -n "${known[${fields[1]}]:-}" ]; then
                name=${stat#*(}
                name=${name%)*}
                echo "$pid ${fields[19]} ${name// /_}" >>"$PIDS"
                known[$pid]=1
                found=1
            fi
        done
    done
}

# launch NAME CMD...: starts a rig daemon with its output in logs/NAME.log and records its PID.
launch() {
    local name=$1
    shift
    rig_argv "$@"
    "${RIG_ARGV[@]}" </dev/null >"$LOGS/$name.log" 2>&1 &
    LAUNCHED=$!
    record "$LAUNCHED" "$name"
}

# wait_for WHAT SECONDS PID CMD...: polls CMD until it succeeds; gives up when the process PID that
# should bring WHAT ends, or after SECONDS.
wait_for() {
    local what=$1 seconds=$2 pid=$3 log=$4
    shift 4
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        if ! running "$pid"; then
            fail "$what: the process ended" "$log"
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            fail "$what did not come up within $seconds s" "$log"
        fi
        sleep 0.05
    done
    [ -z "${RIG_TRACE:-}" ] || echo "$ME: $what ready at ${EPOCHREALTIME}" >&2
}

# fail MESSAGE LOG: reports a start that went wrong, stops what did start, exits non-zero.
fail() {
    echo "$ME: $1 (log: $2)" >&2
    if [ -f "$2" ]; then tail -n 15 "$2" | sed 's/^/    /' >&2; fi
    stop_rig >/dev/null 2>&1 || true
    exit 1
}

has_bus_name() {
    as_rig dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q true
}

has_a11y_name() {
    as_rig dbus-send --bus="$A11Y_BUS" --print-reply=literal --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q true
}

wireplumber_connected() {
    as_rig pw-cli ls Client | grep -q -i wireplumber
}

preload_library() {
    [ "${LUMETRA_WAYLAND_PRELOAD:-}" != none ] || return 0
    local library=${LUMETRA_WAYLAND_PRELOAD:-$(cd "$HERE/../.." && pwd)/build/tests/wayland-rig/liblumetra_wayland_preload.so}
    [ -f "$library" ] || die "the preload library $library is missing: build the target" \
        "lumetra_wayland_preload or set LUMETRA_WAYLAND_PRELOAD"
    echo "$library"
}

write_configs() {
    mkdir -p "$W/config/sway" "$W/config/xdg-desktop-portal-wlr"
    cat >"$W/config/sway/config" <<EOF
output $OUTPUT mode 1280x720 position 0 0
# The rig starts swaybg itself: sway would run it (and swaynag, on a config error) detached, out
# of reach of the pid file.
swaybg_command -
swaynag_command -
default_border none
default_floating_border none
xwayland disable
# The program's windows keep their own size, so the rest of the output shows the background.
for_window [title="^Lumetra屏幕录像\$"] floating enable
for_window [title="^Lumetra屏幕录像播放器\$"] floating enable
EOF
    # No chooser: the portal casts the one output without asking anybody.
    cat >"$W/config/xdg-desktop-portal-wlr/config" <<EOF
[screencast]
chooser_type=none
output_name=$OUTPUT
max_fps=10
EOF
    # The session bus activates nothing on its own: every service is started below, so that each
    # process the rig owns is one it recorded.
    mkdir -p "$W/dbus-services"
    cat >"$W/dbus-session.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$BUS</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$W/dbus-services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
}

write_env_file() {
    local var
    {
        for var in WAYLAND_DISPLAY SWAYSOCK XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME \
            XDG_STATE_HOME XDG_CACHE_HOME XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
            DBUS_SESSION_BUS_ADDRESS HOME GSETTINGS_BACKEND QT_QPA_PLATFORM \
            QT_LINUX_ACCESSIBILITY_ALWAYS_ON RIG_USER; do
            printf 'export %s=%q\n' "$var" "$(env_value "$var")"
        done
    } >"$W/env.new"
    mv "$W/env.new" "$W/env"
}

env_value() {
    local entry
    for entry in "${ENVIRONMENT[@]}"; do
        if [ "${entry%%=*}" = "$1" ]; then echo "${entry#*=}"; fi
    done
}

start_rig() {
    local library started=$EPOCHREALTIME
    library=$(preload_library)
    [ ! -s "$PIDS" ] || die "$W already holds a rig (pids); stop it first"
    # Unix socket paths are limited to 107 bytes; sway's is the longest the rig makes.
    [ ${#RUNTIME} -le 70 ] || die "WORKDIR path too long for Unix sockets: $W"
    for tool in sway swaybg pipewire wireplumber dbus-daemon dbus-send pw-cli swaymsg \
        /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr \
        /usr/libexec/xdg-permission-store /usr/libexec/at-spi-bus-launcher \
        /usr/libexec/at-spi2-registryd grim; do
        command -v "$tool" >/dev/null || die "$tool is not installed (scripts/install-deps.sh --tests)"
    done

    if [ "$(id -u)" -eq 0 ]; then
        chown "$RIG_UID:$RIG_GID" "$W"
        chmod 700 "$W"
        as_rig test -w "$W" -a -x "$W" ||
            die "$RIG_USER cannot reach $W: a folder above it is closed to other users"
    fi
    rm -rf "$RUNTIME" "$LOGS" "$W/env"
    : >"$PIDS"
    as_rig mkdir -m 700 "$RUNTIME"
    as_rig mkdir -p "$LOGS" "$W/home" "$W/config" "$W/data" "$W/state" "$W/cache" "$W/lib"
    write_configs
    # Copies the rig user can read whatever the permissions of the checkout and build tree.
    local preload=
    if [ -n "$library" ]; then
        preload=$W/lib/dmabuf-preload.so
        cp "$library" "$preload"
    fi
    cp "$HERE/atspi.py" "$HERE/portal-check.py" "$W/lib/"
    [ "$(id -u)" -ne 0 ] || chown -R "$RIG_UID:$RIG_GID" "$W"

    launch dbus-daemon dbus-daemon --nofork --nopidfile --config-file="$W/dbus-session.conf"
    wait_for "the session bus" 10 "$LAUNCHED" "$LOGS/dbus-daemon.log" has_bus_name org.freedesktop.DBus

    # No input devices: the headless seat has none, and libinput would look for real ones.
    launch sway env WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS=1 WLR_LIBINPUT_NO_DEVICES=1 \
        WLR_RENDERER=pixman sway -c "$W/config/sway/config"
    local sway_pid=$LAUNCHED
    wait_for "sway" 15 "$sway_pid" "$LOGS/sway.log" compgen -G "$RUNTIME/sway-ipc.*.sock"
    local socket
    socket=$(compgen -G "$RUNTIME/sway-ipc.*.sock" | head -n 1)
    ENVIRONMENT+=(SWAYSOCK="$socket")
    wait_for "sway's output $OUTPUT" 15 "$sway_pid" "$LOGS/sway.log" sway_output_ready
    socket=$(compgen -G "$RUNTIME/wayland-[0-9]*" | grep -v '\.lock$' | head -n 1) ||
        fail "sway made no Wayland socket" "$LOGS/sway.log"
    ENVIRONMENT+=(WAYLAND_DISPLAY="${socket##*/}")

    as_rig dbus-update-activation-environment WAYLAND_DISPLAY SWAYSOCK XDG_CURRENT_DESKTOP \
        XDG_SESSION_TYPE XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME \
        >"$LOGS/dbus-update-activation-environment.log" 2>&1 ||
        fail "dbus-update-activation-environment failed" "$LOGS/dbus-update-activation-environment.log"

    launch swaybg swaybg -o "$OUTPUT" -c "#$BACKGROUND"
    wait_for "the background" 10 "$LAUNCHED" "$LOGS/swaybg.log" background_shown

    launch pipewire pipewire
    wait_for "PipeWire" 10 "$LAUNCHED" "$LOGS/pipewire.log" test -S "$RUNTIME/pipewire-0"
    launch wireplumber wireplumber
    wait_for "WirePlumber" 10 "$LAUNCHED" "$LOGS/wireplumber.log" wireplumber_connected

    launch xdg-permission-store /usr/libexec/xdg-permission-store
    wait_for "xdg-permission-store" 10 "$LAUNCHED" "$LOGS/xdg-permission-store.log" \
        has_bus_name org.freedesktop.impl.portal.PermissionStore

    launch xdg-desktop-portal-wlr env LD_PRELOAD="$preload" \
        /usr/libexec/xdg-desktop-portal-wlr -c "$W/config/xdg-desktop-portal-wlr/config" -l INFO
    wait_for "xdg-desktop-portal-wlr" 10 "$LAUNCHED" "$LOGS/xdg-desktop-portal-wlr.log" \
        has_bus_name org.freedesktop.impl.portal.desktop.wlr

    launch xdg-desktop-portal /usr/libexec/xdg-desktop-portal
    wait_for "xdg-desktop-portal" 10 "$LAUNCHED" "$LOGS/xdg-desktop-portal.log" \
        has_bus_name org.freedesktop.portal.Desktop

    launch at-spi-bus-launcher /usr/libexec/at-spi-bus-launcher --launch-immediately
    wait_for "the accessibility bus" 10 "$LAUNCHED" "$LOGS/at-spi-bus-launcher.log" \
        has_bus_name org.a11y.Bus
    A11Y_BUS=$(as_rig dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
        org.a11y.Bus.GetAddress | tr -d ' ')
    [ -n "$A11Y_BUS" ] || fail "the accessibility bus has no address" "$LOGS/at-spi-bus-launcher.log"
    # That bus would start the registry itself on first use, detached where the pid file cannot
    # see it; started here, it is recorded like the rest.
    launch at-spi2-registryd /usr/libexec/at-spi2-registryd
    wait_for "the accessibility registry" 10 "$LAUNCHED" "$LOGS/at-spi2-registryd.log" \
        has_a11y_name org.a11y.atspi.Registry

    record_descendants
    # What a program run in the rig needs besides: Wayland for Qt, and its widgets on the
    # accessibility bus for atspi.py.
    ENVIRONMENT+=(QT_QPA_PLATFORM=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 RIG_USER="$RIG_USER")
    write_env_file
    echo "$ME: ready in $(elapsed_ms "$started") ms; source $W/env"
}

# Whether the output's top left pixel has the background colour yet.
background_shown() {
    local pixel
    pixel=$(as_rig grim -g "0,0 1x1" -t ppm - | tail -c 3 | od -An -tx1 | tr -d ' \n')
    [ "$pixel" = "$BACKGROUND" ]
}

elapsed_ms() {
    local now=${EPOCHREALTIME/./} then=${1/./}
    echo $(((now - then) / 1000))
}

sway_output_ready() {
    as_rig swaymsg -t get_outputs -r | grep -q "\"name\": \"$OUTPUT\""
}

stop_rig() {
    [ -f "$PIDS" ] || { rm -rf "$RUNTIME" "$W/env"; return 0; }
    record_descendants
    local -a pids=() starts=() names=()
    local pid start name i
    while read -r pid start name; do
        pids=("$pid" "${pids[@]}")
        starts=("$start" "${starts[@]}")
        names=("$name" "${names[@]}")
    done <"$PIDS"

    # Last started first, so clients go before the services they use.
    for i in "${!pids[@]}"; do
        if alive "${pids[$i]}" "${starts[$i]}"; then kill -TERM "${pids[$i]}" 2>/dev/null || true; fi
    done
    local left deadline=$((SECONDS + 5)) killed=0
    while :; do
        left=()
        for i in "${!pids[@]}"; do
            if alive "${pids[$i]}" "${starts[$i]}"; then left+=("$i"); fi
        done
        [ ${#left[@]} -gt 0 ] || break
        if [ "$SECONDS" -ge "$deadline" ]; then
            [ "$killed" = 0 ] || break
            for i in "${left[@]}"; do
                echo "$ME: ${names[$i]} (${pids[$i]}) ignored SIGTERM; killing it" >&2
                kill -KILL "${pids[$i]}" 2>/dev/null || true
            done
            killed=1
            deadline=$((SECONDS + 3))
        fi
        sleep 0.05
    done
    # Ended processes linger as zombies until init collects them; give it a moment, so that a check
    # right after stop finds none of the rig's processes.
    deadline=$((SECONDS + 3))
    for i in "${!pids[@]}"; do
        while [ "$(start_time "${pids[$i]}")" = "${starts[$i]}" ] && [ "$SECONDS" -lt "$deadline" ]; do
            sleep 0.05
        done
    done
    rm -rf "$RUNTIME" "$W/env"
    mv "$PIDS" "$PIDS.stopped"
    if [ ${#left[@]} -gt 0 ]; then
        for i in "${left[@]}"; do echo "$ME: ${names[$i]} (${pids[$i]}) is still running" >&2; done
        return 1
    fi
}

# Sets ENVIRONMENT for a command run in the rig: the caller's environment with the rig's on top
# of it, and none of a display or bus the machine may have.
rig_client_environment() {
    [ -f "$W/env" ] || die "no rig runs in $W (rig.sh start $W first)"
    local line entries=()
    while IFS= read -r line; do
        line=${line#export }
        entries+=("${line%%=*}=$(eval "printf %s ${line#*=}")")
    done <"$W/env"
    local -a inherited=()
    while IFS= read -r -d '' line; do
        case ${line%%=*} in
        DISPLAY | XAUTHORITY | WAYLAND_SOCKET | DBUS_SESSION_BUS_ADDRESS | LD_PRELOAD) ;;
        *) inherited+=("$line") ;;
        esac
    done < <(env -0)
    ENVIRONMENT=("${inherited[@]}" "${entries[@]}" USER="$RIG_USER" LOGNAME="$RIG_USER")
}

# copy_in FILE...: copies each file into WORKDIR/lib, readable and runnable by the rig user, and
# prints the copy's path. A copy is replaced whole (a new file, then a rename), so that a program
# the rig still runs from the old copy is not disturbed.
copy_in() {
    [ -d "$W/lib" ] || die "no rig in $W (rig.sh start $W first)"
    local file copy
    for file in "$@"; do
        [ -f "$file" ] || die "$file is not a file"
        copy=$W/lib/$(basename "$file")
        cp "$file" "$copy.new"
        chmod a+r "$copy.new"
        if [ -x "$file" ]; then chmod a+x "$copy.new"; fi
        [ "$(id -u)" -ne 0 ] || chown "$RIG_UID:$RIG_GID" "$copy.new"
        mv -f "$copy.new" "$copy"
        echo "$copy"
    done
}

main() {
    [ $# -ge 2 ] || usage
    local command=$1
    rig_user_setup
    layout "$2"
    shift 2
    case $command in
    start)
        [ $# -eq 0 ] || usage
        start_rig
        ;;
    stop)
        [ $# -eq 0 ] || usage
        stop_rig
        ;;
    run)
        [ "${1:-}" = -- ] && [ $# -ge 2 ] || usage
        shift
        rig_client_environment
        as_rig "$@"
        ;;
    bg)
        [ $# -ge 3 ] && [ "$2" = -- ] || usage
        local pidfile=$1
        shift 2
        rig_client_environment
        rig_argv "$@"
        "${RIG_ARGV[@]}" </dev/null >"$pidfile.log" 2>&1 &
        local pid=$!
        echo "$pid" >"$pidfile"
        # Also in the rig's own list, so that stop ends it if the test did not.
        record "$pid" "$(basename "$1")"
        ;;
    copy)
        [ $# -ge 1 ] || usage
        copy_in "$@"
        ;;
    *) usage ;;
    esac
}

main "$@"
