#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The installed tree: the programs, a manual page for each that renders
# without a warning, the completion, the README.
set -euo pipefail
build="$1"; shift
with_asctool="$1"; shift
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

programs=(converter player slideshow)
[ "$with_asctool" = ON ] && programs+=(asctool)
status=0
for p in "${programs[@]}"; do
  [ -x "$prefix/bin/$p" ] || { echo "missing: bin/$p"; status=1; }
  page="$prefix/share/man/man1/$p.1.gz"
  if [ ! -f "$page" ]; then echo "missing: share/man/man1/$p.1.gz"; status=1; continue; fi
  warnings="$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null || true)"
  [ -z "$warnings" ] || { echo "$p.1: $warnings"; status=1; }
  # Every page says what it is and how it ends.
  text="$(MANWIDTH=80 LC_ALL=C.UTF-8 man -E UTF-8 -l "$page" 2>/dev/null)"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS"; do
    grep -q "^$section" <<<"$text" || { echo "$p.1: no $section"; status=1; }
  done
done
[ -f "$prefix/share/doc/textpic/README.md" ] || { echo "missing: share/doc/textpic/README.md"; status=1; }
# Every picture the README shows is installed where its link points.
for picture in $(grep -o '(doc/[a-z-]*\.png)\|"doc/[a-z-]*\.png"' "$prefix/share/doc/textpic/README.md" | tr -d '()"' | sort -u); do
  [ -f "$prefix/share/doc/textpic/$picture" ] || { echo "missing: share/doc/textpic/$picture"; status=1; }
done
if [ "$with_asctool" = ON ]; then
  completion="$prefix/share/bash-completion/completions/asctool"
  [ -f "$completion" ] || { echo "missing: $completion"; status=1; }
  for module in video webp tiff; do
    compgen -G "$prefix/lib*/asctool/asctool-$module.so" >/dev/null ||
      { echo "missing: lib/asctool/asctool-$module.so"; status=1; }
  done
fi
exit $status
