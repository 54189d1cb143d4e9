// SPDX-License-Identifier: GPL-2.0-or-later
#include "render_png.h"

#include <png.h>

#include <stdexcept>

#include "palette.h"
#include "screen_pixels.h"

std::vector<std::uint8_t> EncodeScreenPng(const ScreenFrame& frame, int scale) {
  const IndexedPicture picture = DrawShownScreen(frame, scale, CurrentScreenShape());
  png_color colormap[16];
  for (std::size_t i = 0; i < 16; ++i) colormap[i] = {VgaPalette[i].r, VgaPalette[i].g, VgaPalette[i].b};

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  // With 16 palette entries libpng packs two pixels a byte.
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = 16;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.index.data(), 0, colormap))
    throw std::runtime_error(std::string("PNG encoding failed: ") + image.message);
  std::vector<std::uint8_t> bytes(size);
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, picture.index.data(), 0, colormap))
    throw std::runtime_error(std::string("PNG encoding failed: ") + image.message);
  bytes.resize(size);
  return bytes;
}
