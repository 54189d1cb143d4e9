// SPDX-License-Identifier: GPL-2.0-or-later
#include "fine_search.h"

#include <algorithm>

#include "kernels/best_sides.h"
#include "kernels/candidates.h"
#include "kernels/glyph_sums.h"
#include "kernels/keep_lowest.h"
#include "kernels/kept_colours.h"

namespace fine {

namespace {

// The search given the glyphs' sums.
void SearchWithSums(const Tables& t, const Palette& palette, const Colours& colours, const FineSetSums& sums,
                    const Pixel& total, int keep, Study& out) {
  StudyHead& head = out.head;
  // The best foreground and background apart, each the lowest
  // n c.M c - 2 S.M c over its side.
  const ColourTerms terms = TermsOf(palette, colours, total);
  std::array<V4, 64> bestF, bestB;
  BestSidesFor(t, terms, sums, bestF, bestB);
  std::array<int, Kept> keptGlyph;  // the first `kept` are written
  const int kept = KeepLowestFor(bestF, bestB, t.glyphs, std::clamp(keep, 1, Kept), keptGlyph);
  head.kept = kept;
  KeptColoursFor(t, terms, sums, keptGlyph, kept, out.glyphs);
  head.best = Choice{keptGlyph[0], out.glyphs[0].fg[0], out.glyphs[0].bg[0]};
}

// One colour is nearest all over the cell: every glyph shows it alike.
void SearchOneColour(const Colours& colours, Study& out) {
  const int c = colours.colour[0];
  out.head.best = Choice{0, c, c};
  out.head.kept = 0;
}

// The search over every glyph and colour pair, by the pixels' error.
void SearchCell(const Tables& t, const Palette& palette, const CellPixels& cell, const Colours& colours,
                int keep, Study& out) {
  if (colours.count == 1) {
    SearchOneColour(colours, out);
    return;
  }
  FineSetSums sums;
  Pixel total;
  GlyphSumsOne(cell, sums, total);
  SearchWithSums(t, palette, colours, sums, total, keep, out);
}

// Two cells' searches (of more than one colour each): the same as each
// alone, their glyph sums added together where the wide unit is.
void SearchTwo(const Tables& t, const Palette& palette, const std::array<const CellPixels*, 2>& cells,
               const std::array<Colours, 2>& colours, int keep, const std::array<Study*, 2>& out) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (WideUnit()) {
    std::array<FineSetSums, 2> sums;
    std::array<Pixel, 2> totals;
    GlyphSumsTwo(cells, sums, totals);
    for (std::size_t k = 0; k < 2; ++k)
      SearchWithSums(t, palette, colours[k], sums[k], totals[k], keep, *out[k]);
    return;
  }
#endif
  for (std::size_t k = 0; k < 2; ++k) SearchCell(t, palette, *cells[k], colours[k], keep, *out[k]);
}

}  // namespace

// The cell's luma and its spread (what SSIM compares) and its mean light,
// in one pass: sums that do not wait on each other.
void MeasureCell(const Tables& t, const ScreenImage& image, int row, int column, const CellPixels& cell,
                 StudyHead& head) {
  float lumaMean = 0, lumaSquare = 0;
  // Lanes 0..2: each channel's linear light, added in the pixels' order.
  V4 light{};
  const auto& linear = t.PartsOf(FineSpace::Linear);
  for (int y = 0; y < 8; ++y) {
    const std::uint8_t* p = image.Pixel(8 * column, 8 * row + y);
    for (std::size_t x = 0; x < 8; ++x) {
      const float luma = cell[std::size_t(8 * y) + x][3];
      lumaMean += luma / 64;
      lumaSquare += luma * luma / 64;
      light += linear[0][p[3 * x]] + linear[1][p[3 * x + 1]] + linear[2][p[3 * x + 2]];
    }
  }
  head.lumaMean = lumaMean;
  head.lumaSpread = lumaSquare - lumaMean * lumaMean;
  for (std::size_t k = 0; k < 3; ++k) head.light[k] = light[k] / 64;
}

namespace {

// The cell's pixels in the search's space and, in the same pass, what
// MeasureCell finds: the same sums in the same order, for the spaces that
// are plain lookups.
void CellAndMeasures(const Tables& t, FineSpace space, const ScreenImage& image, int row, int column,
                     CellPixels& cell, StudyHead& head) {
  if (space == FineSpace::OkLab) {
    CellIn(t, space, image, row, column, cell);
    MeasureCell(t, image, row, column, cell, head);
    return;
  }
  const auto& parts = t.PartsOf(space);
  const auto& linear = t.PartsOf(FineSpace::Linear);
  float lumaMean = 0, lumaSquare = 0;
  V4 light{};
  for (int y = 0; y < 8; ++y) {
    const std::uint8_t* p = image.Pixel(8 * column, 8 * row + y);
    for (std::size_t x = 0; x < 8; ++x) {
      const std::uint8_t r = p[3 * x], g = p[3 * x + 1], b = p[3 * x + 2];
      const Pixel c = parts[0][r] + parts[1][g] + parts[2][b];
      cell[std::size_t(8 * y) + x] = c;
      const float luma = c[3];
      lumaMean += luma / 64;
      lumaSquare += luma * luma / 64;
      light += linear[0][r] + linear[1][g] + linear[2][b];
    }
  }
  head.lumaMean = lumaMean;
  head.lumaSpread = lumaSquare - lumaMean * lumaMean;
  for (std::size_t k = 0; k < 3; ++k) head.light[k] = light[k] / 64;
}

}  // namespace

// Everything the own pixels of the cells of `row` in `columns` decide, into
// `studies` (by column). The cells of more than one colour are searched two
// at a time.
void StudyRow(const Tables& t, const Palette& palette, const FineTuning& tuning, const ScreenImage& image,
              int row, std::span<const int> columns, Study* studies) {
  std::array<CellPixels, 2> cells;
  std::array<Colours, 2> colours;
  std::array<int, 2> waiting{};
  std::size_t count = 0;
  for (const int column : columns) {
    Study& study = studies[column];
    CellPixels& cell = cells[count];
    CellAndMeasures(t, tuning.space, image, row, column, cell, study.head);
    colours[count] = CandidatesFor(cell, palette);
    if (colours[count].count == 1) {
      SearchOneColour(colours[count], study);
      continue;
    }
    waiting[count] = column;
    if (++count == 2) {
      SearchTwo(t, palette, {&cells[0], &cells[1]}, colours, tuning.candidates,
                {&studies[waiting[0]], &studies[waiting[1]]});
      count = 0;
    }
  }
  if (count == 1) SearchCell(t, palette, cells[0], colours[0], tuning.candidates, studies[waiting[0]]);
}

}  // namespace fine
