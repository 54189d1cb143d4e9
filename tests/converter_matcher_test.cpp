// SPDX-License-Identifier: GPL-2.0-or-later
// The cell matcher and its pseudo-random source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>

#include "converter_reference.h"
#include "matcher.h"

namespace {

// Checks the matcher that picks a character and an attribute for one 4 by 4 pixel cell, along with
// the random source and the ranking it relies on. MatchCell takes the random state and the carried
// error in, and hands both back changed, so the result of a cell depends on the cells before it.
// The first tests work out thresholds and residuals by hand. The later ones run random cells
// through the fast kernels and a literal reference from the same starting values, and compare
// everything that comes out.
TEST(RandomBelow, FirstDrawsFromAFreshStart) {
  std::uint32_t state = 0;
  // The bounds alternate between 500 and 6 as they do within a cell: the first draw shifts the
  // brightness threshold, the second picks among the six nearest glyphs.
  const std::uint16_t expected[4][2] = {{0, 0}, {430, 1}, {136, 4}, {159, 0}};
  for (const auto& cell : expected) {
    EXPECT_EQ(RandomBelow(state, 500), cell[0]);
    EXPECT_EQ(RandomBelow(state, 6), cell[1]);
  }
  EXPECT_EQ(RandomBelow(state, 0), 0);
  std::uint32_t one = 0;
  RandomBelow(one, 1);
  EXPECT_EQ(one, 1u);  // the state moves before the result is formed
}

CellBlock UniformBlock(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  CellBlock block;
  const std::uint8_t v[3] = {red, green, blue};
  for (int c = 0; c < 3; ++c)
    for (auto& row : block.value[c])
      for (auto& p : row) p = v[c];
  return block;
}

// The values MatchCell reads and writes. The residual goes in as the carried error and comes out
// as the error to pass on. It and the state have no initial value and must be set before the call.
// The 0xEE marks lie outside the valid characters and attributes, so an output left unwritten is
// noticed.
struct Matched {
  std::uint8_t character = 0xEE, attribute = 0xEE;
  std::int16_t residual[3];
  std::uint32_t state;
};

Matched Match(const CandidateVectors& glyphs, const CellBlock& block, std::int16_t r, std::int16_t g,
              std::int16_t b, std::uint32_t state = 0) {
  Matched m;
  m.residual[0] = r;
  m.residual[1] = g;
  m.residual[2] = b;
  m.state = state;
  MatchCell(glyphs, block, m.state, m.character, m.attribute, m.residual[0], m.residual[1], m.residual[2]);
  return m;
}

// The state of a fresh start after `cells` matched cells.
std::uint32_t AfterCells(int cells) {
  std::uint32_t state = 0;
  // Each cell makes two draws. The bound of 1 serves because the bound affects only the number
  // returned, not how the state moves.
  for (int i = 0; i < 2 * cells; ++i) RandomBelow(state, 1);
  return state;
}

// A channel's total is the sum of its 16 pixels plus its carried error, and its bit is set when it
// exceeds a quarter of all three together. The cell is bright when that sum exceeds 5744 plus the
// first draw. Grey 120 sums to 48 * 120 = 5760, which beats 5744 + 0 but not 5744 + 430. Grey 119
// gives 5712, below every threshold, and grey 131 gives 6288, above the highest, 5744 + 499 =
// 6243.
TEST(MatchCell, ColourAndIntensityBits) {
  // The channel totals come from the grey level v and the carried error;
  // the draws from the given number of cells already matched.
  const struct {
    const char* name;
    std::uint8_t v;
    std::int16_t error[3];
    int cellsBefore;
    // Red counts 4, green 2, blue 1 and brightness 8. Errors of 10, 10 and 20 sum to 40, and only
    // blue exceeds the quarter of 10, which gives 1.
    std::uint8_t attribute;
  } cases[] = {
      {"black", 0, {0, 0, 0}, 0, 0},
      {"dark grey", 1, {0, 0, 0}, 0, 7},
      {"grey 119 never bright", 119, {0, 0, 0}, 0, 7},
      {"grey 120, first draw 0 < 16", 120, {0, 0, 0}, 0, 15},
      {"grey 120, second draw 430", 120, {0, 0, 0}, 1, 7},
      {"grey 131 always bright", 131, {0, 0, 0}, 1, 15},
      {"a quarter exactly is not more", 0, {10, 10, 20}, 0, 1},
      {"negative total", 0, {5, -5, 0}, 0, 4},
      {"nothing above a quarter", 0, {-5, -5, -5}, 0, 0},
      {"total equal to the threshold", 0, {1915, 1915, 1914}, 0, 7},
      {"total one above", 0, {1915, 1915, 1915}, 0, 15},
  };
  const CandidateVectors& glyphs = MeasuredCandidates();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Matched m = Match(glyphs, UniformBlock(c.v, c.v, c.v), c.error[0], c.error[1], c.error[2],
                            AfterCells(c.cellsBefore));
    EXPECT_EQ(m.attribute, c.attribute);
    EXPECT_GE(m.character, 32);
    EXPECT_LE(m.character, 127);
    EXPECT_EQ(m.state, AfterCells(c.cellsBefore + 1)) << "two draws a cell";
  }
}

