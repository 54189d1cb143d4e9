// SPDX-License-Identifier: GPL-2.0-or-later
// The second look at a cell's kept glyphs: each with its two best
// foregrounds and backgrounds, paying for its pixels' error, for how far
// its mean light is from the target, for SSIM's brightness and structure
// terms, and for its steps across the edges to the cells drawn before. One
// glyph's four pairs a step, two glyphs' on the wide unit, and a plain
// reference.
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "fine_palette.h"
#include "fine_study.h"

namespace fine {

// SSIM's stabilisers of its brightness and structure terms, for luma 0..255.
constexpr float SsimC1 = (0.01f * 255) * (0.01f * 255);
constexpr float SsimC2 = (0.03f * 255) * (0.03f * 255);

// Which of a glyph's pixels lie on the edges to the cells drawn before: its
// column next to the cell behind (if any), then its top row (if any).
struct EdgeBits {
  bool column, row, backwards;
  [[gnu::always_inline]] unsigned Of(const Tables& t, std::size_t g) const {
    const unsigned side = column ? (backwards ? t.rightColumn[g] : t.leftColumn[g]) : 0u;
    return side | (row ? unsigned{t.topRow[g]} << (column ? 8 : 0) : 0u);
  }
};

// What the second look weighs a cell's kept glyphs by.
struct LookAgain {
  const Colour& target;  // the mean light the cell should show
  float lumaMean, lumaSpread;
  const std::array<float, 16>& aim;  // the luma each edge pixel should have
  int edgePixels;
  EdgeBits edges;
  float pull, structure, edgeWeight;
};

// A kept glyph's four colour pairs (fg, bg), lane by lane: (0, 0), (0, 1),
// (1, 0), (1, 1); what each lane needs, by name.
enum Lane : std::size_t {
  N,
  Lean,
  FgLuma,
  BgLuma,
  Paid,
  FgLight,
  BgLight = FgLight + 3,
  EdgeSet = BgLight + 3
};
using PairLanes = std::array<V4, EdgeSet + 1>;

[[gnu::always_inline]] inline PairLanes PairsOf(const Tables& t, const Palette& light, const LookAgain& a,
                                                const KeptGlyph& kept) {
  const auto g = std::size_t(kept.glyph);
  const float n = t.setCount[g] / 64;
  PairLanes p;
  p[N] = V4{} + n;
  p[Lean] = V4{} + (kept.setLuma / 64 - n * a.lumaMean);
  const auto f0 = std::size_t(kept.fg[0]), f1 = std::size_t(kept.fg[1]);
  const auto b0 = std::size_t(kept.bg[0]), b1 = std::size_t(kept.bg[1]);
  for (std::size_t c = 0; c < 3; ++c) {
    p[FgLight + c] = V4{light.colour[f0][c], light.colour[f0][c], light.colour[f1][c], light.colour[f1][c]};
    p[BgLight + c] = V4{light.colour[b0][c], light.colour[b1][c], light.colour[b0][c], light.colour[b1][c]};
  }
  p[FgLuma] = V4{t.luma[f0], t.luma[f0], t.luma[f1], t.luma[f1]};
  p[BgLuma] = V4{t.luma[b0], t.luma[b1], t.luma[b0], t.luma[b1]};
  p[Paid] = V4{kept.fgCost[0], kept.fgCost[0], kept.fgCost[1], kept.fgCost[1]} +
            V4{kept.bgCost[0], kept.bgCost[1], kept.bgCost[0], kept.bgCost[1]};
  p[EdgeSet] = std::bit_cast<V4>(I4{} + std::int32_t(a.edges.Of(t, g)));
  return p;
}

// The kept glyph (and its colours) of lowest cost in the second look, the
// first of equals in the order kept. `Glyphs` puts one glyph's four pairs
// or two glyphs' in a vector; each lane does the same arithmetic in the
// same order either way.
template <typename Glyphs>
[[gnu::always_inline]] inline Choice SecondLook(const Tables& t, const Palette& light, const LookAgain& a,
                                                const StudyHead& head, const KeptGlyph* glyphs) {
  using Vector = typename Glyphs::Vector;
  using Mask = typename Glyphs::Mask;
  constexpr int Per = Glyphs::Per;
  Choice choice = head.best;
  float bestCost = std::numeric_limits<float>::infinity();
  for (int k = 0; k < head.kept; k += Per) {
    // A last glyph without a partner is paired with itself: its copy ties, and never wins.
    std::array<const KeptGlyph*, Per> kept;
    std::array<PairLanes, Per> lanes;
    for (std::size_t q = 0; q < Per; ++q) {
      kept[q] = &glyphs[std::min(k + int(q), head.kept - 1)];
      lanes[q] = PairsOf(t, light, a, *kept[q]);
    }
    std::array<Vector, EdgeSet + 1> v;
    Glyphs::Join(lanes, v);
    const Vector n = v[N], lean = v[Lean], fgLuma = v[FgLuma], bgLuma = v[BgLuma];
    Vector miss{};
    for (std::size_t c = 0; c < 3; ++c) {
      const Vector d = n * v[FgLight + c] + (1 - n) * v[BgLight + c] - a.target[c];
      miss += d * d;
    }
    const Vector rise = fgLuma - bgLuma;
    const Vector shown = n * fgLuma + (1 - n) * bgLuma;
    // SSIM's brightness term times its structure term, over the cell.
    const Vector ssim = (2 * shown * a.lumaMean + SsimC1) * (2 * rise * lean + SsimC2) /
                        ((shown * shown + a.lumaMean * a.lumaMean + SsimC1) *
                         (n * (1 - n) * rise * rise + a.lumaSpread + SsimC2));
    Mask set;
    std::memcpy(&set, &v[EdgeSet], sizeof set);
    Vector edge{};
    for (std::size_t e = 0; e < std::size_t(a.edgePixels); ++e) {
      const Vector d = (((set >> int(e)) & 1) != 0 ? fgLuma : bgLuma) - a.aim[e];
      edge += d * d;
    }
    const Vector cost = v[Paid] + a.pull * miss + a.structure * (1 - ssim) + a.edgeWeight * edge;
    for (std::size_t q = 0; q < 4 * Per; ++q)
      if (cost[q] < bestCost) {
        bestCost = cost[q];
        const KeptGlyph& g = *kept[q / 4];
        choice = Choice{int(g.glyph), g.fg[q % 4 / 2], g.bg[q % 2]};
      }
  }
  return choice;
}

struct OneGlyph {
  using Vector = V4;
  using Mask = I4;
  static constexpr int Per = 1;
  static void Join(const std::array<PairLanes, 1>& lanes, PairLanes& v) { v = lanes[0]; }
};

Choice SecondLookBaseline(const Tables& t, const Palette& light, const LookAgain& a, const StudyHead& head,
                          const KeptGlyph* glyphs);
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] Choice SecondLookWide(const Tables& t, const Palette& light, const LookAgain& a,
                                              const StudyHead& head, const KeptGlyph* glyphs);
#endif
Choice SecondLookFor(const Tables& t, const Palette& light, const LookAgain& a, const StudyHead& head,
                     const KeptGlyph* glyphs);
// A glyph and a colour pair at a time, as plain arithmetic.
Choice SecondLookReference(const Tables& t, const Palette& light, const LookAgain& a, const StudyHead& head,
                           const KeptGlyph* glyphs);
// The cost of one pair, as the reference weighs it: for the tests of the
// weights.
float SecondLookCost(const Tables& t, const Palette& light, const LookAgain& a, const KeptGlyph& kept, int fg,
                     int bg);

}  // namespace fine
