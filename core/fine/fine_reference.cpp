// SPDX-License-Identifier: GPL-2.0-or-later
#include "fine_reference.h"

#include <algorithm>
#include <vector>

#include "fine_study.h"
#include "font8x8.h"
#include "kernels/best_sides.h"
#include "kernels/candidates.h"
#include "kernels/glyph_sums.h"
#include "kernels/keep_lowest.h"
#include "kernels/kept_colours.h"
#include "kernels/second_look.h"

namespace fine {

namespace {

// What the cell's own pixels decide.
Study StudyOf(const Tables& t, const Palette& palette, const FineTuning& tuning, const ScreenImage& image,
              int row, int column) {
  Study study;
  StudyHead& head = study.head;
  const CellPixels cell = CellIn(t, tuning.space, image, row, column);
  float lumaMean = 0, lumaSquare = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const float luma = cell[std::size_t(8 * y + x)][3];
      lumaMean += luma / 64;
      lumaSquare += luma * luma / 64;
      const std::uint8_t* p = image.Pixel(8 * column + x, 8 * row + y);
      for (std::size_t k = 0; k < 3; ++k) head.light[k] += t.linear[p[k]];
    }
  head.lumaMean = lumaMean;
  head.lumaSpread = lumaSquare - lumaMean * lumaMean;
  for (std::size_t k = 0; k < 3; ++k) head.light[k] /= 64;
  const Colours colours = CandidatesReference(cell, palette);
  if (colours.count == 1) {
    head.best = Choice{0, colours.colour[0], colours.colour[0]};
    return study;
  }
  FineSetSums sums;
  Pixel total;
  GlyphSumsReference(t, cell, sums, total);
  const ColourTerms terms = TermsOf(palette, colours, total);
  SideCosts bestF, bestB;
  BestSidesReference(t, terms, sums, bestF, bestB);
  std::array<int, Kept> kept;
  head.kept = KeepLowestReference(bestF, bestB, t.glyphs, std::clamp(tuning.candidates, 1, Kept), kept);
  KeptColoursReference(t, terms, sums, kept, head.kept, study.glyphs);
  head.best = Choice{kept[0], study.glyphs[0].fg[0], study.glyphs[0].bg[0]};
  return study;
}

// The luma drawn at each edge pixel: [row][column][x] of a cell's bottom
// row and [row][column][y] of its left and right columns.
struct Drawn {
  float bottom[ScreenRows][ScreenColumns][8];
  float left[ScreenRows][ScreenColumns][8], right[ScreenRows][ScreenColumns][8];
  void Note(const Tables& t, int row, int column, const std::uint8_t* rows, int fg, int bg) {
    const float lf = t.luma[std::size_t(fg)], lb = t.luma[std::size_t(bg)];
    for (int k = 0; k < 8; ++k) {
      bottom[row][column][k] = (rows[7] >> (7 - k) & 1) != 0 ? lf : lb;
      left[row][column][k] = (rows[k] >> 7 & 1) != 0 ? lf : lb;
      right[row][column][k] = (rows[k] & 1) != 0 ? lf : lb;
    }
  }
};

// Each edge pixel aims at its drawn neighbour plus the picture's step
// there: the column behind (if `behind`), then the row above.
int AimAt(const Tables& t, const ScreenImage& image, const Drawn& drawn, int row, int column, bool behind,
          bool backwards, std::array<float, 16>& aim) {
  const auto luma = [&](int x, int y) { return t.Luma(image.Pixel(x, y)); };
  int edgePixels = 0;
  if (behind) {
    const int back = backwards ? column + 1 : column - 1;
    for (int y = 0; y < 8; ++y) {
      const int inside = backwards ? 8 * column + 7 : 8 * column,
                outside = backwards ? 8 * back : 8 * back + 7;
      const float next = backwards ? drawn.left[row][back][y] : drawn.right[row][back][y];
      aim[std::size_t(edgePixels++)] = next + luma(inside, 8 * row + y) - luma(outside, 8 * row + y);
    }
  }
  if (row > 0)
    for (int x = 0; x < 8; ++x)
      aim[std::size_t(edgePixels++)] = drawn.bottom[row - 1][column][x] + luma(8 * column + x, 8 * row) -
                                       luma(8 * column + x, 8 * row - 1);
  return edgePixels;
}

// The light carried into each cell; a border all round takes what leaves
// the screen.
using Carried = std::vector<std::array<Colour, ScreenColumns + 2>>;

// Floyd and Steinberg's shares of channel k's leftover: ahead, then below
// behind, below, below ahead.
void Spread(Carried& carried, int row, int column, int step, float left, std::size_t k) {
  struct Share {
    int down, across, sixteenths;
  };
  for (const Share& s : {Share{0, 1, 7}, Share{1, -1, 3}, Share{1, 0, 5}, Share{1, 1, 1}})
    carried[std::size_t(row + s.down)][std::size_t(column + 1 + s.across * step)][k] +=
        left * float(s.sixteenths) / 16;
}

}  // namespace

}  // namespace fine