TEST(MatchCell, BlackCellTakesTheSpaceAndPassesNothing) {
  const Matched m = Match(MeasuredCandidates(), UniformBlock(0, 0, 0), 0, 0, 0);
  EXPECT_EQ(m.character, ' ');  // distance 0 at L[0], and the first pick is 0
  EXPECT_EQ(m.attribute, 0);
  EXPECT_EQ(m.residual[0], 0);
  EXPECT_EQ(m.residual[1], 0);
  EXPECT_EQ(m.residual[2], 0);
}

// A channel that is lit loses 65 per point of density, or 195 when bright: 20 * 65 = 1300 and 20 *
// 195 = 3900. A channel that is not lit passes its whole total on.
TEST(MatchCell, ResidualsOfADensity20Glyph) {
  // Every candidate alike: all distances tie, so the pick is 32 + RandomBelow(6).
  GlyphTable table;
  table.density.fill(20);
  CandidateVectors glyphs;
  MakeCandidateVectors(table, glyphs);
  const struct {
    std::int16_t error[3];
    int cellsBefore;
    std::uint8_t attribute;
    std::int16_t residual[3];
  } cases[] = {
      {{1000, 1000, 100}, 0, 6, {1000 - 1300, 1000 - 1300, 100}},
      {{3000, 3000, 100}, 0, 14, {3000 - 3900, 3000 - 3900, 100}},  // T = 6100 > 5744
      {{3000, 3000, 100}, 1, 6, {3000 - 1300, 3000 - 1300, 100}},   // T = 6100 < 6174
      // 16-bit wrapping: 4080 + 30000 wraps below zero and is passed on whole.
      {{30000, 0, 0}, 0, 3, {static_cast<std::int16_t>(34080 - 65536), -1300, -1300}},
  };
  for (const auto& c : cases) {
    // The case with error 30000 also gets full red pixels, adding 16 * 255 = 4080. The total 34080
    // wraps to -31456, so red is unlit while green and blue, at 0, lie above the negative quarter:
    // attribute 3.
    const CellBlock block = UniformBlock(c.error[0] == 30000 ? 255 : 0, 0, 0);
    const Matched m = Match(glyphs, block, c.error[0], c.error[1], c.error[2], AfterCells(c.cellsBefore));
    EXPECT_EQ(m.attribute, c.attribute);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(m.residual[k], c.residual[k]) << "channel " << k;
    std::uint32_t draws = AfterCells(c.cellsBefore);
    // The brightness draw comes first and has to be made although its result is not used, or the
    // next draw would not be the one that picked the glyph.
    RandomBelow(draws, 500);
    EXPECT_EQ(m.character, 32 + RandomBelow(draws, 6));
  }
}

// The cell matched by every kernel this processor runs against the literal
// match: the same character, attribute, residuals and random state.
testing::AssertionResult SameAsLiteral(const GlyphTable& table, const CandidateVectors& glyphs,
                                       const CellBlock& block, const std::int16_t (&error)[3],
                                       std::uint32_t state) {
  std::int16_t literalError[3] = {error[0], error[1], error[2]};
  std::uint32_t literalState = state;
  std::uint8_t literalCharacter = 0, literalAttribute = 0;
  ReferenceMatchCell(table, block.value, literalState, literalCharacter, literalAttribute, literalError);
  for (const DistanceKernel kernel :
       {DistanceKernel::Baseline, DistanceKernel::Wide, DistanceKernel::Plain}) {
    if (!KernelRuns(kernel)) continue;
    Matched m;
    m.state = state;
    std::copy(std::begin(error), std::end(error), m.residual);
    MatchCell(glyphs, block, m.state, m.character, m.attribute, m.residual[0], m.residual[1], m.residual[2],
              kernel);
    if (m.character != literalCharacter || m.attribute != literalAttribute || m.state != literalState ||
        !std::equal(std::begin(m.residual), std::end(m.residual), std::begin(literalError)))
      return testing::AssertionFailure() << "kernel " << static_cast<int>(kernel) << ": character "
                                         << int{m.character} << " against " << int{literalCharacter};
  }
  return testing::AssertionSuccess();
}

