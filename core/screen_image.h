// SPDX-License-Identifier: GPL-2.0-or-later
// The screen's own 640x400 picture, as the looks that take it are given
// it, and how much of it is final while it is still coming in.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

inline constexpr int ScreenImageWidth = 640;
inline constexpr int ScreenImageHeight = 400;

// What the screen should show: 640x400 pixels in 8-bit sRGB, rows top
// first, red, green, blue, no padding.
struct ScreenImage {
  std::vector<std::uint8_t> rgb =
      std::vector<std::uint8_t>(std::size_t{ScreenImageWidth} * ScreenImageHeight * 3);
  std::uint8_t* Pixel(int x, int y) {
    return rgb.data() + 3 * (std::size_t(y) * ScreenImageWidth + std::size_t(x));
  }
  const std::uint8_t* Pixel(int x, int y) const {
    return rgb.data() + 3 * (std::size_t(y) * ScreenImageWidth + std::size_t(x));
  }
  // The 8x8 pixels of the cell at `row`, `column` as they lie here, row by row.
  using CellBytes = std::array<std::uint8_t, 8 * 8 * 3>;
  void CopyCell(int row, int column, CellBytes& into) const {
    for (int y = 0; y < 8; ++y) std::memcpy(into.data() + 24 * y, Pixel(8 * column, 8 * row + y), 24);
  }
  bool CellIs(int row, int column, const CellBytes& bytes) const {
    for (int y = 0; y < 8; ++y)
      if (std::memcmp(bytes.data() + 24 * y, Pixel(8 * column, 8 * row + y), 24) != 0) return false;
    return true;
  }
};

// How many of an image's pixel rows, from the top, are final: a conversion
// may start while the picture is still coming in, and take each row of
// cells as its pixels are ready. The count only grows.
class RowsReady {
 public:
  void Publish(int rows);
  void WaitFor(int rows) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int rows_ = 0;
};
