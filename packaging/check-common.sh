# Sourced by check-install.sh and check-deb.sh, after they set id and models (the build's folder of
# the text reader's models): a temporary folder removed on exit, a count of failures, and the files
# of the desktop install.

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumetra-check.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' HUP INT TERM

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The program, its manual page, the menu entry, both icons and the AppStream data, under the names
# that tie them together.
expected="usr/bin/lumetra
usr/share/applications/$id.desktop
usr/share/icons/hicolor/256x256/apps/$id.png
usr/share/icons/hicolor/scalable/apps/$id.svg
usr/share/man/man1/lumetra.1.gz
usr/share/metainfo/$id.metainfo.xml"

# The text reader's models, as the build made them (their recognition widths are the build's to
# choose), and their licence notice among the documents.
model_files=$(cd "$models" 2>/dev/null && find . -maxdepth 1 -type f | sed 's|^\./||' |
    LC_ALL=C sort) || fail "no folder $models"
for file in det.onnx rec.onnx keys.txt NOTICE; do
    echo "$model_files" | grep -qx "$file" || fail "the build's $models has no $file"
done
echo "$model_files" | grep -qx 'rec-[0-9]*\.onnx' ||
    fail "the build's $models has no rec-<width>.onnx"
expected="$expected
usr/share/doc/lumetra/NOTICE.ocr-models
$(echo "$model_files" | sed 's|^|usr/share/lumetra/ocr-models/|')"

# check_files ROOT WHERE: every expected file is in the tree at ROOT, the program executable, the
# manual page sound, the models the build's.
check_files() {
    for file in $expected; do
        [ -f "$1/$file" ] || fail "$file is not $2"
    done
    [ -x "$1/usr/bin/lumetra" ] || fail "usr/bin/lumetra is not executable"
    for file in $model_files; do
        if [ -f "$1/usr/share/lumetra/ocr-models/$file" ]; then
            cmp -s "$models/$file" "$1/usr/share/lumetra/ocr-models/$file" ||
                fail "usr/share/lumetra/ocr-models/$file differs from the build's $models/$file"
        fi
    done
    if [ -f "$1/usr/share/doc/lumetra/NOTICE.ocr-models" ]; then
        cmp -s "$models/NOTICE" "$1/usr/share/doc/lumetra/NOTICE.ocr-models" ||
            fail "usr/share/doc/lumetra/NOTICE.ocr-models differs from the build's $models/NOTICE"
        grep -q "Apache License, Version 2.0" "$1/usr/share/doc/lumetra/NOTICE.ocr-models" ||
            fail "usr/share/doc/lumetra/NOTICE.ocr-models does not name the Apache License 2.0"
    fi
    if [ -f "$1/usr/share/man/man1/lumetra.1.gz" ]; then
        check_manpage "$1/usr/share/man/man1/lumetra.1.gz"
    fi
}

# check_manpage FILE: compressed as Debian wants (gzip -9n: no name, no time stamp, the best
# compression), and formatted without a warning.
check_manpage() {
    gzip -t "$1" 2>/dev/null || fail "$(basename "$1") is not gzip data"
    # Bytes 3 to 8 of the gzip header: flags (1 for a name), the time stamp, 2 for -9.
    header=$(od -An -tu1 -j3 -N6 "$1" | tr -s ' \n' ' ')
    [ "$header" = " 0 0 0 0 0 2 " ] ||
        fail "$(basename "$1") is not compressed with gzip -9n (header bytes 3 to 8:$header)"
    if ! command -v man >/dev/null; then
        fail "man (man-db) is needed to check the manual page"
        return
    fi
    # man-db runs preconv, which the UTF-8 window titles need, and groff with -w mac.
    LC_ALL=C.UTF-8 man --warnings -l "$1" >"$tmp/man.txt" 2>"$tmp/man.log" ||
        fail "man -l $(basename "$1") failed"
    if [ -s "$tmp/man.log" ]; then
        cat "$tmp/man.log" >&2
        fail "$(basename "$1") has warnings"
    fi
    grep -q "lumetra --export file" "$tmp/man.txt" || fail "$(basename "$1") shows no synopsis"
}
