// SPDX-License-Identifier: GPL-2.0-or-later
// The walk: the cells in serpentine order, each given its study's second
// look with the light carried into it, and what it leaves over passed on
// to the cells not yet drawn in Floyd and Steinberg's shares.
#include <algorithm>
#include <cmath>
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
  // Given `trail`, the walk takes its row turns as conversion `index`, and
  // a cell keeps the choice it was drawn with while that still fits.
  Walk(const Tables& t, const Palette& light, const FineTuning& tuning, const ScreenImage& image,
       FineTrail::Rows* trail = nullptr, std::uint64_t index = 0)
      : t_(t), light_(light), tuning_(tuning), image_(image), trail_(trail), index_(index) {}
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
  // In a film taken in turn: whether the cell may keep what it was drawn
  // with, and noting what it is drawn with now.
  bool Keeps(const FineTrail::Rows::Drawn& was, const StudyHead& head, const Colour& target, bool first,
             int column) const;
  void Note(int row, int column, ScreenCell cell, const Choice* chosen, std::uint64_t made,
            const Colour& target);

  const Tables& t_;
  const Palette& light_;
  const FineTuning& tuning_;
  const ScreenImage& image_;
  std::vector<Colour> carried_ = std::vector<Colour>(std::size_t(Stride) * (ScreenRows + 1), Colour{0, 0, 0});
  // The luma of the pixels drawn next to the cells still to come: each
  // column's last drawn row, and the edge column of the cell just behind.
  std::array<std::array<float, 8>, ScreenColumns> drawnAbove_{};
  std::array<float, 8> drawnBehind_{};
  FineTrail::Rows* trail_;
  std::uint64_t index_;
  // Whether the cells just drawn above each column and behind are what was
  // drawn there before.
  std::array<bool, ScreenColumns> sameAbove_{};
  bool sameBehind_ = false;
};

bool Walk::Keeps(const FineTrail::Rows::Drawn& was, const StudyHead& head, const Colour& target, bool first,
                 int column) const {
  if (!was.known || was.made != head.made || head.made == 0) return false;
  if (!(first || sameBehind_) || !sameAbove_[std::size_t(column)]) return false;
  for (std::size_t k = 0; k < 3; ++k)
    if (std::abs(target[k] - was.target[k]) > trail_->near.light) return false;
  return true;
}

void Walk::Note(int row, int column, ScreenCell cell, const Choice* chosen, std::uint64_t made,
                const Colour& target) {
  FineTrail::Rows::Drawn& was = trail_->drawn[FineTrail::Rows::At(row, column)];
  const bool same = was.known && was.cell == cell;
  sameBehind_ = same;
  sameAbove_[std::size_t(column)] = same;
  was.known = true;
  was.cell = cell;
  if (chosen != nullptr) {
    was.choice = *chosen;
    was.made = made;
    was.target = target;
  } else if (made == 0) {
    was.made = 0;  // a blank: nothing to keep
  }
}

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
  if (trail_ != nullptr) {
    trail_->Wait(FineTrail::Rows::Drawing, row, index_);
    if (row == 0) sameAbove_.fill(true);
  }
  for (int i = 0; i < ScreenColumns; ++i) {
    const int column = backwards ? ScreenColumns - 1 - i : i;
    if (!area.Contains(row, column)) {
      const ScreenCell blank = CellAt(frame, row, column);
      NoteDrawn(column, RomFont8x8.data() + 8 * std::size_t{blank.character},
                ForegroundIndex(blank.attribute), BackgroundIndex(blank.attribute), backwards);
      if (trail_ != nullptr) Note(row, column, blank, nullptr, 0, Colour{});
      continue;
    }
    const Study& found = studies[column];
    const std::size_t here = At(row, column);
    // The mean light the cell should show: its own and what was carried in.
    Colour target;
    for (std::size_t k = 0; k < 3; ++k)
      target[k] = found.head.light[k] + std::clamp(carried_[here][k], -limit, limit);
    Choice choice = found.head.best;
    const FineTrail::Rows::Drawn* was =
        trail_ != nullptr ? &trail_->drawn[FineTrail::Rows::At(row, column)] : nullptr;
    const bool keeps = was != nullptr && Keeps(*was, found.head, target, i == 0, column);
    if (keeps) {
      choice = was->choice;
    } else if (pull > 0 || tuning_.structure > 0) {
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
    const ScreenCell cell = CellOf(t_, choice);
    PutCell(frame, row, column, cell);
    if (trail_ != nullptr) Note(row, column, cell, keeps ? nullptr : &choice, found.head.made, target);
    PassOn(here, step, target, choice);
  }
  if (trail_ != nullptr) trail_->Pass(FineTrail::Rows::Drawing, row, index_);
}

