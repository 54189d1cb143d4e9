// SPDX-License-Identifier: GPL-2.0-or-later
#include "glyph_sums.h"

namespace fine {

namespace {

// The pixels of half row h (2 * row, plus 1 for the right half) that
// `mask` sets (bit 3 the leftmost), added from the left.
Pixel HalfRow(const CellPixels& cell, int h, unsigned mask) {
  Pixel sum{};
  const std::size_t first = std::size_t(8 * (h / 2) + 4 * (h % 2));
  for (unsigned bit = 4; bit-- > 0;)
    if ((mask >> bit & 1) != 0) sum += cell[first + 3 - bit];
  return sum;
}

}  // namespace

void GlyphSumsReference(const Tables& t, const CellPixels& cell, FineSetSums& sums, Pixel& total) {
  total = Pixel{};
  for (int r = 0; r < 8; ++r) total += HalfRow(cell, 2 * r, 15) + HalfRow(cell, 2 * r + 1, 15);
  for (std::size_t g = 0; g < 256; ++g) {
    // Part j adds the half rows j, j + 4, j + 8, j + 12 in turn.
    std::array<Pixel, 4> part{};
    for (int j = 0; j < 4; ++j)
      for (int h = j; h < 16; h += 4) {
        const std::uint8_t row = t.rows[g][std::size_t(h / 2)];
        part[std::size_t(j)] += HalfRow(cell, h, h % 2 == 0 ? row >> 4 : row & 15u);
      }
    const Pixel sum = (part[0] + part[1]) + (part[2] + part[3]);
    sums.x[g / 4][g % 4] = sum[0];
    sums.y[g / 4][g % 4] = sum[1];
    sums.z[g / 4][g % 4] = sum[2];
    sums.luma[g / 4][g % 4] = sum[3];
  }
}

}  // namespace fine
