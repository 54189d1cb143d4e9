// SPDX-License-Identifier: GPL-2.0-or-later
// Each vector kernel of the fine look, four lanes and (where the processor
// has it) eight, gives the very floats and choices of its plain reference,
// on cells of every kind; ties go to the lower glyph and the first colour;
// and the second look's weights and the diffusion's shares are as chosen.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fine_diffusion.h"
#include "fine_look.h"
#include "fine_palette.h"
#include "fine_study.h"
#include "kernels/best_sides.h"
#include "kernels/candidates.h"
#include "kernels/glyph_sums.h"
#include "kernels/keep_lowest.h"
#include "kernels/kept_colours.h"
#include "kernels/second_look.h"

using namespace fine;

namespace {

template <typename T>
bool SameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool Same(const Colours& a, const Colours& b) {
  return a.count == b.count && std::equal(a.colour.begin(), a.colour.begin() + a.count, b.colour.begin());
}

bool Same(const KeptGlyph& a, const KeptGlyph& b) {
  return a.glyph == b.glyph && a.fg == b.fg && a.bg == b.bg && SameBytes(a.fgCost, b.fgCost) &&
         SameBytes(a.bgCost, b.bgCost) && SameBytes(a.setLuma, b.setLuma);
}

// A screen of cells of every kind: flat, two colours, noise, gradients,
// fine detail, dark, bright, one channel.
ScreenImage Cells() {
  ScreenImage image;
  std::mt19937 random(7);
  for (int row = 0; row < ScreenRows; ++row)
    for (int column = 0; column < ScreenColumns; ++column) {
      const int kind = (row * ScreenColumns + column) % 8;
      const std::uint8_t a = std::uint8_t(random()), b = std::uint8_t(random()), c = std::uint8_t(random());
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          std::uint8_t* p = image.Pixel(8 * column + x, 8 * row + y);
          const std::uint8_t n = std::uint8_t(random());
          const std::array<std::array<std::uint8_t, 3>, 8> kinds{{
              {a, b, c},
              {(x + y) % 3 == 0 ? a : c, b, (x * y) % 5 == 0 ? c : a},
              {n, std::uint8_t(random()), std::uint8_t(random())},
              {std::uint8_t(32 * x), std::uint8_t(32 * y), c},
              {x % 2 == y % 2 ? std::uint8_t(255) : std::uint8_t(0), n, std::uint8_t(255 - n)},
              {std::uint8_t(n % 24), std::uint8_t(n % 20), std::uint8_t(n % 28)},
              {std::uint8_t(230 + n % 26), std::uint8_t(225 + n % 31), std::uint8_t(240 + n % 16)},
              {n, 0, 0},
          }};
          std::memcpy(p, kinds[std::size_t(kind)].data(), 3);
        }
    }
  return image;
}

class FineKernels : public testing::TestWithParam<FineSpace> {
 protected:
  const Tables& t_ = GetTables();
  const Palette palette_ = PaletteIn(t_, GetParam(), FineTuning{}.lightness);
  const ScreenImage image_ = Cells();
  bool wide_ = WideUnit();
  // Every cell of the screen with more than one candidate colour, with its
  // glyph sums and terms as the reference makes them.
  struct Searched {
    CellPixels cell;
    Colours colours;
    FineSetSums sums;
    Pixel total;
    ColourTerms terms;
  };
  template <typename Each>
  void ForEachCell(Each each) const {
    for (int row = 0; row < ScreenRows; row += 3)
      for (int column = 0; column < ScreenColumns; ++column) {
        Searched s;
        s.cell = CellIn(t_, GetParam(), image_, row, column);
        s.colours = CandidatesReference(s.cell, palette_);
        GlyphSumsReference(t_, s.cell, s.sums, s.total);
        s.terms = TermsOf(palette_, s.colours, s.total);
        each(s);
      }
  }
};

