// SPDX-License-Identifier: GPL-2.0-or-later
// Any bytes as the converter's picture: the loader takes them, refuses them
// with a reason, or reports a short read, and reads nothing outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "bitmap_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto picture = std::make_unique<ImagePlanes>();
  const BitmapResult result = DecodeBitmap(std::span<const std::uint8_t>(data, size), *picture);
  switch (result.status) {
    case BitmapStatus::Loaded:
      break;
    case BitmapStatus::Refused:
      if (result.reason.empty()) std::abort();
      break;
    case BitmapStatus::Failed:
      if (result.code != 100) std::abort();  // memory fails in no other way
      break;
  }
  return 0;
}
