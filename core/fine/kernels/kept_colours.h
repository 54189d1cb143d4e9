// SPDX-License-Identifier: GPL-2.0-or-later
// The kept glyphs' two best colours for each side: four glyphs a step,
// eight on the wide unit, and a plain reference.
#pragma once

#include <algorithm>
#include <cstring>
#include <limits>

#include "fine_palette.h"
#include "fine_study.h"

namespace fine {

// The kept glyphs' two best colours for each side: the lowest cost as the
// colours come, the first of equals, and the lowest of the others (the
// same as the first two of a scan that keeps the two lowest). `Vector`
// holds four kept glyphs or eight, a glyph to a lane; each lane does the
// same arithmetic in the same order either way.
template <typename Vector, typename Mask>
[[gnu::always_inline]] inline void KeptColours(const Tables& t, const ColourTerms& terms,
                                               const FineSetSums& sums,
                                               const std::array<int, Kept>& keptGlyph, int kept,
                                               std::array<KeptGlyph, Kept>& out) {
  static_assert(Sides == 2);
  constexpr int Lanes = sizeof(Vector) / sizeof(float);
  const float* const sx = reinterpret_cast<const float*>(sums.x.data());
  const float* const sy = reinterpret_cast<const float*>(sums.y.data());
  const float* const sz = reinterpret_cast<const float*>(sums.z.data());
  const float* const sl = reinterpret_cast<const float*>(sums.luma.data());
  constexpr float None = std::numeric_limits<float>::infinity();
  for (int k = 0; k < kept; k += Lanes) {
    // Past the last kept glyph, copies of it, never written out.
    Vector x, y, z, n;
    std::array<std::size_t, Lanes> glyph;
    for (int q = 0; q < Lanes; ++q) {
      const auto i = std::size_t(keptGlyph[std::size_t(std::min(k + q, kept - 1))]);
      glyph[std::size_t(q)] = i;
      x[q] = sx[i];
      y[q] = sy[i];
      z[q] = sz[i];
      n[q] = t.setCount[i];
    }
    Vector fg1 = Vector{} + None, fg2 = fg1, bg1 = fg1, bg2 = fg1;
    Mask fgAt1{}, fgAt2{}, bgAt1{}, bgAt2{};
    for (int j = 0; j < terms.count; ++j) {
      const auto at = std::size_t(j / 4), lane = std::size_t(j % 4);
      const float q = terms.square[at][lane];
      const Vector set = terms.x[at][lane] * x + terms.y[at][lane] * y + terms.z[at][lane] * z;
      const Vector f = n * q - set;
      const Vector b = (64 - n) * q - (terms.all[at][lane] - set);
      const Mask colour = Mask{} + terms.colour[at][lane];
      // Below the lowest: it comes first and the lowest second; else below
      // the second, it comes second.
      const Mask f1 = f < fg1, f2 = f < fg2;
      fg2 = f1 ? fg1 : f2 ? f : fg2;
      fgAt2 = f1 ? fgAt1 : f2 ? colour : fgAt2;
      fg1 = f1 ? f : fg1;
      fgAt1 = f1 ? colour : fgAt1;
      const Mask b1 = b < bg1, b2 = b < bg2;
      bg2 = b1 ? bg1 : b2 ? b : bg2;
      bgAt2 = b1 ? bgAt1 : b2 ? colour : bgAt2;
      bg1 = b1 ? b : bg1;
      bgAt1 = b1 ? colour : bgAt1;
    }
    for (int q = 0; q < Lanes && k + q < kept; ++q) {
      KeptGlyph& g = out[std::size_t(k + q)];
      g.glyph = std::uint8_t(glyph[std::size_t(q)]);
      g.fg = {std::uint8_t(fgAt1[q]), std::uint8_t(fgAt2[q])};
      g.bg = {std::uint8_t(bgAt1[q]), std::uint8_t(bgAt2[q])};
      g.fgCost = {fg1[q], fg2[q]};
      g.bgCost = {bg1[q], bg2[q]};
      g.setLuma = sl[glyph[std::size_t(q)]];
    }
  }
}

void KeptColoursBaseline(const Tables& t, const ColourTerms& terms, const FineSetSums& sums,
                         const std::array<int, Kept>& keptGlyph, int kept, std::array<KeptGlyph, Kept>& out);
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void KeptColoursWide(const Tables& t, const ColourTerms& terms,
                                             const FineSetSums& sums, const std::array<int, Kept>& keptGlyph,
                                             int kept, std::array<KeptGlyph, Kept>& out);
#endif
void KeptColoursFor(const Tables& t, const ColourTerms& terms, const FineSetSums& sums,
                    const std::array<int, Kept>& keptGlyph, int kept, std::array<KeptGlyph, Kept>& out);
// A glyph and a colour at a time, as plain loops.
void KeptColoursReference(const Tables& t, const ColourTerms& terms, const FineSetSums& sums,
                          const std::array<int, Kept>& keptGlyph, int kept, std::array<KeptGlyph, Kept>& out);

}  // namespace fine
