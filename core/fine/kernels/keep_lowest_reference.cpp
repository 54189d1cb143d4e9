// SPDX-License-Identifier: GPL-2.0-or-later
#include <numeric>
#include <vector>

#include "keep_lowest.h"

namespace fine {

int KeepLowestReference(const SideCosts& bestF, const SideCosts& bestB, int glyphs, int keep,
                        std::array<int, Kept>& kept) {
  std::vector<int> order(static_cast<std::size_t>(glyphs));
  std::iota(order.begin(), order.end(), 0);
  const auto cost = [&](int g) {
    return bestF[std::size_t(g / 4)][std::size_t(g % 4)] + bestB[std::size_t(g / 4)][std::size_t(g % 4)];
  };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return cost(a) < cost(b); });
  const int count = std::min(keep, glyphs);
  for (int k = 0; k < count; ++k) kept[std::size_t(k)] = order[std::size_t(k)];
  return count;
}

}  // namespace fine
