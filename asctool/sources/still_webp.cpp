// SPDX-License-Identifier: GPL-2.0-or-later
// The WebP decoder (libwebp), a module loaded on the first WebP picture.
#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <webp/decode.h>

#include "module_abi.h"
#include "still_parts.h"
#include "stills.h"

namespace {

bool DecodeWebp(const StillHost& host, std::span<const std::uint8_t> bytes, const std::string& name,
                PictureSink& sink) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) throw NotAPicture(name);
  if (features.has_animation) throw NotAPicture(name);
  CheckPixels(name, static_cast<unsigned>(features.width), static_cast<unsigned>(features.height),
              WholePixelLimit);
  // Incremental, so a file cut short still gives the rows it has.
  const HeldBytes held(
      host, Bytes(static_cast<unsigned>(features.width), static_cast<unsigned>(features.height), 4));
  // Deleted however the rows end: the sink may throw (an interruption).
  const std::unique_ptr<WebPIDecoder, decltype(&WebPIDelete)> owned(WebPINewRGB(MODE_RGBA, nullptr, 0, 0),
                                                                    &WebPIDelete);
  WebPIDecoder* const decoder = owned.get();
  if (decoder == nullptr) throw std::bad_alloc();
  const VP8StatusCode status = WebPIUpdate(decoder, bytes.data(), bytes.size());
  int last = 0, width = 0, height = 0, stride = 0;
  const std::uint8_t* rgba = WebPIDecGetRGB(decoder, &last, &width, &height, &stride);
  if (rgba == nullptr || last <= 0 || width <= 0) throw NotAPicture(name);
  RowFeeder feeder(sink, width, height, 1.0);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < last; ++y) {
    const std::uint8_t* row = rgba + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        rgb[3 * static_cast<std::size_t>(x) + static_cast<std::size_t>(c)] =
            OverBlack(row[4 * x + c], row[4 * x + 3]);
    feeder.Row(rgb.data());
  }
  feeder.FillRest();
  return status != VP8_STATUS_OK || last < height;
}

}  // namespace

ASCTOOL_STILL_MODULE(DecodeWebp)
