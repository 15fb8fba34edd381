# Sourced by check-install.sh and check-deb.sh, after they set id: a temporary folder removed on
# exit, a count of failures, and the files of the desktop install.

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-check.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The program, the menu entry, both icons and the AppStream data, under the names that tie them
# together.
expected="usr/bin/lumetra
usr/share/applications/$id.desktop
usr/share/icons/hicolor/256x256/apps/$id.png
usr/share/icons/hicolor/scalable/apps/$id.svg
usr/share/metainfo/$id.metainfo.xml"

# check_files ROOT WHERE: every expected file is in the tree at ROOT, the program executable.
check_files() {
    for file in $expected; do
        [ -f "$1/$file" ] || fail "$file is not $2"
    done
    [ -x "$1/usr/bin/lumetra" ] || fail "usr/bin/lumetra is not executable"
}
