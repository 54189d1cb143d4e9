// SPDX-License-Identifier: GPL-2.0-or-later
// The glyphs of lowest cost, in order: four glyphs a step, eight on the
// wide unit, and a plain reference.
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "best_sides.h"
#include "fine_study.h"

namespace fine {

// The `keep` glyphs of lowest cost (bestF + bestB), lowest first, ties to
// the lower glyph, into `kept`; how many there are. `Vector` is four
// glyphs or eight a step.
// Each lane's `Blocks` lowest: at least `keep` glyphs in all, so the
// keep-th lowest of them bounds what is kept from above. `Blocks` is
// fixed for the compiler, which then keeps the lanes' lowest in registers.
template <typename Vector, typename Mask, int Blocks>
[[gnu::always_inline]] inline int KeepLowestIn(const std::array<V4, 64>& bestF4,
                                               const std::array<V4, 64>& bestB4, int glyphs, int keep,
                                               std::array<int, Kept>& kept) {
  constexpr float None = std::numeric_limits<float>::infinity();
  constexpr int Lanes = sizeof(Vector) / sizeof(float);
  constexpr int Steps = 256 / Lanes;
  constexpr int blocks = Blocks;
  const float* const bestF = reinterpret_cast<const float*>(bestF4.data());
  const float* const bestB = reinterpret_cast<const float*>(bestB4.data());
  Mask lane;
  for (int q = 0; q < Lanes; ++q) lane[q] = q;
  std::array<Vector, 256 / Lanes> all;
  std::array<Vector, Blocks> low;
  low.fill(Vector{} + None);
  for (int step = 0; step < Steps; ++step) {
    Vector f, b;
    std::memcpy(&f, bestF + Lanes * step, sizeof f);
    std::memcpy(&b, bestB + Lanes * step, sizeof b);
    // the copies past the last glyph never come in
    Vector x = all[std::size_t(step)] = lane + Lanes * step < glyphs ? f + b : Vector{} + None;
    for (int l = 0; l < blocks; ++l) {
      const Vector lower = x < low[std::size_t(l)] ? x : low[std::size_t(l)];
      x = x < low[std::size_t(l)] ? low[std::size_t(l)] : x;
      low[std::size_t(l)] = lower;
    }
  }
  // The keep-th lowest of them is the lowest with at least `keep` of them
  // at or below it: counted by lanes, without branches to mispredict.
  float bound = None;
  for (int l = 0; l < blocks; ++l)
    for (int q = 0; q < Lanes; ++q) {
      const float v = low[std::size_t(l)][q];
      int atOrBelow = 0;
      for (int m = 0; m < blocks; ++m) atOrBelow += std::popcount(LaneBits(low[std::size_t(m)] <= v));
      bound = atOrBelow >= keep && v < bound ? v : bound;
    }
  // The list so far, in order; a glyph goes after every kept one at or
  // below it, and none that ties the last of a full list comes in.
  std::array<float, Kept> cost;
  cost.fill(None);
  int count = 0;
  for (int step = 0; step < Steps; ++step) {
    const Vector x = all[std::size_t(step)];
    // Those not below the last of the list as it stands are passed over at once.
    for (unsigned m = LaneBits((x <= bound) & (x < cost[std::size_t(keep - 1)])); m != 0; m &= m - 1) {
      const int q = std::countr_zero(m);
      const float c = x[q];
      if (!(c < cost[std::size_t(keep - 1)]))
        continue;  // the last kept may have come down since the lanes were compared
      int at = std::min(count, keep - 1);
      for (; at > 0 && cost[std::size_t(at - 1)] > c; --at) {
        cost[std::size_t(at)] = cost[std::size_t(at - 1)];
        kept[std::size_t(at)] = kept[std::size_t(at - 1)];
      }
      cost[std::size_t(at)] = c;
      kept[std::size_t(at)] = Lanes * step + q;
      count = std::min(count + 1, keep);
    }
  }
  return count;
}

template <typename Vector, typename Mask, int Blocks = 1>
[[gnu::always_inline]] inline int KeepLowest(const std::array<V4, 64>& bestF, const std::array<V4, 64>& bestB,
                                             int glyphs, int keep, std::array<int, Kept>& kept) {
  constexpr int Lanes = sizeof(Vector) / sizeof(float);
  if constexpr (Blocks < Kept / Lanes) {
    if (keep > Blocks * Lanes) return KeepLowest<Vector, Mask, Blocks + 1>(bestF, bestB, glyphs, keep, kept);
  }
  return KeepLowestIn<Vector, Mask, Blocks>(bestF, bestB, glyphs, keep, kept);
}

int KeepLowestBaseline(const SideCosts& bestF, const SideCosts& bestB, int glyphs, int keep,
                       std::array<int, Kept>& kept);
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] int KeepLowestWide(const SideCosts& bestF, const SideCosts& bestB, int glyphs,
                                           int keep, std::array<int, Kept>& kept);
#endif
int KeepLowestFor(const SideCosts& bestF, const SideCosts& bestB, int glyphs, int keep,
                  std::array<int, Kept>& kept);
// A stable sort of every glyph by its cost.
int KeepLowestReference(const SideCosts& bestF, const SideCosts& bestB, int glyphs, int keep,
                        std::array<int, Kept>& kept);

}  // namespace fine
