// SPDX-License-Identifier: GPL-2.0-or-later
// Every glyph's sum of the cell's pixels that it sets, and the cell's
// total: from per-row half-mask sums added by the code written for the
// built-in font, one cell at a time or two side by side on the wide unit;
// and a plain reference that adds each glyph's pixels in the same order.
#pragma once

#include <array>
#include <bit>

#include "fine_tables.h"

namespace fine {

// For each row, the sums of the pixels that each mask of its left half and
// of its right half sets (a glyph's set sum is sixteen of them), and the
// cell's total. `P` is one cell's pixel or two cells' side by side; each
// lane adds in the same order either way.
template <typename P>
[[gnu::always_inline]] inline void HalfSums(const std::array<P, 64>& cell,
                                            std::array<std::array<P, 16>, 16>& half, P& total) {
  total = P{};
  for (std::size_t r = 0; r < 8; ++r) {
    auto& left = half[2 * r];
    auto& right = half[2 * r + 1];
    left[0] = right[0] = P{};
    for (unsigned m = 1; m < 16; ++m) {
      const unsigned low = unsigned(std::countr_zero(m));
      left[m] = left[m & (m - 1)] + cell[8 * r + 3 - low];
      right[m] = right[m & (m - 1)] + cell[8 * r + 7 - low];
    }
    total += left[15] + right[15];
  }
}

void GlyphSumsOne(const CellPixels& cell, FineSetSums& sums, Pixel& total);
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void GlyphSumsTwo(const std::array<const CellPixels*, 2>& cells,
                                          std::array<FineSetSums, 2>& sums, std::array<Pixel, 2>& totals);
#endif
// Glyph by glyph, pixel by pixel.
void GlyphSumsReference(const Tables& t, const CellPixels& cell, FineSetSums& sums, Pixel& total);

}  // namespace fine
