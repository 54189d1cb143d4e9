// SPDX-License-Identifier: GPL-2.0-or-later
// The eight-lane kernel, for processors with the wide unit.
#include "best_sides.h"

namespace fine {

#if defined(__x86_64__) && defined(__GNUC__)
// Eight glyphs a step on processors that have the wide unit.
[[gnu::target("avx2")]] void BestSidesWide(const Tables& t, const ColourTerms& terms, const FineSetSums& g,
                                           std::array<V4, 64>& bestF, std::array<V4, 64>& bestB) {
  BestSides<V8>(t, terms, g, bestF, bestB);
}
#endif

}  // namespace fine
