#!/usr/bin/env bash
# Renders the panel picture and converts it to the embedded JPEG, assets/panel.jpg:
# builds the generator (make_panel.cpp with the editor's widget primitives, cairo),
# runs it to a PNG, then lets ImageMagick write a progressive, 4:2:0, three-component
# (TrueColor) JPEG. The same sources give the same picture, byte for byte.
# Needs g++, pkg-config, libcairo2-dev and imagemagick (scripts/install-deps.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

g++ -std=c++17 -O2 -Wall -Wextra -I"$root" -o "$tmp/make_panel" "$here/make_panel.cpp" "$root/gui/fww.cpp" \
    $(pkg-config --cflags --libs cairo)
"$tmp/make_panel" "$tmp/panel.png"
convert "$tmp/panel.png" -strip -type TrueColor -colorspace sRGB \
        -sampling-factor 4:2:0 -interlace Plane -quality 90 "$here/panel.jpg"
identify -format 'assets/panel.jpg: %wx%h %[colorspace] %[jpeg:sampling-factor] %[interlace] %b\n' \
    "$here/panel.jpg"
