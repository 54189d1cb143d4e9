// SPDX-License-Identifier: GPL-2.0-or-later
// The display adapter's 8x8 font in code page 437 order, built into the
// program so that nothing is read at run time. Glyph c is bytes 8c..8c+7,
// row 0 at the top; bit 7 of a row byte is the leftmost pixel.
#pragma once

#include <array>
#include <cstdint>

extern const std::array<std::uint8_t, 2048> RomFont8x8;
