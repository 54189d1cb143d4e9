// SPDX-License-Identifier: GPL-2.0-or-later
// What a cell's own pixels decide before any light is carried into it:
// the best cell by its pixels' error alone, and the near-best glyphs with
// their best colours that the second look weighs again.
#pragma once

#include <array>
#include <cstdint>

#include "fine_tables.h"

namespace fine {

constexpr int Kept = 32;  // at most, in the second look
constexpr int Sides = 2;  // colours tried for each side of a kept glyph

// One of the glyphs that came nearest, with its best few foregrounds and
// backgrounds and what each costs: n c.M c - 2 S.M c over that side's n
// pixels of sum S (the error less what every choice pays alike).
struct KeptGlyph {
  float setLuma;  // of the glyph's set pixels
  std::array<float, Sides> fgCost, bgCost;
  std::array<std::uint8_t, Sides> fg, bg;
  std::uint8_t glyph;  // index into Tables' glyphs
};

// What a cell's own pixels decide, before any light is carried into it:
// the best cell by its pixels' error alone, and what the second look needs.
struct StudyHead {
  Choice best;
  int kept = 0;
  float lumaMean = 0, lumaSpread = 0;  // of the cell's luma
  Colour light{};                      // the cell's mean light (linear)
  // In a film taken in turn (FineTrail), which search this is: one more
  // than the number of the conversion that made it.
  std::uint64_t made = 0;
};
struct Study {
  StudyHead head;
  std::array<KeptGlyph, Kept> glyphs;
};

}  // namespace fine
