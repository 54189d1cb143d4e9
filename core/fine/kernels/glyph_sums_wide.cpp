// SPDX-License-Identifier: GPL-2.0-or-later
// Two cells at once, one to each half of the wide unit.
#include "glyph_sums.h"

namespace fine {

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void GlyphSumsTwo(const std::array<const CellPixels*, 2>& cells,
                                          std::array<FineSetSums, 2>& sums, std::array<Pixel, 2>& totals) {
  std::array<FinePixelPair, 64> both;
  for (std::size_t i = 0; i < 64; ++i) both[i] = JoinPair((*cells[0])[i], (*cells[1])[i]);
  FineHalfSumsPair half;
  FinePixelPair total;
  HalfSums(both, half, total);
  SumGlyphsPair(half, sums[0], sums[1]);
  SplitPair(total, totals[0], totals[1]);
}
#endif

}  // namespace fine
