#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# asctool's bash completion offers the subcommands, each one's options, and
# file names elsewhere.
set -euo pipefail
source "$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
touch holiday.mp4 photo.jpg
status=0
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _asctool
  [ ${#COMPREPLY[@]} -gt 0 ] || return 0
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}
expect() {
  local want="$1"; shift
  local got
  got="$(complete_line "$@")"
  [ "$got" = "$want" ] || { echo "asctool ${*}: got '$got', want '$want'"; status=1; }
}
expect "film " asctool fi
expect "--fill --fit " asctool convert --fi
expect "--frame " asctool png x.asc --fr
expect "holiday.mp4 " asctool film hol
expect "" asctool film --start ""
expect "--look --loop " asctool play holiday.mp4 --lo
expect "best blocks classic fine " asctool play --look ""
expect "best blocks classic fine " asctool film --look ""
expect "far near " asctool convert x.png y.asc --view ""
expect "--view " asctool convert x.png y.asc --v
expect "--scale --shape " asctool gif x.asc --s
expect "16:10 4:3 " asctool png x.asc --shape ""
expect "--text --truecolor " asctool ansi x.asc --t
expect "16 256 full " asctool ansi x.asc --colors ""
expect "" asctool ansi x.asc --size ""
exit $status