TEST_P(FineKernels, CandidatesAsTheReference) {
  int several = 0;
  ForEachCell([&](const Searched& s) {
    several += s.colours.count > 1;
    EXPECT_TRUE(Same(CandidatesBaseline(s.cell, palette_), s.colours));
    if (wide_) {
      EXPECT_TRUE(Same(CandidatesWide(s.cell, palette_), s.colours));
    }
  });
  EXPECT_GT(several, 100);
}

TEST_P(FineKernels, GlyphSumsAsTheReference) {
  std::vector<Searched> cells;
  ForEachCell([&](const Searched& s) {
    FineSetSums sums;
    Pixel total;
    GlyphSumsOne(s.cell, sums, total);
    EXPECT_TRUE(SameBytes(sums, s.sums));
    EXPECT_TRUE(SameBytes(total, s.total));
    cells.push_back(s);
  });
  if (!wide_) return;
  for (std::size_t i = 0; i + 1 < cells.size(); i += 2) {
    std::array<FineSetSums, 2> sums;
    std::array<Pixel, 2> totals;
    GlyphSumsTwo({&cells[i].cell, &cells[i + 1].cell}, sums, totals);
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_TRUE(SameBytes(sums[k], cells[i + k].sums)) << i + k;
      EXPECT_TRUE(SameBytes(totals[k], cells[i + k].total)) << i + k;
    }
  }
}

TEST_P(FineKernels, SidesKeptGlyphsAndTheirColoursAsTheReference) {
  ForEachCell([&](const Searched& s) {
    if (s.colours.count < 2) return;
    SideCosts wantF, wantB, f, b;
    BestSidesReference(t_, s.terms, s.sums, wantF, wantB);
    BestSidesBaseline(t_, s.terms, s.sums, f, b);
    EXPECT_TRUE(SameBytes(f, wantF) && SameBytes(b, wantB));
    if (wide_) {
      BestSidesWide(t_, s.terms, s.sums, f, b);
      EXPECT_TRUE(SameBytes(f, wantF) && SameBytes(b, wantB));
    }
    for (int keep : {1, 5, 8, 9, 12, 13, 16, 17, 21, 25, 29, 32}) {
      std::array<int, Kept> want{}, got{};
      const int count = KeepLowestReference(wantF, wantB, t_.glyphs, keep, want);
      ASSERT_EQ(count, keep);
      EXPECT_EQ(KeepLowestBaseline(wantF, wantB, t_.glyphs, keep, got), count);
      EXPECT_EQ(got, want) << keep;
      if (wide_) {
        EXPECT_EQ(KeepLowestWide(wantF, wantB, t_.glyphs, keep, got), count);
        EXPECT_EQ(got, want) << keep;
      }
      std::array<KeptGlyph, Kept> wantColours{}, gotColours{};
      KeptColoursReference(t_, s.terms, s.sums, want, count, wantColours);
      const auto check = [&] {
        for (int k = 0; k < count; ++k)
          EXPECT_TRUE(Same(gotColours[std::size_t(k)], wantColours[std::size_t(k)]));
      };
      KeptColoursBaseline(t_, s.terms, s.sums, want, count, gotColours);
      check();
      if (wide_) {
        KeptColoursWide(t_, s.terms, s.sums, want, count, gotColours);
        check();
      }
    }
  });
}

