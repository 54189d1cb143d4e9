// SPDX-License-Identifier: GPL-2.0-or-later
#include "best_sides.h"

namespace fine {

void BestSidesBaseline(const Tables& t, const ColourTerms& terms, const FineSetSums& g,
                       std::array<V4, 64>& bestF, std::array<V4, 64>& bestB) {
  BestSides<V4>(t, terms, g, bestF, bestB);
}

void BestSidesFor(const Tables& t, const ColourTerms& terms, const FineSetSums& g, std::array<V4, 64>& bestF,
                  std::array<V4, 64>& bestB) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (WideUnit()) {
    BestSidesWide(t, terms, g, bestF, bestB);
    return;
  }
#endif
  BestSidesBaseline(t, terms, g, bestF, bestB);
}

}  // namespace fine
