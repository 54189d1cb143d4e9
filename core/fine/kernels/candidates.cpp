// SPDX-License-Identifier: GPL-2.0-or-later
#include "candidates.h"

namespace fine {

Colours CandidatesBaseline(const CellPixels& cell, const Palette& palette) {
  return Candidates<V4, I4>(cell, palette);
}

Colours CandidatesFor(const CellPixels& cell, const Palette& palette) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (WideUnit()) return CandidatesWide(cell, palette);
#endif
  return CandidatesBaseline(cell, palette);
}

}  // namespace fine
