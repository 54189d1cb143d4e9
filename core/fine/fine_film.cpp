// The rule between film frames, and how far a cell is from its pixels.
#include <algorithm>

#include "fine_look.h"
#include "fine_palette.h"
#include "fine_tables.h"
#include "font8x8.h"

namespace fine {

namespace {

// How far each of four cells is from the pixels, a cell to a lane: the
// first two lanes from `first`'s, the last two from `second`'s. Each lane
// takes the same steps as one cell measured alone would.
V4 Costs(const CellPixels& first, const CellPixels& second, const Palette& palette,
         const std::array<ScreenCell, 4>& shown) {
  std::array<V4, 3> f, b;
  for (std::size_t q = 0; q < 4; ++q)
    for (std::size_t k = 0; k < 3; ++k) {
      f[k][q] = palette.colour[std::size_t(ForegroundIndex(shown[q].attribute))][k];
      b[k][q] = palette.colour[std::size_t(BackgroundIndex(shown[q].attribute))][k];
    }
  V4 cost{};
  for (std::size_t y = 0; y < 8; ++y) {
    I4 bits;
    for (std::size_t q = 0; q < 4; ++q) bits[q] = RomFont8x8[8 * std::size_t{shown[q].character} + y];
    for (std::size_t x = 0; x < 8; ++x) {
      const I4 set = (bits & (0x80 >> x)) != 0;
      const Pixel& p1 = first[8 * y + x];
      const Pixel& p2 = second[8 * y + x];
      const std::array<V4, 3> p{V4{p1[0], p1[0], p2[0], p2[0]}, V4{p1[1], p1[1], p2[1], p2[1]},
                                V4{p1[2], p1[2], p2[2], p2[2]}};
      V4 along{};
      for (std::size_t k = 0; k < 3; ++k) {
        const V4 d = p[k] - (set ? f[k] : b[k]);
        cost += d * d;
        along += d * palette.lightness[k];
      }
      cost += palette.weight * along * along;
    }
  }
  return cost;
}

float Cost(const CellPixels& cell, const Palette& palette, ScreenCell shown) {
  return Costs(cell, cell, palette, {shown, shown, shown, shown})[0];
}

}  // namespace

}  // namespace fine

using namespace fine;

float FineCellCost(const ScreenImage& image, int row, int column, ScreenCell cell, FineSpace space) {
  const Tables& t = GetTables();
  return Cost(CellIn(t, space, image, row, column), PaletteIn(t, space, FineTuning{}.lightness), cell);
}

FineFilm::Measured& FineFilm::MeasuredAt(int row, int column) {
  return measured_[std::size_t(row - measuredTop_) * ScreenColumns + std::size_t(column)];
}

// Whether the cell keeps what it showed, by the two costs.
void FineFilm::Decide(ScreenFrame& shown, int row, int column, const Measured& m) const {
  if (m.cost[0] <= m.cost[1] * (1 + margin_.relative) + margin_.absolute)
    PutCell(shown, row, column, m.cell[0]);
}

// A changed cell: decided now if both its costs are known from its pixels
// as they stand, else wanted for measuring.
void FineFilm::Compare(const ScreenImage& image, ScreenFrame& shown, int row, int column, ScreenCell before,
                       ScreenCell now) {
  Measured& m = MeasuredAt(row, column);
  if (m.count == 0 || !image.CellIs(row, column, m.pixels)) {
    image.CopyCell(row, column, m.pixels);
    m.count = 0;
  }
  const auto known = [&](ScreenCell c) -> std::optional<float> {
    for (int k = 0; k < m.count; ++k)
      if (m.cell[std::size_t(k)] == c) return m.cost[std::size_t(k)];
    return std::nullopt;
  };
  const std::optional<float> was = known(before), is = known(now);
  m.cell = {before, now};
  m.count = 2;
  if (was && is) {
    m.cost = {*was, *is};
    Decide(shown, row, column, m);
  } else {
    wanted_.push_back(Wanted{row, column, was, is});
  }
}

// The cells whose costs must be measured, two at a time.
void FineFilm::MeasureWanted(const ScreenImage& image, ScreenFrame& shown) {
  const Tables& t = GetTables();
  const FineSpace space = FineTuning{}.space;
  const Palette palette = PaletteIn(t, space, FineTuning{}.lightness);
  for (std::size_t i = 0; i < wanted_.size(); i += 2) {
    // The last of an odd count is measured beside itself.
    const bool pair = i + 1 < wanted_.size();
    const Wanted& a = wanted_[i];
    const Wanted& b = wanted_[pair ? i + 1 : i];
    Measured& ma = MeasuredAt(a.row, a.column);
    Measured& mb = MeasuredAt(b.row, b.column);
    const CellPixels first = CellIn(t, space, image, a.row, a.column);
    const V4 costs = Costs(first, pair ? CellIn(t, space, image, b.row, b.column) : first, palette,
                           {ma.cell[0], ma.cell[1], mb.cell[0], mb.cell[1]});
    ma.cost = {a.was.value_or(costs[0]), a.is.value_or(costs[1])};
    Decide(shown, a.row, a.column, ma);
    if (pair) {
      mb.cost = {b.was.value_or(costs[2]), b.is.value_or(costs[3])};
      Decide(shown, b.row, b.column, mb);
    }
  }
}

ScreenFrame FineFilm::Next(const ScreenImage& image, const ScreenFrame& fresh, int top, int bottom) {
  if (!previous_) {
    previous_ = fresh;
    return fresh;
  }
  ScreenFrame shown = fresh;
  const int from = std::max(top, 0), to = std::max(from, std::min(bottom, ScreenRows));
  // Only the rows looked at are kept (a band's film has a few).
  if (measuredTop_ != from || measured_.size() != std::size_t(to - from) * ScreenColumns) {
    measured_.assign(std::size_t(to - from) * ScreenColumns, Measured{});
    measuredTop_ = from;
  }
  wanted_.clear();
  for (int row = from; row < to; ++row)
    for (int column = 0; column < ScreenColumns; ++column) {
      const ScreenCell before = CellAt(*previous_, row, column);
      const ScreenCell now = CellAt(fresh, row, column);
      if (before != now) Compare(image, shown, row, column, before, now);
    }
  MeasureWanted(image, shown);
  previous_ = shown;
  return shown;
}
