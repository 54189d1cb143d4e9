// SPDX-License-Identifier: GPL-2.0-or-later
// Loading the converter's picture from its file, and reading its pixels,
// with the program's ends: the run-time error stop for a failed file
// operation or a pixel outside the picture.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "bitmap_decode.h"

struct ReleasePlanes {
  void operator()(ImagePlanes* planes) const;
};
using PlanesHolder = std::unique_ptr<ImagePlanes, ReleasePlanes>;

// Zeroed planes, their pages mapped at once rather than one fault at a time;
// the run-time error stop 203 when there is no room.
PlanesHolder NewImagePlanes();

// Loads the picture from a file without ending the program, whatever the
// file holds. It goes through the shared file operations, so it sets the
// program-wide open mode to read-only and is for one thread at a time.
BitmapResult ReadBitmap(std::string_view name, ImagePlanes& picture);

// Loads the picture or ends the program: a refused picture with one line on
// standard error and exit status 1, a failed file operation with the
// run-time error stop.
void LoadBitmap(std::string_view name, ImagePlanes& picture);

// "m16m: width 640, not 320"
std::string RefusalMessage(std::string_view name, const BitmapResult& result);

[[noreturn]] void PixelOutOfRange(std::source_location where);

// The red, green and blue of pixel (x, y); outside the picture the run-time
// error stop 201.
inline void GetPixel(std::int16_t y, std::int16_t x, std::uint8_t& red, std::uint8_t& green,
                     std::uint8_t& blue, const ImagePlanes& picture,
                     std::source_location where = std::source_location::current()) {
  if (y < 0 || y >= PictureHeight || x < 0 || x >= PictureWidth) PixelOutOfRange(where);
  const std::size_t at = static_cast<std::size_t>(y) * PictureWidth + static_cast<std::size_t>(x);
  red = picture.planes[0][at];
  green = picture.planes[1][at];
  blue = picture.planes[2][at];
}
