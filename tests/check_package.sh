#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian package: it builds, holds the installed tree under /usr, names
# its library dependencies, and lintian finds no error in it.
set -euo pipefail
build="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
deb="$(echo "$out"/textpic_*.deb)"
[ -f "$deb" ] || { echo "no package made"; exit 1; }
echo "== $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Depends Recommends
contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
echo "$contents"
status=0
for path in ./usr/bin/converter ./usr/bin/player ./usr/bin/slideshow ./usr/share/man/man1/player.1.gz \
  ./usr/share/doc/textpic/copyright ./usr/share/doc/textpic/changelog.gz ./usr/share/doc/textpic/README.md; do
  grep -qx "$path" <<<"$contents" || { echo "missing: $path"; status=1; }
done
depends="$(dpkg-deb -f "$deb" Depends)"
grep -q 'libc6' <<<"$depends" || { echo "no library dependencies worked out"; status=1; }
# No file of the package may name the folder it was built in.
dpkg-deb -x "$deb" "$out/tree"
if grep -rlF "$(cd "$build" && pwd)" "$out/tree" 2>/dev/null; then
  echo "the files above name the build folder"; status=1
fi
# The programs lend no library's functions to the libraries they load.
for program in "$out"/tree/usr/bin/*; do
  if nm -D --defined-only "$program" | grep -E ' (compress|deflate|inflate|crc32|adler32|sixel_|SDL_)'; then
    echo "$(basename "$program") exports the functions above"; status=1
  fi
done
if command -v lintian >/dev/null; then
  report="$(lintian --tag-display-limit 0 "$deb" 2>/dev/null || true)"
  echo "$report"
  if grep -q '^E:' <<<"$report"; then echo "lintian reports errors"; status=1; fi
else
  echo "lintian is not installed: not checked"
fi
exit $status
