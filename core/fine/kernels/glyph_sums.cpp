// SPDX-License-Identifier: GPL-2.0-or-later
#include "glyph_sums.h"

namespace fine {

void GlyphSumsOne(const CellPixels& cell, FineSetSums& sums, Pixel& total) {
  FineHalfSums half;
  HalfSums(cell, half, total);
  SumGlyphs(half, sums);
}

}  // namespace fine
