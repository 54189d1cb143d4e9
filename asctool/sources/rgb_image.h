// SPDX-License-Identifier: GPL-2.0-or-later
// A decoded picture in 8-bit sRGB, whatever it was stored as.
#pragma once

#include <cstdint>
#include <vector>

struct RgbImage {
  int width = 0;
  int height = 0;
  // Width of one pixel over its height, as the source asks it to be shown.
  double pixel_aspect = 1.0;
  // Rows top first, pixels red, green, blue; no padding.
  std::vector<std::uint8_t> rgb;

  std::uint8_t* Row(int y) {
    return rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3;
  }
  const std::uint8_t* Row(int y) const {
    return rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3;
  }
};

// The image turned upright by an EXIF orientation (1 as stored, 2 mirrored,
// 3 half a turn, 4 flipped, 5 transposed, 6 a quarter turn clockwise, 7
// transversed, 8 a quarter turn anticlockwise); other values leave it.
inline RgbImage Oriented(const RgbImage& image, int orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const int w = image.width;
  const int h = image.height;
  const bool turned = orientation >= 5;
  RgbImage out;
  out.width = turned ? h : w;
  out.height = turned ? w : h;
  out.pixel_aspect = turned ? 1.0 / image.pixel_aspect : image.pixel_aspect;
  out.rgb.resize(image.rgb.size());
  for (int y = 0; y < out.height; ++y) {
    std::uint8_t* row = out.Row(y);
    for (int x = 0; x < out.width; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y;
          sy = x;
          break;
        case 6:
          sx = y;
          sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        default:
          sx = w - 1 - y;
          sy = x;
          break;
      }
      const std::uint8_t* from = image.Row(sy) + 3 * static_cast<std::size_t>(sx);
      row[3 * x] = from[0];
      row[3 * x + 1] = from[1];
      row[3 * x + 2] = from[2];
    }
  }
  return out;
}
