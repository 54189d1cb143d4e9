// SPDX-License-Identifier: GPL-2.0-or-later
#include "kept_colours.h"

namespace fine {

namespace {

// The lowest two of the costs as they come, the first of equals.
struct TwoLowest {
  std::array<float, 2> cost{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
  std::array<std::uint8_t, 2> colour{};
  void Offer(float c, int at) {
    if (c < cost[0]) {
      cost[1] = cost[0];
      colour[1] = colour[0];
      cost[0] = c;
      colour[0] = std::uint8_t(at);
    } else if (c < cost[1]) {
      cost[1] = c;
      colour[1] = std::uint8_t(at);
    }
  }
};

}  // namespace

void KeptColoursReference(const Tables& t, const ColourTerms& terms, const FineSetSums& sums,
                          const std::array<int, Kept>& keptGlyph, int kept,
                          std::array<KeptGlyph, Kept>& out) {
  for (int k = 0; k < kept; ++k) {
    const auto i = std::size_t(keptGlyph[std::size_t(k)]);
    const float x = sums.x[i / 4][i % 4], y = sums.y[i / 4][i % 4], z = sums.z[i / 4][i % 4];
    const float n = t.setCount[i];
    TwoLowest fg, bg;
    for (int j = 0; j < terms.count; ++j) {
      const auto at = std::size_t(j / 4), lane = std::size_t(j % 4);
      const float q = terms.square[at][lane];
      const float set = terms.x[at][lane] * x + terms.y[at][lane] * y + terms.z[at][lane] * z;
      fg.Offer(n * q - set, terms.colour[at][lane]);
      bg.Offer((64 - n) * q - (terms.all[at][lane] - set), terms.colour[at][lane]);
    }
    KeptGlyph& g = out[std::size_t(k)];
    g.glyph = std::uint8_t(i);
    g.fg = fg.colour;
    g.bg = bg.colour;
    g.fgCost = fg.cost;
    g.bgCost = bg.cost;
    g.setLuma = sums.luma[i / 4][i % 4];
  }
}

}  // namespace fine
