#!/bin/sh
# Installs the Debian 12 packages that building and running the recorder need; with --tests, also
# what the tests need, with --bench what the benchmark needs. Runs apt-get as root, or through sudo for another user.
# Then, in every case, fetches the text reader's models into the build's cache
# (scripts/fetch-ocr-models.sh): run it as the user who builds.
set -eu

packages="cmake g++ make pkg-config qt6-base-dev qt6-wayland libturbojpeg0-dev libjpeg62-turbo-dev libsqlite3-dev
    libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-damage0-dev libpipewire-0.3-dev libwayland-dev
    libavcodec-dev libavformat-dev libswscale-dev libavutil-dev fonts-arphic-uming
    qt6-translations-l10n libopencv-dev python3-onnx python3-numpy"
case "${1:-}" in
--tests) packages="$packages xvfb xauth xdotool imagemagick clang-format clang-tidy clang
    libclang-rt-14-dev desktop-file-utils appstream dpkg-dev man-db
    sway swaybg grim pipewire pipewire-bin wireplumber xdg-desktop-portal xdg-desktop-portal-wlr
    dbus at-spi2-core python3-pyatspi python3-dbus python3-gi ffmpeg
    fonts-noto-cjk fonts-wqy-microhei fonts-dejavu-core" ;;
--bench) packages="$packages xvfb xauth xdotool imagemagick fonts-dejavu-core ffmpeg libbenchmark-dev
    libswscale-dev fonts-noto-cjk fonts-wqy-microhei tesseract-ocr tesseract-ocr-chi-sim
    tesseract-ocr-eng" ;;
esac

# Nothing to install when every package is in place (no network needed then).
missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
        missing="$missing $package"
    fi
done

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
if [ -n "$missing" ]; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi

# The program reads no text without them, so every kind of set-up fetches them (nothing is
# fetched when they are already there and right).
"$(dirname "$0")/fetch-ocr-models.sh"