// The conversion, with the memory of a film's cells (exact) or of a film
// taken in turn (near), or neither.
ScreenFrame ConvertWith(const ScreenImage& image, const FineTuning& tuning, const CellArea& area,
                        unsigned threads, FineMemory::Cells* remembered, FineTrail::Rows* trail,
                        std::uint64_t index, const RowsReady* ready) {
  const Tables& t = GetTables();
  const Palette palette = PaletteIn(t, tuning.space, tuning.lightness);
  const Palette light = PaletteIn(t, FineSpace::Linear);
  // However the conversion ends, the rows' turns go on to the next.
  struct Done {
    FineTrail::Rows* trail;
    std::uint64_t index;
    ~Done() {
      if (trail != nullptr) trail->Skip(index);
    }
  } done{trail, index};
  // A row's cells that the memory does not have are studied together. The
  // walk reads no pixels below the row it is on, and studies each row (or
  // waits for it to be studied) before it walks it.
  const auto studyRow = [&](int row, Study* studies) {
    if (ready != nullptr) ready->WaitFor(8 * row + 8);
    std::array<int, ScreenColumns> fresh;
    int count = 0;
    if (trail != nullptr) {
      trail->Wait(FineTrail::Rows::Searches, row, index);
      count = trail->Recall(image, row, area, studies, fresh);
    } else if (remembered != nullptr) {
      count = remembered->Recall(image, row, area, studies, fresh);
    } else {
      for (int column = 0; column < ScreenColumns; ++column)
        if (area.Contains(row, column)) fresh[std::size_t(count++)] = column;
    }
    const std::span<const int> columns(fresh.data(), std::size_t(count));
    StudyRow(t, palette, tuning, image, row, columns, studies);
    if (trail != nullptr) {
      for (const int column : columns) studies[column].head.made = index + 1;
      trail->Keep(image, row, columns, studies);
      trail->Pass(FineTrail::Rows::Searches, row, index);
    } else if (remembered != nullptr) {
      remembered->Keep(image, row, columns, studies);
    }
  };
  // The search over every glyph and colour needs the cell's own pixels
  // alone, not what is carried into it: with threads to spare, others
  // search rows ahead of the walk, and the walk only looks again at the
  // near-best.
  RowStudies studies(threads, studyRow);
  ScreenFrame frame = BlankFrame();
  Walk walk(t, light, tuning, image, trail, index);
  for (int row = 0; row < ScreenRows; ++row) {
    walk.Row(row, studies.Take(row), area, frame);
    studies.Walked(row);
  }
  return frame;
}

}  // namespace

}  // namespace fine

using namespace fine;

ScreenFrame ConvertFine(const ScreenImage& image, const FineTuning& tuning, const CellArea& area,
                        unsigned threads, FineMemory* memory, const RowsReady* ready) {
  FineMemory::Cells* const remembered = memory != nullptr ? memory->For(tuning) : nullptr;
  return ConvertWith(image, tuning, area, threads, remembered, nullptr, 0, ready);
}

FineTrail::FineTrail() : FineTrail(Near{}) {}
FineTrail::FineTrail(Near near) : rows_(std::make_unique<Rows>(near)) {}
FineTrail::~FineTrail() = default;

ScreenFrame FineTrail::Convert(std::uint64_t index, const ScreenImage& image, const CellArea& area,
                               unsigned threads, const RowsReady* ready) {
  return ConvertWith(image, FineTuning{}, area, threads, nullptr, rows_.get(), index, ready);
}

void FineTrail::Skip(std::uint64_t index) { rows_->Skip(index); }
std::size_t FineTrail::SkipsHeld() const { return rows_->SkipsHeld(); }
