// SPDX-License-Identifier: GPL-2.0-or-later
// Glyph analysis: how many pixels of each 8x8 glyph are lit, and which way
// the contrast of its 2x2 windows mostly runs, as the cell matcher compares
// them with a picture's cells; and the listing of these measurements.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct GlyphTable {
  std::array<std::uint8_t, 256> density{};  // lit pixels, 0..64
  // [k][code]: the share of the glyph's 49 windows counted for direction k:
  // 0 top/bottom contrast, 1 top-left/bottom-right, 2 left/right,
  // 3 bottom-left/top-right.
  std::array<std::array<float, 256>, 4> feature{};
};

// Measures 256 glyphs laid out as FontBits (glyph c at bytes 8c..8c+7).
void MeasureGlyphs(std::span<const std::uint8_t, 2048> fontBits, GlyphTable& glyphTable);

// The table of the built-in 8x8 font, measured when the program is built.
const GlyphTable& MeasuredGlyphs();

// The codes by ascending density, in the order the exchange sort leaves them.
std::array<std::uint8_t, 256> DensityOrder(const GlyphTable& glyphTable);

// The 10-character real form: sign position, two significant digits rounded
// half up, and a four-digit exponent: " 5.0E-0001".
inline constexpr int RealFormWidth = 10;
void WriteReal(float value, char* out);
std::string RealForm(float value);

// One line of the listing, 46 characters and CR LF.
inline constexpr int ListingLineBytes = 48;
void ListingLine(const GlyphTable& glyphTable, std::uint8_t code, char* out);

inline constexpr char ScanningLine[] = "Scanning charset\r\n";
inline constexpr char DoneLine[] = "Done scanning.\r\n";

// The whole listing as ScanCharset writes it: 258 lines.
std::string GlyphListing(const GlyphTable& glyphTable);
// GlyphListing(MeasuredGlyphs()), made when the program is built.
std::string_view BuiltInListing();
