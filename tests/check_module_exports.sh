#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Each of asctool's modules offers the tool one C entry and nothing else:
# no C++ function or object of its own (mangled, _Z...) is defined for the
# tool to bind, so no C++ object or exception can cross. (The C++ library's
# own weak type information, shared through the one runtime, is no entry.)
# Arguments: the modules' folder.
set -euo pipefail
dir="$1"
status=0
for pair in video:asctool_video_api sound:asctool_sound_api tiff:asctool_decode_still webp:asctool_decode_still; do
  module="$dir/asctool-${pair%%:*}.so"
  want="${pair#*:}"
  got="$(nm -D --defined-only "$module" | awk '$2 ~ /^[TDRB]$/ && $3 !~ /^(_edata|_end|__bss_start)$/ {print $3}')"
  if [ "$got" != "$want" ]; then
    echo "$module offers: $(echo "$got" | tr '\n' ' ') (only $want wanted)" >&2
    status=1
  fi
done
exit $status
