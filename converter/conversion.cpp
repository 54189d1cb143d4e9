#include "conversion.h"

#include <memory>

#include "textscreen.h"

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

void WalkCells(const ImagePlanes& picture, ScreenFrame& screen, bool present) {
  const CandidateVectors& candidates = MeasuredCandidates();
  ConversionState state;
  for (std::int16_t row = 0; row < ScreenRows; ++row) {
    for (std::int16_t column = 0; column < ScreenColumns; ++column) {
      for (std::int16_t i = 0; i < 4; ++i) {
        for (std::int16_t j = 0; j < 4; ++j) {
          GetPixel(static_cast<std::int16_t>(row * 4 + i), static_cast<std::int16_t>(column * 4 + j),
                   state.cellBlock.value[0][i][j], state.cellBlock.value[1][i][j],
                   state.cellBlock.value[2][i][j], picture);
        }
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
    if (present) PresentScreen();
  }
}

}  // namespace

void ConvertPicture(const ImagePlanes& picture, ScreenFrame& screen) {
  WalkCells(picture, screen, false);
}

void ConvertOnScreen(const ImagePlanes& picture) { WalkCells(picture, TextMemory, true); }
