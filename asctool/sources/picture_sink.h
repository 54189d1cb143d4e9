// SPDX-License-Identifier: GPL-2.0-or-later
// Where decoded pixels go: the decoders hand over rows one by one, top
// first, so a picture far larger than the screen never has to be held
// whole (the scaler takes the rows as they come).
#pragma once

#include <cstdint>
#include <vector>

#include "rgb_image.h"

class PictureSink {
 public:
  virtual ~PictureSink() = default;
  // Before the first row: the size of the picture about to be delivered.
  virtual void Begin(int width, int height, double pixelAspect) = 0;
  // The next row, width * 3 bytes of sRGB.
  virtual void Row(const std::uint8_t* rgb) = 0;
  // The same row as three planes of `width` bytes each, width being
  // Begin's (no copy for a sink that reads planes).
  virtual void PlanarRow(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                         int width) {
    interleaved_.resize(3 * static_cast<std::size_t>(width));
    for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
      interleaved_[3 * x] = red[x];
      interleaved_[3 * x + 1] = green[x];
      interleaved_[3 * x + 2] = blue[x];
    }
    Row(interleaved_.data());
  }

 private:
  std::vector<std::uint8_t> interleaved_;
};

// Collects the rows into an image.
class ImageCollector : public PictureSink {
 public:
  void Begin(int width, int height, double pixelAspect) override {
    image.width = width;
    image.height = height;
    image.pixel_aspect = pixelAspect;
    image.rgb.clear();
    image.rgb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  }
  void Row(const std::uint8_t* rgb) override {
    image.rgb.insert(image.rgb.end(), rgb, rgb + static_cast<std::size_t>(image.width) * 3);
  }
  RgbImage image;
};

// Sends a whole image on, row by row.
inline void DeliverImage(const RgbImage& image, PictureSink& sink) {
  sink.Begin(image.width, image.height, image.pixel_aspect);
  for (int y = 0; y < image.height; ++y) sink.Row(image.Row(y));
}
