// SPDX-License-Identifier: GPL-2.0-or-later
// The search of a cell over every glyph and colour pair by its pixels'
// error, and what else the cell's own pixels decide (its luma, spread and
// mean light): a row of cells at a time, two cells together where the wide
// unit is.
#pragma once

#include <span>

#include "fine_palette.h"
#include "fine_study.h"

namespace fine {

// Everything the own pixels of the cells of `row` in `columns` decide, into
// `studies` (by column).
void StudyRow(const Tables& t, const Palette& palette, const FineTuning& tuning, const ScreenImage& image,
              int row, std::span<const int> columns, Study* studies);

// The cell's luma and its spread (what SSIM compares) and its mean light.
void MeasureCell(const Tables& t, const ScreenImage& image, int row, int column, const CellPixels& cell,
                 StudyHead& head);

}  // namespace fine
