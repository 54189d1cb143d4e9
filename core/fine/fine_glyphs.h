// SPDX-License-Identifier: GPL-2.0-or-later
// The glyphs of a font that differ as pictures: a glyph equal to an earlier
// one, or to an earlier one's inverse (the same picture with the colours
// swapped), adds nothing to the fine look's search.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

struct DistinctGlyphs {
  int count = 0;
  std::array<std::uint8_t, 256> code{};                 // the character of each
  std::array<std::array<std::uint8_t, 8>, 256> rows{};  // its rows, top first, leftmost pixel the high bit
};

inline DistinctGlyphs DistinctGlyphsOf(std::span<const std::uint8_t, 256 * 8> font) {
  DistinctGlyphs out;
  for (std::size_t c = 0; c < 256; ++c) {
    std::array<std::uint8_t, 8> mask{}, inverse{};
    for (std::size_t r = 0; r < 8; ++r) {
      mask[r] = font[8 * c + r];
      inverse[r] = std::uint8_t(~mask[r]);
    }
    bool seen = false;
    for (int g = 0; g < out.count && !seen; ++g)
      seen = out.rows[std::size_t(g)] == mask || out.rows[std::size_t(g)] == inverse;
    if (seen) continue;
    out.code[std::size_t(out.count)] = std::uint8_t(c);
    out.rows[std::size_t(out.count)] = mask;
    ++out.count;
  }
  return out;
}
