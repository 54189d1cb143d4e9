#include "conversion.h"


void PassErrorOn(ErrorGrid& errorGrid, int row, int column, const CellError& residual) {
  const std::int16_t share[3] = {static_cast<std::int16_t>(residual.red / 3),
                                 static_cast<std::int16_t>(residual.green / 3),
                                 static_cast<std::int16_t>(residual.blue / 3)};
  if (row < ScreenRows - 1)
    for (int c = 0; c < 3; ++c) errorGrid[c][row + 1][column] = share[c];
  if (column < ScreenColumns - 1)
    for (int c = 0; c < 3; ++c)
      errorGrid[c][row][column + 1] =
          static_cast<std::int16_t>(errorGrid[c][row][column + 1] + share[c]);
}

namespace {

void WalkCells(const ImagePlanes& picture, ScreenFrame& screen, RowDone rowDone) {
  const CandidateVectors& candidates = MeasuredCandidates();
  ConversionState state;
  for (std::int16_t row = 0; row < ScreenRows; ++row) {
    for (std::int16_t column = 0; column < ScreenColumns; ++column) {
      // The walk never leaves the picture, so its pixels are read directly.
      for (int i = 0; i < CellPixels; ++i) {
        const std::size_t at = static_cast<std::size_t>(row * CellPixels + i) * PictureWidth +
                               static_cast<std::size_t>(column * CellPixels);
        for (int c = 0; c < 3; ++c)
          for (int j = 0; j < CellPixels; ++j)
            state.cellBlock.value[c][i][j] = picture.plane(c)[at + static_cast<std::size_t>(j)];
      }
      CellError& error = state.cellError;
      error.red = state.errorGrid[0][row][column];
      error.green = state.errorGrid[1][row][column];
      error.blue = state.errorGrid[2][row][column];
      const std::size_t at = CellOffset(row, column);
      MatchCell(candidates, state.cellBlock, state.randomState, screen[at], screen[at + 1],
                error.red, error.green, error.blue);
      PassErrorOn(state.errorGrid, row, column, error);
    }
    if (rowDone != nullptr) rowDone(row);
  }
}

}  // namespace

void ConvertPicture(const ImagePlanes& picture, ScreenFrame& screen, RowDone rowDone) {
  WalkCells(picture, screen, rowDone);
}
