// SPDX-License-Identifier: GPL-2.0-or-later
#include "screen_pixels.h"

#include <algorithm>

#include "font8x8.h"

IndexedPicture DrawScreen(const ScreenFrame& frame, int scale) {
  IndexedPicture out;
  out.width = ScreenPixelWidth * scale;
  out.height = ScreenPixelHeight * scale;
  out.index.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  const auto stride = static_cast<std::size_t>(out.width);
  std::vector<std::uint8_t> line(stride);
  for (int row = 0; row < ScreenRows; ++row) {
    for (int glyphRow = 0; glyphRow < 8; ++glyphRow) {
      for (int column = 0; column < ScreenColumns; ++column) {
        const ScreenCell cell = CellAt(frame, row, column);
        const std::uint8_t bits =
            RomFont8x8[8 * std::size_t{cell.character} + static_cast<std::size_t>(glyphRow)];
        const auto fg = static_cast<std::uint8_t>(ForegroundIndex(cell.attribute));
        const auto bg = static_cast<std::uint8_t>(BackgroundIndex(cell.attribute));
        for (int bit = 0; bit < 8; ++bit) {
          const std::uint8_t colour = (bits & (0x80 >> bit)) != 0 ? fg : bg;
          const auto x = static_cast<std::size_t>((column * 8 + bit) * scale);
          std::fill_n(line.begin() + static_cast<std::ptrdiff_t>(x), scale, colour);
        }
      }
      for (int k = 0; k < scale; ++k) {
        const auto y = static_cast<std::size_t>((row * 8 + glyphRow) * scale + k);
        std::copy(line.begin(), line.end(), out.index.begin() + static_cast<std::ptrdiff_t>(y * stride));
      }
    }
  }
  return out;
}

IndexedPicture DrawShownScreen(const ScreenFrame& frame, int scale, ScreenShape shape) {
  IndexedPicture square = DrawScreen(frame, scale);
  if (shape == ScreenShape::Square) return square;
  IndexedPicture out;
  out.width = square.width;
  out.height = ShownScreenHeight(shape) * scale;
  const auto stride = static_cast<std::size_t>(out.width);
  out.index.resize(stride * static_cast<std::size_t>(out.height));
  for (int y = 0; y < out.height; ++y) {
    const auto line = static_cast<std::size_t>(ScreenLineAt(y, out.height) * scale);
    std::copy_n(square.index.begin() + static_cast<std::ptrdiff_t>(line * stride), stride,
                out.index.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * stride));
  }
  return out;
}
