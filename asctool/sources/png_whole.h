// SPDX-License-Identifier: GPL-2.0-or-later
// The common PNG the quick way: 8-bit RGB or RGBA, not interlaced, small,
// every checksum right. Its data is inflated at once and unfiltered here;
// libpng inflates the same stream a piece at a time, about half again as
// long. A picture of any other kind, or with anything amiss, is left to
// libpng, which decodes (or refuses) it as it always did.
#pragma once

#include <cstdint>
#include <span>

#include "picture_sink.h"
#include "still_parts.h"

// The pixels the quick way handles at most (held whole while unfiltered).
inline constexpr std::uint64_t PngWholePixels = std::uint64_t{1} << 22;

// True when the picture was decoded, every row handed on; false, with
// nothing handed on, when it is one for libpng.
bool DecodePngWhole(const StillHost& host, std::span<const std::uint8_t> bytes, PictureSink& sink);
