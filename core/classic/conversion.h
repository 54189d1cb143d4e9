// SPDX-License-Identifier: GPL-2.0-or-later
// The cell walk: the 80x50 cells of the picture in order, each matched with
// the error carried into it, a third of each residual passed down and a
// third passed right.
#pragma once

#include <cstdint>

#include "bitmap_decode.h"
#include "matcher.h"
#include "screen.h"

// [channel][text row][text column]: the error carried into each cell.
using ErrorGrid = std::int16_t[3][ScreenRows][ScreenColumns];

// The working values of one conversion, each starting zeroed.
struct ConversionState {
  CellBlock cellBlock{};
  CellError cellError{};
  ErrorGrid errorGrid{};
  std::uint32_t randomState = 0;
};

// A third of the cell's residual (truncated toward zero) is set into the cell
// below and added to the cell on the right; nothing leaves the grid.
void PassErrorOn(ErrorGrid& errorGrid, int row, int column, const CellError& residual);

// Called after each text row is written, e.g. to show the screen so far.
using RowDone = void (*)(int row);

// Pixels a cell spans each way.
inline constexpr int CellPixels = 4;

// One fresh conversion, the cells written into `screen` in walk order: the
// frame the converter stores for this picture, whichever the kernel. Cells
// outside `area` (the bars of a fitted picture) are left as they are, and
// the error the walk carries goes neither into nor through them. Reentrant.
void ConvertPicture(const ImagePlanes& picture, ScreenFrame& screen, RowDone rowDone = nullptr,
                    DistanceKernel kernel = DistanceKernel::Best, const CellArea& area = {});
