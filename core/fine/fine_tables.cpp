// SPDX-License-Identifier: GPL-2.0-or-later
#include "fine_tables.h"

#include <bit>
#include <cmath>

#include "fine_glyphs.h"
#include "font8x8.h"
#include "palette.h"

namespace fine {

namespace {

float DecodeSrgb(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

}  // namespace

Tables::Tables() {
  for (std::size_t i = 0; i < 16; ++i)
    luma[i] = 0.299f * VgaPalette[i].r + 0.587f * VgaPalette[i].g + 0.114f * VgaPalette[i].b;
  for (int v = 0; v < 256; ++v) {
    lumaRed[std::size_t(v)] = 0.299f * float(v);
    lumaGreen[std::size_t(v)] = 0.587f * float(v);
    lumaBlue[std::size_t(v)] = 0.114f * float(v);
    srgb[std::size_t(v)] = float(v) / 255.0f;
    linear[std::size_t(v)] = DecodeSrgb(float(v) / 255.0f);
    const std::array<float, 3> share{lumaRed[std::size_t(v)], lumaGreen[std::size_t(v)],
                                     lumaBlue[std::size_t(v)]};
    for (std::size_t k = 0; k < 3; ++k) {
      parts[0][k][std::size_t(v)][k] = srgb[std::size_t(v)];
      parts[1][k][std::size_t(v)][k] = linear[std::size_t(v)];
      parts[0][k][std::size_t(v)][3] = parts[1][k][std::size_t(v)][3] = share[k];
    }
  }
  const DistinctGlyphs distinct = DistinctGlyphsOf(RomFont8x8);
  glyphs = distinct.count;
  code = distinct.code;
  rows = distinct.rows;
  for (int g = 0; g < glyphs; ++g) {
    int count = 0;
    for (const std::uint8_t row : rows[std::size_t(g)]) count += std::popcount(unsigned{row});
    setCount[std::size_t(g)] = float(count);
  }
  // The rest repeat the first, so that the search runs over all 256
  // slots (whole vectors) and the copies never win a tie.
  for (int g = glyphs; g < 256; ++g) {
    code[std::size_t(g)] = code[0];
    rows[std::size_t(g)] = rows[0];
    setCount[std::size_t(g)] = setCount[0];
  }
  for (std::size_t g = 0; g < 256; ++g) setCounts[g / 4][g % 4] = setCount[g];
  for (std::size_t g = 0; g < 256; ++g)
    for (unsigned k = 0; k < 8; ++k) {
      leftColumn[g] |= std::uint8_t(((rows[g][k] >> 7) & 1) << k);
      rightColumn[g] |= std::uint8_t((rows[g][k] & 1) << k);
      topRow[g] |= std::uint8_t(((rows[g][0] >> (7 - k)) & 1) << k);
    }
}

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

Colour ToSpace(const Tables& t, FineSpace space, const std::uint8_t* rgb) {
  switch (space) {
    case FineSpace::Srgb:
      return {t.srgb[rgb[0]], t.srgb[rgb[1]], t.srgb[rgb[2]]};
    case FineSpace::Linear:
      return {t.linear[rgb[0]], t.linear[rgb[1]], t.linear[rgb[2]]};
    case FineSpace::OkLab: {
      const float r = t.linear[rgb[0]], g = t.linear[rgb[1]], b = t.linear[rgb[2]];
      const float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
      const float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
      const float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
      return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
              1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
              0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
    }
  }
  return {};
}

void CellIn(const Tables& t, FineSpace space, const ScreenImage& image, int row, int column,
            CellPixels& cell) {
  if (space != FineSpace::OkLab) {
    const auto& parts = t.PartsOf(space);
    for (int y = 0; y < 8; ++y) {
      const std::uint8_t* p = image.Pixel(8 * column, 8 * row + y);
      for (std::size_t x = 0; x < 8; ++x)
        cell[std::size_t(8 * y) + x] = parts[0][p[3 * x]] + parts[1][p[3 * x + 1]] + parts[2][p[3 * x + 2]];
    }
    return;
  }
  for (int y = 0; y < 8; ++y) {
    const std::uint8_t* p = image.Pixel(8 * column, 8 * row + y);
    for (int x = 0; x < 8; ++x) {
      const std::uint8_t* q = p + 3 * x;
      const Colour c = ToSpace(t, space, q);
      cell[std::size_t(8 * y + x)] = Pixel{c[0], c[1], c[2], t.Luma(q)};
    }
  }
}

CellPixels CellIn(const Tables& t, FineSpace space, const ScreenImage& image, int row, int column) {
  CellPixels cell;
  CellIn(t, space, image, row, column, cell);
  return cell;
}

ScreenCell CellOf(const Tables& t, const Choice& c) {
  return ScreenCell{t.code[std::size_t(c.glyph)], std::uint8_t(c.bg << 4 | c.fg)};
}

}  // namespace fine