TEST_P(FineKernels, SecondLookAsTheReference) {
  const Palette light = PaletteIn(t_, FineSpace::Linear);
  std::mt19937 random(11);
  std::uniform_real_distribution<float> unit(0, 1);
  int cells = 0;
  ForEachCell([&](const Searched& s) {
    if (s.colours.count < 2) return;
    Study study;
    SideCosts f, b;
    BestSidesReference(t_, s.terms, s.sums, f, b);
    std::array<int, Kept> kept{};
    for (int keep : {1, 2, 3, 12}) {
      study.head.kept = KeepLowestReference(f, b, t_.glyphs, keep, kept);
      KeptColoursReference(t_, s.terms, s.sums, kept, study.head.kept, study.glyphs);
      study.head.best = Choice{kept[0], study.glyphs[0].fg[0], study.glyphs[0].bg[0]};
      const Colour target{unit(random), unit(random), unit(random)};
      std::array<float, 16> aim;
      for (float& a : aim) a = 255 * unit(random);
      const EdgeBits edges{cells % 2 == 0, cells % 3 != 0, cells % 4 < 2};
      const int edgePixels = (edges.column ? 8 : 0) + (edges.row ? 8 : 0);
      const LookAgain again{
          target, 255 * unit(random),      2000 * unit(random), aim, edgePixels, edges, 38.4f,
          20.0f,  2.0f / (255.0f * 255.0f)};
      const Choice want = SecondLookReference(t_, light, again, study.head, study.glyphs.data());
      for (const Choice got :
           {SecondLookBaseline(t_, light, again, study.head, study.glyphs.data()),
            wide_ ? SecondLookWide(t_, light, again, study.head, study.glyphs.data()) : want}) {
        EXPECT_EQ(got.glyph, want.glyph);
        EXPECT_EQ(got.fg, want.fg);
        EXPECT_EQ(got.bg, want.bg);
      }
      ++cells;
    }
  });
  EXPECT_GT(cells, 400);
}

INSTANTIATE_TEST_SUITE_P(Spaces, FineKernels,
                         testing::Values(FineSpace::Srgb, FineSpace::Linear, FineSpace::OkLab),
                         [](const testing::TestParamInfo<FineSpace>& space) {
                           return space.param == FineSpace::Srgb     ? std::string("Srgb")
                                  : space.param == FineSpace::Linear ? std::string("Linear")
                                                                     : std::string("OkLab");
                         });

// Equal costs: the lower glyph comes first, and a full list takes no glyph
// that only ties its last.
TEST(FineTies, TheLowerGlyphWins) {
  const Tables& t = GetTables();
  SideCosts f, b;
  for (std::size_t g = 0; g < 256; ++g) {
    f[g / 4][g % 4] = g % 3 == 0 ? 1.0f : 2.0f;  // glyphs 0, 3, 6 ... tie lowest
    b[g / 4][g % 4] = 0.5f;
  }
  for (const auto keep : {1, 4, 12}) {
    std::array<int, Kept> want{}, got{};
    ASSERT_EQ(KeepLowestReference(f, b, t.glyphs, keep, want), keep);
    for (int k = 0; k < keep; ++k) EXPECT_EQ(want[std::size_t(k)], 3 * k);
    KeepLowestFor(f, b, t.glyphs, keep, got);
    EXPECT_EQ(got, want) << keep;
    KeepLowestBaseline(f, b, t.glyphs, keep, got);
    EXPECT_EQ(got, want) << keep;
  }
  // In the second look, two kept glyphs alike in all but their number
  // (the same count of set pixels): the first kept wins.
  int first = 1, second = 2;
  while (t.setCount[std::size_t(second)] != t.setCount[std::size_t(first)]) ++second;
  ASSERT_LT(second, t.glyphs);
  const Palette light = PaletteIn(t, FineSpace::Linear);
  Study study;
  study.head.kept = 2;
  for (int k = 0; k < 2; ++k)
    study.glyphs[std::size_t(k)] =
        KeptGlyph{100.0f, {1.0f, 2.0f}, {1.0f, 2.0f}, {15, 7}, {0, 8}, std::uint8_t(k == 0 ? first : second)};
  const Colour target{0.5f, 0.5f, 0.5f};
  const std::array<float, 16> aim{};
  const LookAgain again{target, 128, 100, aim, 0, EdgeBits{false, false, false}, 38.4f, 20.0f, 0};
  EXPECT_EQ(SecondLookFor(t, light, again, study.head, study.glyphs.data()).glyph, first);
  EXPECT_EQ(SecondLookBaseline(t, light, again, study.head, study.glyphs.data()).glyph, first);
  EXPECT_EQ(SecondLookReference(t, light, again, study.head, study.glyphs.data()).glyph, first);
}

