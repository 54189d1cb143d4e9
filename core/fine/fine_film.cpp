// SPDX-License-Identifier: GPL-2.0-or-later
// The rule between film frames, and how far a cell is from its pixels.
#include <algorithm>
#include <cstring>

#include "fine_look.h"
#include "fine_memory.h"
#include "fine_palette.h"
#include "fine_tables.h"
#include "font8x8.h"

namespace fine {

namespace {

// How far each shown cell is from the pixels, a cell to a lane, two lanes
// to each of `cells`: four lanes or eight. Each lane takes the same steps
// as one cell measured alone would, whatever the width.
template <typename Vector, typename Ints>
[[gnu::always_inline]] inline void CostsOf(const std::array<const CellPixels*, sizeof(Vector) / 8>& cells,
                                           const Palette& palette,
                                           const std::array<ScreenCell, sizeof(Vector) / 4>& shown,
                                           Vector& cost) {
  constexpr std::size_t Lanes = sizeof(Vector) / sizeof(float);
  std::array<Vector, 3> f, b;
  for (std::size_t q = 0; q < Lanes; ++q)
    for (std::size_t k = 0; k < 3; ++k) {
      f[k][q] = palette.colour[std::size_t(ForegroundIndex(shown[q].attribute))][k];
      b[k][q] = palette.colour[std::size_t(BackgroundIndex(shown[q].attribute))][k];
    }
  cost = Vector{};
  for (std::size_t y = 0; y < 8; ++y) {
    Ints bits;
    for (std::size_t q = 0; q < Lanes; ++q) bits[q] = RomFont8x8[8 * std::size_t{shown[q].character} + y];
    for (std::size_t x = 0; x < 8; ++x) {
      const Ints set = (bits & (0x80 >> x)) != 0;
      float lanes[3][Lanes];
      for (std::size_t q = 0; q < Lanes; ++q)
        for (std::size_t k = 0; k < 3; ++k) lanes[k][q] = (*cells[q / 2])[8 * y + x][k];
      std::array<Vector, 3> p;
      std::memcpy(p.data(), lanes, sizeof lanes);
      Vector along{};
      for (std::size_t k = 0; k < 3; ++k) {
        const Vector d = p[k] - (set ? f[k] : b[k]);
        cost += d * d;
        along += d * palette.lightness[k];
      }
      cost += palette.weight * along * along;
    }
  }
}

V4 Costs(const CellPixels& first, const CellPixels& second, const Palette& palette,
         const std::array<ScreenCell, 4>& shown) {
  V4 cost;
  CostsOf<V4, I4>({&first, &second}, palette, shown, cost);
  return cost;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Four cells' two costs each on the wide unit.
[[gnu::target("avx2")]] std::array<float, 8> CostsWide(const std::array<const CellPixels*, 4>& cells,
                                                       const Palette& palette,
                                                       const std::array<ScreenCell, 8>& shown) {
  V8 costs;
  CostsOf<V8, I8>(cells, palette, shown, costs);
  std::array<float, 8> out;
  std::memcpy(out.data(), &costs, sizeof out);
  return out;
}
#endif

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
// as they stand (with `still`, nearly), else wanted for measuring.
void FineFilm::Compare(const ScreenImage& image, ScreenFrame& shown, int row, int column, ScreenCell before,
                       ScreenCell now) {
  Measured& m = MeasuredAt(row, column);
  const bool exact = margin_.still <= 0;
  if (m.count > 0 && !(exact ? image.CellIs(row, column, m.pixels)
                             : CellNear(image, row, column, m.pixels, int(margin_.still * 8 * 8 * 3))))
    m.count = 0;
  const auto known = [&](ScreenCell c) -> std::optional<float> {
    for (int k = 0; k < m.count; ++k)
      if (m.cell[std::size_t(k)] == c) return m.cost[std::size_t(k)];
    return std::nullopt;
  };
  std::optional<float> was = known(before), is = known(now);
  // Nearly still: both costs from the same pixels, those as they stand if
  // either must be measured.
  if (!exact && !(was && is)) was = is = std::nullopt;
  if (!(was && is)) image.CopyCell(row, column, m.pixels);
  m.cell = {before, now};
  m.count = 2;
  if (was && is) {
    m.cost = {*was, *is};
    Decide(shown, row, column, m);
  } else {
    wanted_.push_back(Wanted{row, column, was, is});
  }
}

// The cells whose costs must be measured: four at a time on the wide unit,
// the rest two at a time.
void FineFilm::MeasureWanted(const ScreenImage& image, ScreenFrame& shown) {
  const Tables& t = GetTables();
  const FineSpace space = FineTuning{}.space;
  const Palette palette = PaletteIn(t, space, FineTuning{}.lightness);
  const auto decide = [&](const Wanted& w, float was, float is) {
    Measured& m = MeasuredAt(w.row, w.column);
    m.cost = {w.was.value_or(was), w.is.value_or(is)};
    Decide(shown, w.row, w.column, m);
  };
  std::size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (WideUnit()) {
    std::array<CellPixels, 4> cells;
    for (; i + 4 <= wanted_.size(); i += 4) {
      std::array<ScreenCell, 8> shownCells;
      for (std::size_t q = 0; q < 4; ++q) {
        const Wanted& w = wanted_[i + q];
        CellIn(t, space, image, w.row, w.column, cells[q]);
        const Measured& m = MeasuredAt(w.row, w.column);
        shownCells[2 * q] = m.cell[0];
        shownCells[2 * q + 1] = m.cell[1];
      }
      const std::array<float, 8> costs =
          CostsWide({&cells[0], &cells[1], &cells[2], &cells[3]}, palette, shownCells);
      for (std::size_t q = 0; q < 4; ++q) decide(wanted_[i + q], costs[2 * q], costs[2 * q + 1]);
    }
  }
#endif
  for (; i < wanted_.size(); i += 2) {
    // The last of an odd count is measured beside itself.
    const bool pair = i + 1 < wanted_.size();
    const Wanted& a = wanted_[i];
    const Wanted& b = wanted_[pair ? i + 1 : i];
    const Measured& ma = MeasuredAt(a.row, a.column);
    const Measured& mb = MeasuredAt(b.row, b.column);
    const CellPixels first = CellIn(t, space, image, a.row, a.column);
    const V4 costs = Costs(first, pair ? CellIn(t, space, image, b.row, b.column) : first, palette,
                           {ma.cell[0], ma.cell[1], mb.cell[0], mb.cell[1]});
    decide(a, costs[0], costs[1]);
    if (pair) decide(b, costs[2], costs[3]);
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
