// SPDX-License-Identifier: GPL-2.0-or-later
// A picture the project draws itself, for trying the converter out: a
// sunset over mountains and water, a colour wheel, overlapping red, green
// and blue discs, colour bars and a grey ramp.
#pragma once

#include <cstdint>
#include <vector>

#include "bitmap_decode.h"

// Draws the picture into the planes.
void DrawSample(ImagePlanes& picture);

// The planes as a 24-bit bitmap file with the 40-byte header, rows bottom first.
std::vector<std::uint8_t> BitmapFile24(const ImagePlanes& picture);
