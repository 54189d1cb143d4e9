// SPDX-License-Identifier: GPL-2.0-or-later
#include <algorithm>

#include "candidates.h"

namespace fine {

Colours CandidatesReference(const CellPixels& cell, const Palette& palette) {
  std::array<float, 3> lo{}, hi{};
  for (std::size_t k = 0; k < 3; ++k) lo[k] = hi[k] = cell[0][k];
  for (const Pixel& p : cell)
    for (std::size_t k = 0; k < 3; ++k) {
      lo[k] = p[k] < lo[k] ? p[k] : lo[k];
      hi[k] = p[k] > hi[k] ? p[k] : hi[k];
    }
  Colours out;
  for (std::size_t c = 0; c < 16; ++c) {
    bool beaten = false;
    for (std::size_t d = 0; d < 16; ++d) {
      float worst = palette.squareGap[c][d / 4][d % 4];
      for (std::size_t k = 0; k < 3; ++k) {
        const float diff = palette.gap[c][k][d / 4][d % 4];
        worst += diff * (diff > 0 ? hi[k] : lo[k]);
      }
      beaten = beaten || worst < 0;
    }
    if (!beaten) out.colour[std::size_t(out.count++)] = int(c);
  }
  return out;
}

}  // namespace fine
