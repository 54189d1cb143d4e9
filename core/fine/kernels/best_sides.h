// SPDX-License-Identifier: GPL-2.0-or-later
// For each glyph, the best foreground and background apart: four glyphs
// a step, eight on the wide unit, and a plain reference.
#pragma once

#include <cstring>
#include <limits>

#include "fine_palette.h"

namespace fine {

// lowest n c.M c - 2 S.M c over its side (which colours they are is found
// again for the few glyphs kept).
// `Vector` is four glyphs or eight a step; each lane does the same
// arithmetic in the same order either way, so the results are the same.
template <typename Vector>
[[gnu::always_inline]] inline void BestSides(const Tables& t, const ColourTerms& terms, const FineSetSums& g,
                                             std::array<V4, 64>& bestF4, std::array<V4, 64>& bestB4) {
  constexpr std::size_t Lanes = sizeof(Vector) / sizeof(float);
  constexpr std::size_t Steps = 256 / Lanes;
  // Viewed as arrays of the step's width (the four-wide arrays are the same bytes).
  float* const bestF = reinterpret_cast<float*>(bestF4.data());
  float* const bestB = reinterpret_cast<float*>(bestB4.data());
  const float* const counts = reinterpret_cast<const float*>(t.setCounts.data());
  const float* const sx = reinterpret_cast<const float*>(g.x.data());
  const float* const sy = reinterpret_cast<const float*>(g.y.data());
  const float* const sz = reinterpret_cast<const float*>(g.z.data());
  const Vector none = Vector{} + std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < 256; i += Lanes) {
    std::memcpy(bestF + i, &none, sizeof none);
    std::memcpy(bestB + i, &none, sizeof none);
  }
  for (int k = 0; k < terms.count; ++k) {
    const auto at = std::size_t(k / 4), lane = std::size_t(k % 4);
    const float q = terms.square[at][lane], all = terms.all[at][lane];
    const float cx = terms.x[at][lane], cy = terms.y[at][lane], cz = terms.z[at][lane];
    for (std::size_t step = 0; step < Steps; ++step) {
      const std::size_t i = step * Lanes;
      Vector n, x, y, z, oldF, oldB;
      std::memcpy(&n, counts + i, sizeof n);
      std::memcpy(&x, sx + i, sizeof x);
      std::memcpy(&y, sy + i, sizeof y);
      std::memcpy(&z, sz + i, sizeof z);
      std::memcpy(&oldF, bestF + i, sizeof oldF);
      std::memcpy(&oldB, bestB + i, sizeof oldB);
      const Vector set = cx * x + cy * y + cz * z;
      const Vector f = n * q - set;
      const Vector b = (64 - n) * q - (all - set);
      oldF = f < oldF ? f : oldF;
      oldB = b < oldB ? b : oldB;
      std::memcpy(bestF + i, &oldF, sizeof oldF);
      std::memcpy(bestB + i, &oldB, sizeof oldB);
    }
  }
}

using SideCosts = std::array<V4, 64>;  // glyph g in lane g % 4 of vector g / 4
void BestSidesBaseline(const Tables& t, const ColourTerms& terms, const FineSetSums& g, SideCosts& bestF,
                       SideCosts& bestB);
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void BestSidesWide(const Tables& t, const ColourTerms& terms, const FineSetSums& g,
                                           SideCosts& bestF, SideCosts& bestB);
#endif
void BestSidesFor(const Tables& t, const ColourTerms& terms, const FineSetSums& g, SideCosts& bestF,
                  SideCosts& bestB);
// A glyph and a colour at a time, as plain loops.
void BestSidesReference(const Tables& t, const ColourTerms& terms, const FineSetSums& g, SideCosts& bestF,
                        SideCosts& bestB);

}  // namespace fine