// The fast cell against the literal one, for every kernel this processor
// runs: cells of every kind with carried errors over the whole 16-bit range,
// near the colour and intensity thresholds, and at the wrapping ends.
TEST(MatchCell, EqualsTheLiteralCell) {
  const GlyphTable& table = MeasuredGlyphs();
  const CandidateVectors& glyphs = MeasuredCandidates();
  std::mt19937 random(7);
  const std::int16_t extremes[] = {-32768, -32767, -12241, -1, 0, 1, 1914, 1915, 2081, 12240, 32767};
  for (int trial = 0; trial < 60000; ++trial) {
    CellBlock block;
    const int kind = trial % 5;
    const std::uint8_t base = static_cast<std::uint8_t>(random());
    for (int c = 0; c < 3; ++c) {
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
          std::uint8_t& v = block.value[c][y][x];
          switch (kind) {
            case 0:
              v = static_cast<std::uint8_t>(random());
              break;
            case 1:
              v = base;
              break;
            case 2:
              v = (random() % 2) ? 255 : 0;
              break;
            case 3:
              v = static_cast<std::uint8_t>(base + (random() % 3));
              break;
            case 4:
              v = (x + y + c) % 2 ? base : static_cast<std::uint8_t>(255 - base);
              break;
          }
        }
      }
    }
    std::int16_t error[3];
    for (auto& e : error) {
      switch (random() % 3) {
        case 0:
          e = static_cast<std::int16_t>(random());
          break;
        case 1:
          e = extremes[random() % std::size(extremes)];
          break;
        default:
          e = static_cast<std::int16_t>(static_cast<int>(random() % 4001) - 2000);
          break;
      }
    }
    ASSERT_TRUE(SameAsLiteral(table, glyphs, block, error, random())) << "trial " << trial;
  }
}

// Glyphs whose vectors lie a few float steps apart, so that their distances
// tie or nearly tie everywhere: the ranking must follow the exact distances
// where a float-only first pass would tie them or put them the other way.
TEST(MatchCell, EqualsTheLiteralCellAmongCloseGlyphs) {
  std::mt19937 random(23);
  for (int trial = 0; trial < 40; ++trial) {
    GlyphTable table;
    float base[4];
    for (float& b : base) b = std::uniform_real_distribution<float>(0.02f, 0.7f)(random);
    for (std::size_t code = 0; code < table.density.size(); ++code) {
      table.density[code] = static_cast<std::uint8_t>(16 + random() % 4);
      for (std::size_t k = 0; k < 4; ++k) {
        float v = base[k];
        for (unsigned step = random() % 6; step > 0; --step) v = std::nextafter(v, 1.0f);
        table.feature[k][code] = v;
      }
    }
    CandidateVectors glyphs;
    MakeCandidateVectors(table, glyphs);
    for (int cell = 0; cell < 1500; ++cell) {
      CellBlock block;
      for (auto& channel : block.value)
        for (auto& row : channel)
          for (auto& v : row) v = static_cast<std::uint8_t>(cell % 3 == 0 ? 90 + random() % 8 : random());
      std::int16_t error[3];
      for (auto& e : error) e = static_cast<std::int16_t>(static_cast<int>(random() % 801) - 400);
      ASSERT_TRUE(SameAsLiteral(table, glyphs, block, error, random()))
          << "trial " << trial << " cell " << cell;
    }
  }
}

// The order of the six matters as well as the choice, because the random pick is an index into
// them. Exchange passes can leave equal distances out of code order, and the fast ranking has to
// reproduce that exactly.
TEST(SixNearest, EqualsTheSixExchangePasses) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 20000; ++trial) {
    // Mostly few distinct values, so that ties are everywhere.
    std::uniform_int_distribution<int> level(0, 1 + trial % 12);
    // Every fifth trial uses these continuous distances, where ties are rare; the others use whole
    // numbers from 0 up to a limit between 1 and 12.
    std::uniform_real_distribution<float> any(0, 8);
    // The reference looks distances up by character code, while SixNearest counts from the first
    // candidate, code 32; hence the offset when both are filled.
    float byCode[128] = {};
    float distance[CandidateCount];
    for (int i = 0; i < CandidateCount; ++i)
      byCode[32 + i] = distance[i] = trial % 5 == 0 ? any(random) : static_cast<float>(level(random));
    std::uint8_t fast[6], literal[6];
    SixNearest(distance, fast);
    ReferenceSixNearest(byCode, literal);
    ASSERT_EQ(std::vector<int>(fast, fast + 6), std::vector<int>(literal, literal + 6)) << "trial " << trial;
  }
  float equal[CandidateCount] = {};
  std::uint8_t nearest[6];
  SixNearest(equal, nearest);
  // With nothing closer than anything else no exchange takes place, so the first six codes remain
  // in order.
  EXPECT_EQ(std::vector<int>(nearest, nearest + 6), (std::vector<int>{32, 33, 34, 35, 36, 37}));
}

}  // namespace
