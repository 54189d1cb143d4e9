// Pictures and videos told by their first bytes, so that one handed over
// as a frame file is refused (any bytes at all are frames to a player).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

enum class MediaKind { Unknown, Picture, Video };

// The bytes needed to tell.
inline constexpr std::size_t SignatureBytes = 32;

// From the first SignatureBytes bytes of a file (fewer when it is shorter).
// The signatures are chosen so that a frame file (characters and
// attributes) is not mistaken for one: two-byte ones such as a bitmap's
// "BM" need more of their header to agree.
MediaKind RecogniseMedia(std::span<const std::uint8_t> start);
