// SPDX-License-Identifier: GPL-2.0-or-later
// The screen as the PC's display draws it: 640x400 pixels, each cell 8x8
// with the built-in font, the glyph's set bits in the foreground colour and
// the rest in the background colour (all 16, bit 7 a bright background).
#pragma once

#include <cstdint>
#include <vector>

#include "screen.h"
#include "screen_shape.h"

inline constexpr int ScreenPixelWidth = 640;
inline constexpr int ScreenPixelHeight = 400;

// VGA colour indices, row-major, each screen pixel a k x k block.
struct IndexedPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> index;
};
IndexedPicture DrawScreen(const ScreenFrame& frame, int scale);

// The same in the screen's shape: at 4:3, 640k x 480k, line y showing
// screen line ScreenLineAt(y, 480k).
IndexedPicture DrawShownScreen(const ScreenFrame& frame, int scale, ScreenShape shape);
