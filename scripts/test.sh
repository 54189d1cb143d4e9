#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Sets up everything and runs the whole test suite (warnings are errors).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh" --tests
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEXTPIC_WERROR=ON -DTEXTPIC_TESTS=ON -DTEXTPIC_BENCH=ON "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300
