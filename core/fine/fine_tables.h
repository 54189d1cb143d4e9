// SPDX-License-Identifier: GPL-2.0-or-later
// What the fine look's search needs of the font and of the pixel values:
// the glyphs that differ as pictures, their set pixels and edges, the
// palette's luma, and each channel value in the look's spaces.
#pragma once

#include <array>
#include <cstdint>

#include "fine_look.h"
#include "fine_set_sums.h"
#include "fine_vectors.h"

namespace fine {

using Colour = std::array<float, 3>;

// The glyphs that differ as pictures, and what the search needs of them.
struct Tables {
  std::array<float, 256> linear{};
  std::array<float, 256> srgb{};
  int glyphs = 0;
  std::array<std::uint8_t, 256> code{};
  std::array<std::array<std::uint8_t, 8>, 256> rows{};
  std::array<float, 256> setCount{};
  std::array<V4, 64> setCounts{};  // the same, four to a vector
  // Where each glyph sets its left and right columns (bit y) and its top
  // row (bit x): the pixels on the edges to the cells drawn before.
  std::array<std::uint8_t, 256> leftColumn{}, rightColumn{}, topRow{};
  std::array<float, 16> luma{};  // of each palette colour, 0..255
  // Each channel's share of a pixel's luma (0..255), by its value.
  std::array<float, 256> lumaRed{}, lumaGreen{}, lumaBlue{};
  float Luma(const std::uint8_t* rgb) const { return lumaRed[rgb[0]] + lumaGreen[rgb[1]] + lumaBlue[rgb[2]]; }
  // For the spaces that are plain lookups (sRGB, linear), a pixel's parts
  // by channel value: channel k's value in lane k, its share of the luma
  // in lane 3, zeros elsewhere. A pixel is the sum of its three parts, the
  // same floats as looked up one by one: adding the zeros changes nothing.
  std::array<std::array<std::array<V4, 256>, 3>, 2> parts{};
  const std::array<std::array<V4, 256>, 3>& PartsOf(FineSpace space) const {
    return parts[space == FineSpace::Srgb ? 0 : 1];
  }
  Tables();
};

const Tables& GetTables();

Colour ToSpace(const Tables& t, FineSpace space, const std::uint8_t* rgb);

// A pixel in the look's space, with its luma (0..255) beside.
using Pixel = FinePixel;
// The 64 pixels of a cell, row by row, leftmost first.
using CellPixels = std::array<Pixel, 64>;

// A cell's pixels in the look's space, into `cell`: written in place, not
// copied there (it is a kilobyte).
void CellIn(const Tables& t, FineSpace space, const ScreenImage& image, int row, int column,
            CellPixels& cell);
CellPixels CellIn(const Tables& t, FineSpace space, const ScreenImage& image, int row, int column);

struct Choice {
  int glyph = 0;  // index into Tables' glyphs
  int fg = 0;
  int bg = 0;
};

ScreenCell CellOf(const Tables& t, const Choice& c);

}  // namespace fine
