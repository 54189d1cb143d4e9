// SPDX-License-Identifier: GPL-2.0-or-later
#include "best_sides.h"

namespace fine {

void BestSidesReference(const Tables& t, const ColourTerms& terms, const FineSetSums& g, SideCosts& bestF,
                        SideCosts& bestB) {
  for (std::size_t i = 0; i < 256; ++i) {
    const float n = t.setCount[i];
    const float x = g.x[i / 4][i % 4], y = g.y[i / 4][i % 4], z = g.z[i / 4][i % 4];
    float f = std::numeric_limits<float>::infinity(), b = f;
    for (int k = 0; k < terms.count; ++k) {
      const auto at = std::size_t(k / 4), lane = std::size_t(k % 4);
      const float q = terms.square[at][lane], all = terms.all[at][lane];
      const float set = terms.x[at][lane] * x + terms.y[at][lane] * y + terms.z[at][lane] * z;
      const float fk = n * q - set;
      const float bk = (64 - n) * q - (all - set);
      f = fk < f ? fk : f;
      b = bk < b ? bk : b;
    }
    bestF[i / 4][i % 4] = f;
    bestB[i / 4][i % 4] = b;
  }
}

}  // namespace fine
