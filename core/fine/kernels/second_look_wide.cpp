// SPDX-License-Identifier: GPL-2.0-or-later
// The eight-lane kernel, for processors with the wide unit.
#include "second_look.h"

namespace fine {

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// The first glyph in the low lanes.
struct TwoGlyphs {
  using Vector = V8;
  using Mask = I8;
  static constexpr int Per = 2;
  [[gnu::target("avx2")]] static void Join(const std::array<PairLanes, 2>& lanes,
                                           std::array<V8, EdgeSet + 1>& v) {
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = JoinPair(lanes[0][k], lanes[1][k]);
  }
};

}  // namespace

// Two glyphs a step on processors that have the wide unit.
[[gnu::target("avx2")]] Choice SecondLookWide(const Tables& t, const Palette& light, const LookAgain& a,
                                              const StudyHead& head, const KeptGlyph* glyphs) {
  return SecondLook<TwoGlyphs>(t, light, a, head, glyphs);
}
#endif

}  // namespace fine