// The second look's cost, term by term: pixels' error, mean light (pull),
// SSIM's brightness and structure (weight 20 in the look), and the edges.
TEST(FineSecondLook, EachTermByItsWeight) {
  const Tables& t = GetTables();
  const Palette light = PaletteIn(t, FineSpace::Linear);
  const std::size_t g = 1;  // a glyph with set pixels and clear ones
  ASSERT_GT(t.setCount[g], 0);
  ASSERT_LT(t.setCount[g], 64);
  const KeptGlyph kept{3000.0f, {5.0f, 6.0f}, {7.0f, 8.0f}, {15, 1}, {0, 4}, std::uint8_t(g)};
  const Colour target{0.2f, 0.3f, 0.4f};
  std::array<float, 16> aim{};
  aim.fill(90);
  const EdgeBits edges{true, true, false};
  const float lumaMean = 120, lumaSpread = 900;
  const auto cost = [&](float pull, float structure, float edge) {
    return SecondLookCost(
        t, light, LookAgain{target, lumaMean, lumaSpread, aim, 16, edges, pull, structure, edge}, kept, 0, 0);
  };
  EXPECT_FLOAT_EQ(cost(0, 0, 0), 5.0f + 7.0f);
  // The structure term, worked out by hand: SSIM's brightness times structure.
  const double n = t.setCount[g] / 64.0;
  const double fgLuma = t.luma[15], bgLuma = t.luma[0];
  const double shown = n * fgLuma + (1 - n) * bgLuma, rise = fgLuma - bgLuma;
  const double lean = 3000.0 / 64 - n * lumaMean;
  const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
  const double ssim =
      (2 * shown * lumaMean + c1) * (2 * rise * lean + c2) /
      ((shown * shown + lumaMean * lumaMean + c1) * (n * (1 - n) * rise * rise + lumaSpread + c2));
  EXPECT_NEAR(cost(0, 20, 0) - cost(0, 0, 0), 20 * (1 - ssim), 1e-3);
  EXPECT_NEAR(cost(0, FineTuning{}.structure, 0) - cost(0, 0, 0), 20 * (1 - ssim), 1e-3);
  // The mean light's miss, squared, by the pull.
  double miss = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    const double d = n * light.colour[15][c] + (1 - n) * light.colour[0][c] - target[c];
    miss += d * d;
  }
  EXPECT_NEAR(cost(38.4f, 0, 0) - cost(0, 0, 0), 38.4 * miss, 1e-4);
  // Each edge pixel's miss of its aim, squared.
  const unsigned set = edges.Of(t, g);
  double edge = 0;
  for (int e = 0; e < 16; ++e) edge += std::pow(((set >> e) & 1 ? fgLuma : bgLuma) - 90, 2);
  EXPECT_NEAR(cost(0, 0, 1e-3f) - cost(0, 0, 0), 1e-3 * edge, 1e-3);
}

// What a cell leaves over goes 7/16 ahead, 3/16 below behind, 5/16 below
// and 1/16 below ahead, ahead being to the left on rows walked backwards.
TEST(FineDiffusion, FloydAndSteinbergsShares) {
  constexpr std::ptrdiff_t Stride = 5;
  for (const int step : {1, -1}) {
    std::array<Colour, 3 * Stride> grid{};
    Colour* here = &grid[2];
    for (std::size_t k = 0; k < 3; ++k) PassOnLeftover(here, Stride, step, k, 16.0f * float(k + 1));
    for (std::size_t k = 0; k < 3; ++k) {
      const float scale = float(k + 1);
      EXPECT_EQ(here[step][k], 7 * scale) << step;
      EXPECT_EQ(here[Stride - step][k], 3 * scale) << step;
      EXPECT_EQ(here[Stride][k], 5 * scale) << step;
      EXPECT_EQ(here[Stride + step][k], 1 * scale) << step;
      EXPECT_EQ(here[-step][k], 0) << step;
      EXPECT_EQ(here[0][k], 0) << step;
    }
  }
}

}  // namespace
