// SPDX-License-Identifier: GPL-2.0-or-later
// The eight-lane kernel, for processors with the wide unit.
#include "candidates.h"

namespace fine {

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] Colours CandidatesWide(const CellPixels& cell, const Palette& palette) {
  return Candidates<V8, I8>(cell, palette);
}
#endif

}  // namespace fine
