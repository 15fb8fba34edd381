#!/bin/sh
# Installs the build folder into a temporary prefix and checks that the desktop install is whole:
# the program, its manual page, the menu entry, both icons and the AppStream data, under the names
# that tie them together, the text reader's models, and nothing else.
# Usage: check-install.sh <cmake> <build-dir> <app-id> <models-dir> [<appstreamcli>]
set -eu

cmake=$1
build=$2
id=$3
models=$4
appstreamcli=${5:-}

. "$(dirname "$0")/check-common.sh"

# DESTDIR with the prefix a distribution uses, as the Debian package has it.
DESTDIR="$tmp/root" "$cmake" --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 || {
    cat "$tmp/install.log" >&2
    echo "FAIL: cmake --install" >&2
    exit 1
}
root=$tmp/root

check_files "$root" installed

# Anything else would end up in the package too (a test program, a library).
(cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$tmp/installed"
echo "$expected" | LC_ALL=C sort >"$tmp/expected"
extra=$(LC_ALL=C comm -23 "$tmp/installed" "$tmp/expected")
[ -z "$extra" ] || fail "unexpected files installed: $extra"

# The menu entry starts the installed program and names the installed icon.
desktop=$root/usr/share/applications/$id.desktop
if [ -f "$desktop" ]; then
    grep -qx "Exec=lumetra" "$desktop" || fail "the .desktop file does not run lumetra"
    grep -qx "Icon=$id" "$desktop" || fail "the .desktop file does not name the icon $id"
fi
# The metainfo carries the same id and launches that menu entry.
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
if [ -f "$metainfo" ]; then
    grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo id is not $id"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
        fail "the metainfo does not launch $id.desktop"
fi

# The PNG really is 256 × 256: width and height are the big-endian words at bytes 16 and 20.
png=$root/usr/share/icons/hicolor/256x256/apps/$id.png
if [ -f "$png" ]; then
    size=$(od -An -tu1 -j16 -N8 "$png" | tr -s ' \n' ' ')
    [ "$size" = " 0 0 1 0 0 0 1 0 " ] || fail "$id.png is not 256 x 256 (header bytes:$size)"
fi

# The installed tree as a software centre reads it: metainfo, .desktop file and icon together.
if [ -n "$appstreamcli" ]; then
    "$appstreamcli" validate-tree --no-net "$root" >"$tmp/tree.log" 2>&1 || {
        cat "$tmp/tree.log" >&2
        fail "appstreamcli validate-tree"
    }
fi

if [ "$failures" -ne 0 ]; then
    echo "installed files:" >&2
    sed 's/^/  /' "$tmp/installed" >&2
    exit 1
fi
echo "install OK: $(wc -l <"$tmp/installed") files"
