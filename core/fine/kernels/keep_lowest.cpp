// SPDX-License-Identifier: GPL-2.0-or-later
#include "keep_lowest.h"

namespace fine {

int KeepLowestBaseline(const std::array<V4, 64>& bestF, const std::array<V4, 64>& bestB, int glyphs, int keep,
                       std::array<int, Kept>& kept) {
  return KeepLowest<V4, I4>(bestF, bestB, glyphs, keep, kept);
}

int KeepLowestFor(const std::array<V4, 64>& bestF, const std::array<V4, 64>& bestB, int glyphs, int keep,
                  std::array<int, Kept>& kept) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (WideUnit()) return KeepLowestWide(bestF, bestB, glyphs, keep, kept);
#endif
  return KeepLowestBaseline(bestF, bestB, glyphs, keep, kept);
}

}  // namespace fine
