// SPDX-License-Identifier: GPL-2.0-or-later
#include "conversion.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void PassErrorOn(ErrorGrid& errorGrid, int row, int column, const CellError& residual) {
  const std::int16_t share[3] = {static_cast<std::int16_t>(residual.red / 3),
                                 static_cast<std::int16_t>(residual.green / 3),
                                 static_cast<std::int16_t>(residual.blue / 3)};
  if (row < ScreenRows - 1)
    for (int c = 0; c < 3; ++c) errorGrid[c][row + 1][column] = share[c];
  if (column < ScreenColumns - 1)
    for (int c = 0; c < 3; ++c)
      errorGrid[c][row][column + 1] = static_cast<std::int16_t>(errorGrid[c][row][column + 1] + share[c]);
}

namespace {

// The walk never leaves the picture, so its pixels are read directly. Each
// channel's 16 values go in one store, as the matcher loads them.
void GatherCell(const ImagePlanes& picture, int row, int column, CellBlock& cellBlock) {
  const std::size_t first = static_cast<std::size_t>(row * CellPixels) * PictureWidth +
                            static_cast<std::size_t>(column * CellPixels);
  for (int c = 0; c < 3; ++c) {
    const std::uint8_t* const plane = picture.plane(c) + first;
    std::uint32_t rows[CellPixels];
    for (std::size_t i = 0; i < CellPixels; ++i) std::memcpy(&rows[i], plane + i * PictureWidth, 4);
#if defined(__SSE2__)
    const __m128i value = _mm_setr_epi32(static_cast<int>(rows[0]), static_cast<int>(rows[1]),
                                         static_cast<int>(rows[2]), static_cast<int>(rows[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cellBlock.value[c]), value);
#else
    std::memcpy(cellBlock.value[c], rows, sizeof rows);
#endif
  }
}

void WalkCells(const ImagePlanes& picture, ScreenFrame& screen, RowDone rowDone, DistanceKernel kernel,
               const CellArea& area) {
  const CandidateVectors& candidates = MeasuredCandidates();
  ConversionState state;
  for (std::int16_t row = 0; row < ScreenRows; ++row) {
    for (std::int16_t column = 0; column < ScreenColumns; ++column) {
      if (!area.Contains(row, column)) continue;
      GatherCell(picture, row, column, state.cellBlock);
      CellError& error = state.cellError;
      error.red = state.errorGrid[0][row][column];
      error.green = state.errorGrid[1][row][column];
      error.blue = state.errorGrid[2][row][column];
      const std::size_t at = CellOffset(row, column);
      MatchCell(candidates, state.cellBlock, state.randomState, screen[at], screen[at + 1], error.red,
                error.green, error.blue, kernel);
      PassErrorOn(state.errorGrid, row, column, error);
    }
    if (rowDone != nullptr) rowDone(row);
  }
}

}  // namespace

void ConvertPicture(const ImagePlanes& picture, ScreenFrame& screen, RowDone rowDone, DistanceKernel kernel,
                    const CellArea& area) {
  WalkCells(picture, screen, rowDone, kernel, area);
}
