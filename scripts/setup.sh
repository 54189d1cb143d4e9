#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian packages the project needs. Idempotent, and quiet when
# everything is already there.
#
#   setup.sh          what the build, the programs and the demo need
#   setup.sh --tests  that and what only the tests and benchmarks need
#   setup.sh --list   the packages of a plain setup, one a line
set -euo pipefail

# The build and the three programs: the font comes from console-data; the
# window (SDL2) and pictures in the terminal (zlib) are loaded only when
# used.
packages=(
  build-essential cmake pkg-config console-data zlib1g-dev libsdl2-dev
  bash-completion  # asctool's completion works only with it
)
# asctool (not needed with -DTEXTPIC_ASCTOOL=OFF): stills by their own
# libraries, videos and sound by FFmpeg and SDL2; the ffmpeg command makes
# the demo's film.
packages+=(
  libjpeg62-turbo-dev libpng-dev libdeflate-dev libgif-dev libwebp-dev libtiff-dev libexif-dev libcli11-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libswresample-dev
  ffmpeg
)
# Only the tests, benchmarks and fuzzing.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libvterm-dev
  man-db clang-format
  lintian  # checks the Debian package
  chromium  # opens the web pages of asctool html
  python3-skimage  # the quality benchmark's photographs
  # the window on a headless X server, keys and screenshots; a sixel decoder
  xvfb xdotool libx11-dev libsixel-bin
  # real terminal emulators that the terminal display is judged in
  xterm rxvt-unicode fonts-dejavu-core
  caca-utils  # img2txt, which the converter's benchmark runs beside it
)

case "${1:-}" in
  --tests) packages+=("${test_packages[@]}") ;;
  --list) printf '%s\n' "${packages[@]}"; exit 0 ;;  # what a plain setup brings
  "") ;;
  *) echo "usage: setup.sh [--tests | --list]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=(env)
elif command -v sudo >/dev/null 2>&1; then
  # sudo drops the environment, so the setting is passed through env.
  as_root=(sudo env)
else
  echo "setup: needs ${missing[*]}; install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}" >&2
# Another install holding the package lock is waited for, not failed on.
apt_options=(-o DPkg::Lock::Timeout=600 -qq)
"${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" update
"${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" install -y --no-install-recommends \
  "${missing[@]}" >/dev/null
