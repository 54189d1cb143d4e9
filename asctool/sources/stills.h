// SPDX-License-Identifier: GPL-2.0-or-later
// Still pictures decoded by their own libraries, from bytes in memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "decode.h"
#include "media_signature.h"
#include "still_parts.h"
#include "tool_error.h"

// ToolError "not a picture" when nothing decodes, or past the pixel limit.
// Every row reaches the sink; true when the picture was damaged and the
// rows after the damage are black (or what the decoder made of them).
bool DecodeStill(const MediaFormat& format, std::span<const std::uint8_t> bytes, const std::string& name,
                 const PictureTarget& target, PictureSink& sink);

// A PNG by libpng alone, as DecodeStill gives it when the quick way
// (png_whole.h) leaves it to libpng; the quick way must give what this
// gives wherever it takes a picture. And the budget the decoders share.
bool DecodePngByLibpng(std::span<const std::uint8_t> bytes, const std::string& name, PictureSink& sink);
const StillHost& StillsHost();

// ToolError naming the size and the limit when a picture is too large.
inline void CheckPixels(const std::string& name, std::uint64_t width, std::uint64_t height,
                        std::uint64_t limit) {
  if (width * height <= limit) return;
  throw ToolError(name, std::to_string(width) + "x" + std::to_string(height) + " pixels, past the limit of " +
                            std::to_string(limit) + " pixels");
}
