// SPDX-License-Identifier: GPL-2.0-or-later
// The eight-lane kernel, for processors with the wide unit.
#include "keep_lowest.h"

namespace fine {

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] int KeepLowestWide(const std::array<V4, 64>& bestF, const std::array<V4, 64>& bestB,
                                           int glyphs, int keep, std::array<int, Kept>& kept) {
  return KeepLowest<V8, I8>(bestF, bestB, glyphs, keep, kept);
}
#endif

}  // namespace fine
