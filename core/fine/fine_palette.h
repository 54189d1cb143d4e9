// SPDX-License-Identifier: GPL-2.0-or-later
// The palette in the look's space, with the terms the search adds of it,
// and the colours a cell's search needs to try at all.
#pragma once

#include <array>

#include "fine_tables.h"

namespace fine {

// The error of a pixel is |p - c|^2 + w (y.(p - c))^2: plain squares plus
// a weight w on the lightness direction y of the space, where SSIM looks.
// So the search works with each colour's dual M c (M = I + w y y^T) and
// its square c.M c.
struct Palette {
  std::array<Colour, 16> colour{};
  std::array<Colour, 16> dual{};
  std::array<float, 16> square{};
  Colour lightness{};
  float weight = 0;
  // For each colour c, over the colours d four at a time: 2 M (c - d) per
  // channel, and d.M d - c.M c.
  std::array<std::array<std::array<V4, 4>, 3>, 16> gap{};
  std::array<std::array<V4, 4>, 16> squareGap{};
};

Palette PaletteIn(const Tables& t, FineSpace space, float lightnessWeight = 0);

// The palette colours that can be nearest (by the error above) to some
// point of the box the cell's pixels span: the mean of any of its pixels
// lies in it, and the best colour for some pixels is the one nearest their
// mean. A colour is left out when another is nearer everywhere in the box.
struct Colours {
  std::array<int, 16> colour{};
  int count = 0;
};

// The candidate colours' terms, four to a vector as they come: c.M c, 2 M c
// by channel, and 2 T.M c for the cell's total T. Lanes past the colours
// have colour -1.
struct ColourTerms {
  int count;
  std::array<V4, 4> square, x, y, z, all;
  std::array<I4, 4> colour;
};

ColourTerms TermsOf(const Palette& palette, const Colours& colours, const Pixel& total);

}  // namespace fine
