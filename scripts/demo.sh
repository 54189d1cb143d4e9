#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Sets up everything, builds, and runs the main job on the built-in sample:
# converts the sample picture and shows it, then plays the frame, a film made
# from it, and the slideshow. Each program waits for a key (Enter for the
# converter). Work files go to ./demo.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# A build folder of its own, with only what the show runs, so that neither
# this nor the test command rebuilds the other's.
build="${BUILD_DIR:-$root/build-demo}"

bash "$root/scripts/setup.sh"
echo "demo: building the programs in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEXTPIC_TESTS=OFF -DTEXTPIC_BENCH=OFF >/dev/null
# Progress on one line instead of a blank screen; the whole log on failure.
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
cmake --build "$build" -j"$(nproc)" --target converter make_sample player slideshow asctool >"$log" 2>&1 &
builder=$!
while kill -0 "$builder" 2>/dev/null; do
  compiled="$(grep -c 'Building CXX object' "$log" || true)"
  printf '\rdemo: building, %s files compiled' "${compiled:-0}" >&2
  sleep 0.5
done
if ! wait "$builder"; then
  printf '\n' >&2
  cat "$log" >&2
  exit 1
fi
printf '\rdemo: built.%30s\n' '' >&2

work="$root/demo"
mkdir -p "$work"
cd "$work"
# Media are made in a scratch folder and only finished frame files reach the
# show's folder, so an interrupted demo leaves nothing half-made there.
scratch="$(mktemp -d)"
trap 'rm -f "$log"; rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM HUP
"$build/converter/make_sample" m16m

pause() { [ -t 0 ] && { printf '\n%s ' "$1"; read -r _; } || true; }

echo "converter: the glyph table, then the picture cell by cell; Enter ends it."
pause "Press Enter to start."
"$build/converter/converter"

echo "player: the frame until a key."
pause "Press Enter to play bmp1.asc."
"$build/players/player" bmp1.asc
[ -t 0 ] && read -r -s -n1 -t 0.1 _ || true   # the key the player left waiting

echo "asctool: a film of the sample drifting by, at the tick rate."
asctool="$build/asctool/asctool"
ffmpeg -loglevel error -y -loop 1 -i m16m -t 4 \
  -vf "scale=480:300,crop=320:200:'80+80*sin(t*1.6)':'50+50*cos(t*1.1)'" -r 25 "$scratch/drift.mp4"
# Named .film: the slideshow would play a film for ever.
"$asctool" film "$scratch/drift.mp4" drift.film
pause "Press Enter to play the film; a key ends it."
"$build/players/player" drift.film
[ -t 0 ] && read -r -s -n1 -t 0.1 _ || true

# More stills for the slideshow, from FFmpeg's built-in test pictures.
for source in mandelbrot testsrc2 smptehdbars; do
  ffmpeg -loglevel error -y -f lavfi -i "$source=size=640x400" -frames:v 1 "$scratch/$source.png"
  "$asctool" convert "$scratch/$source.png" "$source.asc"
done

echo "slideshow: every .asc here in turn, until a key."
pause "Press Enter to start the slideshow."
"$build/players/slideshow"
[ -t 0 ] && read -r -s -n1 -t 0.1 _ || true
echo "Done. The files are in $work."
