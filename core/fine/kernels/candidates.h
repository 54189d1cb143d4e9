// SPDX-License-Identifier: GPL-2.0-or-later
// Which palette colours a cell's search tries (see Colours): four colours
// a step, eight on the wide unit, and a plain reference that the tests
// hold both to.
#pragma once

#include <cstring>

#include "fine_palette.h"

namespace fine {

// `Vector` is four colours d or eight a step; each lane does the same
// arithmetic in the same order either way.
template <typename Vector, typename Mask>
[[gnu::always_inline]] inline Colours Candidates(const CellPixels& cell, const Palette& palette) {
  constexpr std::size_t Lanes = sizeof(Vector) / sizeof(float);
  Pixel lo = cell[0], hi = cell[0];
  for (const Pixel& p : cell) {
    lo = p < lo ? p : lo;
    hi = p > hi ? p : hi;
  }
  Colours out;
  for (std::size_t c = 0; c < 16; ++c) {
    // (x-d).M(x-d) - (x-c).M(x-c) = 2x.M(c-d) + d.M d - c.M c at its
    // largest over the box, for the colours d a vector at a time (d = c
    // gives 0, never below).
    Mask beaten{};
    for (std::size_t j = 0; j < 16; j += Lanes) {
      Vector worst;
      std::memcpy(&worst, reinterpret_cast<const float*>(palette.squareGap[c].data()) + j, sizeof worst);
      for (std::size_t k = 0; k < 3; ++k) {
        Vector diff;
        std::memcpy(&diff, reinterpret_cast<const float*>(palette.gap[c][k].data()) + j, sizeof diff);
        worst += diff * (diff > 0 ? Vector{} + hi[k] : Vector{} + lo[k]);
      }
      beaten |= worst < 0;
    }
    bool any = false;
    for (std::size_t q = 0; q < Lanes; ++q) any = any || beaten[q] != 0;
    if (!any) out.colour[std::size_t(out.count++)] = int(c);
  }
  return out;
}

Colours CandidatesBaseline(const CellPixels& cell, const Palette& palette);
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] Colours CandidatesWide(const CellPixels& cell, const Palette& palette);
#endif
// The widest this processor runs.
Colours CandidatesFor(const CellPixels& cell, const Palette& palette);
// One colour pair at a time, as plain loops.
Colours CandidatesReference(const CellPixels& cell, const Palette& palette);

}  // namespace fine