using namespace fine;

ScreenFrame ConvertFineReference(const ScreenImage& image, const FineTuning& tuning, const CellArea& area) {
  const Tables& t = GetTables();
  const Palette palette = PaletteIn(t, tuning.space, tuning.lightness);
  const Palette light = PaletteIn(t, FineSpace::Linear);
  ScreenFrame frame = BlankFrame();
  Carried carried(ScreenRows + 1);
  const auto drawn = std::make_unique<Drawn>();
  for (int row = 0; row < ScreenRows; ++row) {
    const bool backwards = tuning.serpentine && row % 2 == 1;
    const int step = backwards ? -1 : 1;
    for (int i = 0; i < ScreenColumns; ++i) {
      const int column = backwards ? ScreenColumns - 1 - i : i;
      if (!area.Contains(row, column)) {
        const ScreenCell blank = CellAt(frame, row, column);
        drawn->Note(t, row, column, RomFont8x8.data() + 8 * std::size_t{blank.character},
                    ForegroundIndex(blank.attribute), BackgroundIndex(blank.attribute));
        continue;
      }
      const Study study = StudyOf(t, palette, tuning, image, row, column);
      Colour& in = carried[std::size_t(row)][std::size_t(column + 1)];
      Colour target;
      for (std::size_t k = 0; k < 3; ++k)
        target[k] = study.head.light[k] + std::clamp(in[k], -tuning.carry_limit, tuning.carry_limit);
      std::array<float, 16> aim{};
      const int edgePixels =
          tuning.edges > 0 ? AimAt(t, image, *drawn, row, column, i > 0, backwards, aim) : 0;
      Choice choice = study.head.best;
      if (tuning.pull > 0 || tuning.structure > 0) {
        const LookAgain again{target,
                              study.head.lumaMean,
                              study.head.lumaSpread,
                              aim,
                              edgePixels,
                              EdgeBits{i > 0, row > 0, backwards},
                              tuning.pull * 64,
                              tuning.structure,
                              tuning.edges / (255.0f * 255.0f)};
        choice = SecondLookReference(t, light, again, study.head, study.glyphs.data());
      }
      drawn->Note(t, row, column, t.rows[std::size_t(choice.glyph)].data(), choice.fg, choice.bg);
      PutCell(frame, row, column, CellOf(t, choice));
      const float n = t.setCount[std::size_t(choice.glyph)] / 64;
      for (std::size_t k = 0; k < 3; ++k)
        Spread(carried, row, column, step,
               tuning.diffusion * (target[k] - n * light.colour[std::size_t(choice.fg)][k] -
                                   (1 - n) * light.colour[std::size_t(choice.bg)][k]),
               k);
    }
  }
  return frame;
}
