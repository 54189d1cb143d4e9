// SPDX-License-Identifier: GPL-2.0-or-later
// The eight-lane kernel, for processors with the wide unit.
#include "kept_colours.h"

namespace fine {

#if defined(__x86_64__) && defined(__GNUC__)
// Eight kept glyphs a step on processors that have the wide unit.
[[gnu::target("avx2")]] void KeptColoursWide(const Tables& t, const ColourTerms& terms,
                                             const FineSetSums& sums, const std::array<int, Kept>& keptGlyph,
                                             int kept, std::array<KeptGlyph, Kept>& out) {
  KeptColours<V8, I8>(t, terms, sums, keptGlyph, kept, out);
}
#endif

}  // namespace fine
