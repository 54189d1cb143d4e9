#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes the README's pictures of the window display: the built-in sample
# converted, as the converter's window shows it on a private X server
# (Xvfb), drawn by the programs' own pixel renderer. Writes doc/*.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

cmake --build "$build" -j4 --target converter make_sample window_shot player >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/converter/make_sample" m16m
mkdir -p "$root/docs"
# 640x480: the 4:3 shape at a factor of 1, 400 lines shown as 480.
TEXTPIC_SHAPE=4:3 "$build/tests/window_shot" "$root/doc/window-converter.png" 640x480 bmp1.asc -- "$build/converter/converter"
# 1280x800: square pixels at a factor of 2, as asctool png --scale 2 draws it.
"$build/tests/window_shot" "$root/doc/window-player.png" 1280x800 - -- "$build/players/player" bmp1.asc
echo "screenshots: doc/window-converter.png doc/window-player.png"
