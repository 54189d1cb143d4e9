#!/usr/bin/env bash
# Sets up everything, builds, and runs the main job on the built-in sample:
# converts the sample picture and shows it, then plays the frame, a film made
# from it, and the slideshow. Each program waits for a key (Enter for the
# converter). Work files go to ./demo.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

work="$root/demo"
mkdir -p "$work"
cd "$work"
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
  -vf "scale=480:300,crop=320:200:'80+80*sin(t*1.6)':'50+50*cos(t*1.1)'" -r 25 drift.mp4
"$asctool" film drift.mp4 drift.asc
pause "Press Enter to play the film; a key ends it."
"$build/players/player" drift.asc
[ -t 0 ] && read -r -s -n1 -t 0.1 _ || true
mv drift.asc drift.film   # the slideshow would play a film for ever
rm -f drift.mp4

# More stills for the slideshow, from FFmpeg's built-in test pictures.
for source in mandelbrot testsrc2 smptehdbars; do
  ffmpeg -loglevel error -y -f lavfi -i "$source=size=640x400" -frames:v 1 "$source.png"
  "$asctool" convert "$source.png" "$source.asc"
  rm -f "$source.png"
done

echo "slideshow: every .asc here in turn, until a key."
pause "Press Enter to start the slideshow."
"$build/players/slideshow"
[ -t 0 ] && read -r -s -n1 -t 0.1 _ || true
echo "Done. The files are in $work."
