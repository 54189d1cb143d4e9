// SPDX-License-Identifier: GPL-2.0-or-later
// The walk: the cells in serpentine order, each given its study's second
// look with the light carried into it, and what it leaves over passed on
// to the cells not yet drawn in Floyd and Steinberg's shares.
#include <algorithm>
#include <span>

#include "fine_diffusion.h"
#include "fine_look.h"
#include "fine_memory.h"
#include "fine_rows.h"
#include "fine_search.h"
#include "font8x8.h"
#include "kernels/second_look.h"

namespace fine {

namespace {

class Walk {
 public:
  Walk(const Tables& t, const Palette& light, const FineTuning& tuning, const ScreenImage& image)
      : t_(t), light_(light), tuning_(tuning), image_(image) {}
  // Draws the cells of `row` in `area` into `frame`, given their studies (by column).
  void Row(int row, const Study* studies, const CellArea& area, ScreenFrame& frame);

 private:
  // The light carried into each cell, with a border column on each side and
  // a row below so that passing it on needs no tests.
  static constexpr int Stride = ScreenColumns + 2;
  static std::size_t At(int row, int column) { return std::size_t(row * Stride + column + 1); }
  void NoteDrawn(int column, const std::uint8_t* rows, int fg, int bg, bool backwards);
  int AimAtEdges(int row, int column, bool behind, bool backwards, std::array<float, 16>& aim) const;
  void PassOn(std::size_t here, int step, const Colour& target, const Choice& choice);

  const Tables& t_;
  const Palette& light_;
  const FineTuning& tuning_;
  const ScreenImage& image_;
  std::vector<Colour> carried_ = std::vector<Colour>(std::size_t(Stride) * (ScreenRows + 1), Colour{0, 0, 0});
  // The luma of the pixels drawn next to the cells still to come: each
  // column's last drawn row, and the edge column of the cell just behind.
  std::array<std::array<float, 8>, ScreenColumns> drawnAbove_{};
  std::array<float, 8> drawnBehind_{};
};

void Walk::NoteDrawn(int column, const std::uint8_t* rows, int fg, int bg, bool backwards) {
  const float lf = t_.luma[std::size_t(fg)], lb = t_.luma[std::size_t(bg)];
  for (std::size_t x = 0; x < 8; ++x)
    drawnAbove_[std::size_t(column)][x] = (rows[7] & (0x80 >> x)) != 0 ? lf : lb;
  const unsigned edge = backwards ? 0x80u : 0x01u;
  for (std::size_t y = 0; y < 8; ++y) drawnBehind_[y] = (rows[y] & edge) != 0 ? lf : lb;
}

// Across the edges to the cells already drawn (behind in the row, if
// `behind`, and above): the luma each edge pixel of this cell should have
// so that the step from its drawn neighbour is the picture's own step
// there. How many there are.
int Walk::AimAtEdges(int row, int column, bool behind, bool backwards, std::array<float, 16>& aim) const {
  int edgePixels = 0;
  const auto lumaAt = [this](int x, int y) { return t_.Luma(image_.Pixel(x, y)); };
  if (tuning_.edges <= 0) return 0;
  const int back = column - (backwards ? -1 : 1);
  if (behind)
    for (int y = 0; y < 8; ++y) {
      const int inside = 8 * column + (backwards ? 7 : 0), outside = 8 * back + (backwards ? 0 : 7);
      aim[std::size_t(edgePixels++)] =
          drawnBehind_[std::size_t(y)] + lumaAt(inside, 8 * row + y) - lumaAt(outside, 8 * row + y);
    }
  if (row > 0)
    for (int x = 0; x < 8; ++x)
      aim[std::size_t(edgePixels++)] = drawnAbove_[std::size_t(column)][std::size_t(x)] +
                                       lumaAt(8 * column + x, 8 * row) - lumaAt(8 * column + x, 8 * row - 1);
  return edgePixels;
}

void Walk::PassOn(std::size_t here, int step, const Colour& target, const Choice& choice) {
  const float n = t_.setCount[std::size_t(choice.glyph)] / 64;
  const Colour& f = light_.colour[std::size_t(choice.fg)];
  const Colour& b = light_.colour[std::size_t(choice.bg)];
  for (std::size_t k = 0; k < 3; ++k) {
    const float left = tuning_.diffusion * (target[k] - n * f[k] - (1 - n) * b[k]);
    PassOnLeftover(&carried_[here], Stride, step, k, left);
  }
}

void Walk::Row(int row, const Study* studies, const CellArea& area, ScreenFrame& frame) {
  const float limit = tuning_.carry_limit;
  const float pull = tuning_.pull * 64;
  const bool backwards = tuning_.serpentine && (row & 1) != 0;
  const int step = backwards ? -1 : 1;
  for (int i = 0; i < ScreenColumns; ++i) {
    const int column = backwards ? ScreenColumns - 1 - i : i;
    if (!area.Contains(row, column)) {
      const ScreenCell blank = CellAt(frame, row, column);
      NoteDrawn(column, RomFont8x8.data() + 8 * std::size_t{blank.character},
                ForegroundIndex(blank.attribute), BackgroundIndex(blank.attribute), backwards);
      continue;
    }
    const Study& found = studies[column];
    const std::size_t here = At(row, column);
    // The mean light the cell should show: its own and what was carried in.
    Colour target;
    for (std::size_t k = 0; k < 3; ++k)
      target[k] = found.head.light[k] + std::clamp(carried_[here][k], -limit, limit);
    Choice choice = found.head.best;
    if (pull > 0 || tuning_.structure > 0) {
      std::array<float, 16> aim{};
      const int edgePixels = AimAtEdges(row, column, i > 0, backwards, aim);
      // The glyph's edge pixels in the order of `aim`: the column, then the row.
      const EdgeBits edges{i > 0, row > 0, backwards};
      const LookAgain again{target, found.head.lumaMean, found.head.lumaSpread,
                            aim,    edgePixels,          edges,
                            pull,   tuning_.structure,   tuning_.edges / (255.0f * 255.0f)};
      choice = SecondLookFor(t_, light_, again, found.head, found.glyphs.data());
    }
    NoteDrawn(column, t_.rows[std::size_t(choice.glyph)].data(), choice.fg, choice.bg, backwards);
    PutCell(frame, row, column, CellOf(t_, choice));
    PassOn(here, step, target, choice);
  }
}

}  // namespace

}  // namespace fine

