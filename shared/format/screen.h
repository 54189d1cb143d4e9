// SPDX-License-Identifier: GPL-2.0-or-later
// The 80x50 colour text screen as data, and the frame file format built on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr int ScreenColumns = 80;
inline constexpr int ScreenRows = 50;
inline constexpr std::size_t FrameBytes = 8000;  // one ScreenFrame
inline constexpr std::uint8_t BlankCharacter = 0x20;
inline constexpr std::uint8_t BlankAttribute = 0x07;

// One character cell as it lies in text memory: character byte, then attribute.
struct ScreenCell {
  std::uint8_t character;
  std::uint8_t attribute;
  friend bool operator==(const ScreenCell&, const ScreenCell&) = default;
};
static_assert(sizeof(ScreenCell) == 2);

// Attribute byte: low nibble the foreground colour index, high nibble the
// background colour index (bit 7 a bright background, blinking is off).
enum AttributeBits : std::uint8_t {
  ForegroundBlue = 0x01,
  ForegroundGreen = 0x02,
  ForegroundRed = 0x04,
  ForegroundBright = 0x08,
  BackgroundBlue = 0x10,
  BackgroundGreen = 0x20,
  BackgroundRed = 0x40,
  BackgroundBright = 0x80,
};

constexpr int ForegroundIndex(std::uint8_t attribute) { return attribute & 0x0F; }
constexpr int BackgroundIndex(std::uint8_t attribute) { return attribute >> 4; }

// 50 rows of 80 cells, row-major, no header and no gaps.
using ScreenFrame = std::array<std::uint8_t, FrameBytes>;

constexpr std::size_t CellOffset(int row, int column) {
  return static_cast<std::size_t>(160 * row + 2 * column);
}

inline ScreenCell CellAt(const ScreenFrame& frame, int row, int column) {
  const std::size_t at = CellOffset(row, column);
  return ScreenCell{frame[at], frame[at + 1]};
}

inline void PutCell(ScreenFrame& frame, int row, int column, ScreenCell cell) {
  const std::size_t at = CellOffset(row, column);
  frame[at] = cell.character;
  frame[at + 1] = cell.attribute;
}

// The cells [top, bottom) x [left, right) of the screen: by default all.
struct CellArea {
  int top = 0, left = 0, bottom = ScreenRows, right = ScreenColumns;
  constexpr bool Contains(int row, int column) const {
    return row >= top && row < bottom && column >= left && column < right;
  }
};

// Every cell a space in light grey on black: the screen right after it is set up.
constexpr ScreenFrame BlankFrame() {
  ScreenFrame frame{};
  for (std::size_t i = 0; i < FrameBytes; i += 2) {
    frame[i] = BlankCharacter;
    frame[i + 1] = BlankAttribute;
  }
  return frame;
}

// FrameFile: ScreenFrames back to back, the size alone telling the kind.
// Only exactly 8000 bytes is a still; the whole 32-bit size is compared, so
// 73536 (8000 + 65536) is a film.
constexpr bool IsStill(std::uint32_t fileSize) { return fileSize == FrameBytes; }

// Whole frames in a file of the given size; a partial last frame is not counted.
constexpr std::uint64_t WholeFrames(std::uint64_t fileSize) { return fileSize / FrameBytes; }

// Bytes of the partial last frame (0 when the size is a multiple of 8000).
constexpr std::uint64_t PartialFrameBytes(std::uint64_t fileSize) { return fileSize % FrameBytes; }
