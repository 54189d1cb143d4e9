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

  std::uint8_t* Row(int y) { return rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3; }
  const std::uint8_t* Row(int y) const {
    return rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3;
  }
};
