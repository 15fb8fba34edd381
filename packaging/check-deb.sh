#!/bin/sh
# Builds the Debian package from the build folder into a temporary folder, then opens it and
# checks its control fields (name, version, section, dependencies and recommendations) and its
# files. With dpkg-shlibdeps, also checks that Depends names every library the program links
# against.
# Usage: check-deb.sh <cpack> <dpkg-deb> <build-dir> <app-id> <version> <models-dir>
#            [<dpkg-shlibdeps>]
set -eu

cpack=$1
dpkg_deb=$2
build=$3
id=$4
version=$5
models=$6
dpkg_shlibdeps=${7:-}

. "$(dirname "$0")/check-common.sh"

# -B keeps both the package and CPack's staging folder out of the build folder. Like `make
# package`, cpack first brings the build up to date (its preinstall step), which takes a few
# seconds when it already is.
(cd "$build" && "$cpack" -G DEB -B "$tmp/out") >"$tmp/cpack.log" 2>&1 || {
    cat "$tmp/cpack.log" >&2
    echo "FAIL: cpack -G DEB" >&2
    exit 1
}
set -- "$tmp"/out/*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    cat "$tmp/cpack.log" >&2
    echo "FAIL: expected one .deb in the output, found: $*" >&2
    exit 1
fi
deb=$1
echo "package: $(basename "$deb")"

field() {
    "$dpkg_deb" -f "$deb" "$1"
}
[ "$(field Package)" = lumetra ] || fail "Package is '$(field Package)', not lumetra"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Section)" = video ] || fail "Section is '$(field Section)', not video"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
[ "$(field Architecture)" = "$(dpkg --print-architecture 2>/dev/null || field Architecture)" ] ||
    fail "Architecture is '$(field Architecture)'"

# One relation a line, without version constraints and spaces: "libxcb1", "a|b".
relations() {
    field "$1" | tr ',' '\n' | sed 's/([^)]*)//g; s/[[:space:]]//g' | sed '/^$/d'
}
relations Depends >"$tmp/depends"
relations Recommends >"$tmp/recommends"
for package in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6 libqt6dbus6 qt6-qpa-plugins \
    libturbojpeg0 libxcb1 libxcb-shm0 libxcb-randr0 libxcb-damage0 libpipewire-0.3-0 \
    libopencv-core406 libopencv-dnn406 libopencv-imgproc406; do
    grep -qx "$package" "$tmp/depends" || fail "Depends lacks $package"
done
# The Chinese captions need a CJK font; either one will do.
grep -qx "fonts-arphic-uming|fonts-noto-cjk" "$tmp/depends" ||
    fail "Depends lacks fonts-arphic-uming | fonts-noto-cjk"
grep -qx "qt6-wayland" "$tmp/recommends" || fail "Recommends lacks qt6-wayland"

# The files, where the desktop looks for them, owned by root.
"$dpkg_deb" -x "$deb" "$tmp/root"
root=$tmp/root
check_files "$root" "in the package"
"$dpkg_deb" -c "$deb" >"$tmp/contents"
if awk '$2 != "root/root"' "$tmp/contents" | grep -q .; then
    fail "files not owned by root: $(awk '$2 != "root/root" { print $NF }' "$tmp/contents")"
fi

# FFmpeg is for the video export alone, which opens it when first used: the program does not link
# it (the check against dpkg-shlibdeps below would find it), so it is recommended, not depended on.
# Its packages are the sonames the program opens, libavcodec.so.59 in libavcodec59.
if grep -Eq '^lib(avcodec|avformat|swscale|avutil)[0-9]' "$tmp/depends"; then
    fail "Depends names FFmpeg: $(grep -E '^lib(avcodec|avformat|swscale|avutil)[0-9]' \
        "$tmp/depends" | tr '\n' ' ')"
fi
if [ -f "$root/usr/bin/lumetra" ]; then
    grep -aoE 'lib(avcodec|avformat|swscale|avutil)\.so\.[0-9]+' "$root/usr/bin/lumetra" |
        sed 's/\.so\.//' | LC_ALL=C sort -u >"$tmp/ffmpeg"
    [ "$(wc -l <"$tmp/ffmpeg")" -eq 4 ] ||
        fail "the program should open four FFmpeg libraries, found: $(tr '\n' ' ' <"$tmp/ffmpeg")"
    while read -r package; do
        grep -qx "$package" "$tmp/recommends" || fail "Recommends lacks $package"
    done <"$tmp/ffmpeg"
    # The export sets AVFormatContext::io_close2, new in libavformat 59.17 (FFmpeg 5.1): libavformat
    # needs a floor at least that, in Debian's versions (epoch 7), which this system's FFmpeg meets.
    avformat=$(grep '^libavformat' "$tmp/ffmpeg" || true)
    floor=$(field Recommends | tr ',' '\n' |
        sed -n "s/^[[:space:]]*${avformat}[[:space:]]*(>=[[:space:]]*\([^)]*\))[[:space:]]*\$/\1/p")
    if [ -z "$avformat" ] || [ -z "$floor" ]; then
        fail "Recommends gives ${avformat:-libavformat} no version floor: $(field Recommends)"
    else
        dpkg --compare-versions "$floor" ge 7:5.1 ||
            fail "the floor of $avformat, $floor, is before 7:5.1 (FFmpeg 5.1)"
        installed=$(dpkg-query -W -f '${Version}' "$avformat" 2>/dev/null || true)
        if [ -n "$installed" ]; then
            dpkg --compare-versions "$installed" ge "$floor" ||
                fail "$avformat $installed on this system is before the floor $floor"
        fi
    fi
fi

# Every library package the binary needs, as dpkg-shlibdeps finds it, is named in Depends (the
# version floors it would add are not compared).
if [ -n "$dpkg_shlibdeps" ] && [ -f "$root/usr/bin/lumetra" ]; then
    mkdir "$tmp/shlibs" "$tmp/shlibs/debian"
    : >"$tmp/shlibs/debian/control"
    (cd "$tmp/shlibs" && "$dpkg_shlibdeps" -O -e "$root/usr/bin/lumetra") >"$tmp/shlibs.out" \
        2>"$tmp/shlibs.err" || {
        cat "$tmp/shlibs.err" >&2
        fail "dpkg-shlibdeps"
    }
    sed -n 's/^shlibs:Depends=//p' "$tmp/shlibs.out" | tr ',' '\n' |
        sed 's/([^)]*)//g; s/[[:space:]]//g' | sed '/^$/d' >"$tmp/needed"
    [ -s "$tmp/needed" ] || fail "dpkg-shlibdeps found no libraries"
    while read -r package; do
        grep -qx "$package" "$tmp/depends" ||
            fail "the binary links against $package, which Depends lacks"
    done <"$tmp/needed"
fi

if [ "$failures" -ne 0 ]; then
    echo "control:" >&2
    "$dpkg_deb" -I "$deb" >&2
    echo "contents:" >&2
    cat "$tmp/contents" >&2
    exit 1
fi
echo "Depends: $(field Depends)"
echo "Recommends: $(field Recommends)"
echo "deb OK"
