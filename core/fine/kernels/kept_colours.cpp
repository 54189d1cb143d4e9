// SPDX-License-Identifier: GPL-2.0-or-later
#include "kept_colours.h"

namespace fine {

void KeptColoursBaseline(const Tables& t, const ColourTerms& terms, const FineSetSums& sums,
                         const std::array<int, Kept>& keptGlyph, int kept, std::array<KeptGlyph, Kept>& out) {
  KeptColours<V4, I4>(t, terms, sums, keptGlyph, kept, out);
}

void KeptColoursFor(const Tables& t, const ColourTerms& terms, const FineSetSums& sums,
                    const std::array<int, Kept>& keptGlyph, int kept, std::array<KeptGlyph, Kept>& out) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (WideUnit()) {
    KeptColoursWide(t, terms, sums, keptGlyph, kept, out);
    return;
  }
#endif
  KeptColoursBaseline(t, terms, sums, keptGlyph, kept, out);
}

}  // namespace fine
