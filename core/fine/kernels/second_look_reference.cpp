// SPDX-License-Identifier: GPL-2.0-or-later
#include "second_look.h"

namespace fine {

float SecondLookCost(const Tables& t, const Palette& light, const LookAgain& a, const KeptGlyph& kept, int fg,
                     int bg) {
  const auto g = std::size_t(kept.glyph);
  const float n = t.setCount[g] / 64;
  const float lean = kept.setLuma / 64 - n * a.lumaMean;
  const auto f = std::size_t(kept.fg[std::size_t(fg)]), b = std::size_t(kept.bg[std::size_t(bg)]);
  const float paid = kept.fgCost[std::size_t(fg)] + kept.bgCost[std::size_t(bg)];
  float miss = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    const float d = n * light.colour[f][c] + (1 - n) * light.colour[b][c] - a.target[c];
    miss += d * d;
  }
  const float fgLuma = t.luma[f], bgLuma = t.luma[b];
  const float rise = fgLuma - bgLuma;
  const float shown = n * fgLuma + (1 - n) * bgLuma;
  const float ssim = (2 * shown * a.lumaMean + SsimC1) * (2 * rise * lean + SsimC2) /
                     ((shown * shown + a.lumaMean * a.lumaMean + SsimC1) *
                      (n * (1 - n) * rise * rise + a.lumaSpread + SsimC2));
  const unsigned set = a.edges.Of(t, g);
  float edge = 0;
  for (std::size_t e = 0; e < std::size_t(a.edgePixels); ++e) {
    const float d = ((set >> e) & 1) != 0 ? fgLuma - a.aim[e] : bgLuma - a.aim[e];
    edge += d * d;
  }
  return paid + a.pull * miss + a.structure * (1 - ssim) + a.edgeWeight * edge;
}

Choice SecondLookReference(const Tables& t, const Palette& light, const LookAgain& a, const StudyHead& head,
                           const KeptGlyph* glyphs) {
  Choice choice = head.best;
  float bestCost = std::numeric_limits<float>::infinity();
  for (int k = 0; k < head.kept; ++k)
    for (int fg = 0; fg < Sides; ++fg)
      for (int bg = 0; bg < Sides; ++bg) {
        const float cost = SecondLookCost(t, light, a, glyphs[k], fg, bg);
        if (cost < bestCost) {
          bestCost = cost;
          choice = Choice{int(glyphs[k].glyph), glyphs[k].fg[std::size_t(fg)], glyphs[k].bg[std::size_t(bg)]};
        }
      }
  return choice;
}

}  // namespace fine
