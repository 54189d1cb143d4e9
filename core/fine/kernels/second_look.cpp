// SPDX-License-Identifier: GPL-2.0-or-later
#include "second_look.h"

namespace fine {

Choice SecondLookBaseline(const Tables& t, const Palette& light, const LookAgain& a, const StudyHead& head,
                          const KeptGlyph* glyphs) {
  return SecondLook<OneGlyph>(t, light, a, head, glyphs);
}

Choice SecondLookFor(const Tables& t, const Palette& light, const LookAgain& a, const StudyHead& head,
                     const KeptGlyph* glyphs) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (WideUnit()) return SecondLookWide(t, light, a, head, glyphs);
#endif
  return SecondLookBaseline(t, light, a, head, glyphs);
}

}  // namespace fine
