// SPDX-License-Identifier: GPL-2.0-or-later
// Any bytes as a PNG, the quick way against libpng's: the quick way never
// fails loudly, and wherever it takes a picture it gives libpng's size,
// pixel shape and every pixel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include <zlib.h>

#include "picture_sink.h"
#include "png_whole.h"
#include "stills.h"
#include "tool_error.h"

namespace {

std::uint32_t BigEndian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The same bytes with every chunk's check sum made right, so that changes
// inside chunks reach what reads them.
std::vector<std::uint8_t> WithRightSums(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t length = BigEndian(bytes.data() + at);
    if (length > bytes.size() - at - 12) break;
    const std::uint32_t sum =
        static_cast<std::uint32_t>(crc32(0, bytes.data() + at + 4, static_cast<uInt>(length) + 4));
    for (int k = 0; k < 4; ++k)
      bytes[at + 8 + length + std::size_t(k)] = static_cast<std::uint8_t>(sum >> (24 - 8 * k));
    at += 12 + std::size_t{length};
  }
  return bytes;
}

void Compare(std::span<const std::uint8_t> bytes) {
  ImageCollector quick;
  bool took = false;
  try {
    took = DecodePngWhole(StillsHost(), bytes, quick);
  } catch (...) {
    std::abort();  // a picture it cannot take is libpng's, never an error
  }
  if (!took) return;
  ImageCollector libpng;
  bool damaged = true;
  try {
    damaged = DecodePngByLibpng(bytes, "fuzz", libpng);
  } catch (const ToolError&) {
    std::abort();  // the quick way took a picture libpng refuses
  }
  const RgbImage& a = quick.image;
  const RgbImage& b = libpng.image;
  if (damaged || a.width != b.width || a.height != b.height || a.pixel_aspect != b.pixel_aspect ||
      a.rgb != b.rgb)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Compare({data, size});
  const std::vector<std::uint8_t> summed = WithRightSums(data, size);
  Compare(summed);
  return 0;
}