using namespace fine;

ScreenFrame ConvertFine(const ScreenImage& image, const FineTuning& tuning, const CellArea& area,
                        unsigned threads, FineMemory* memory, const FineRowsReady* ready) {
  const Tables& t = GetTables();
  const Palette palette = PaletteIn(t, tuning.space, tuning.lightness);
  const Palette light = PaletteIn(t, FineSpace::Linear);
  FineMemory::Cells* const remembered = memory != nullptr ? memory->For(tuning) : nullptr;
  // A row's cells that the memory does not have are studied together. The
  // walk reads no pixels below the row it is on, and studies each row (or
  // waits for it to be studied) before it walks it.
  const auto studyRow = [&](int row, Study* studies) {
    if (ready != nullptr) ready->WaitFor(8 * row + 8);
    std::array<int, ScreenColumns> fresh;
    int count = 0;
    if (remembered != nullptr) {
      count = remembered->Recall(image, row, area, studies, fresh);
    } else {
      for (int column = 0; column < ScreenColumns; ++column)
        if (area.Contains(row, column)) fresh[std::size_t(count++)] = column;
    }
    const std::span<const int> columns(fresh.data(), std::size_t(count));
    StudyRow(t, palette, tuning, image, row, columns, studies);
    if (remembered != nullptr) remembered->Keep(image, row, columns, studies);
  };
  // The search over every glyph and colour needs the cell's own pixels
  // alone, not what is carried into it: with threads to spare, others
  // search rows ahead of the walk, and the walk only looks again at the
  // near-best.
  RowStudies studies(threads, studyRow);
  ScreenFrame frame = BlankFrame();
  Walk walk(t, light, tuning, image);
  for (int row = 0; row < ScreenRows; ++row) {
    walk.Row(row, studies.Take(row), area, frame);
    studies.Walked(row);
  }
  return frame;
}
