// SPDX-License-Identifier: GPL-2.0-or-later
#include "glyphs.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

void MeasureGlyphs(std::span<const std::uint8_t, 2048> fontBits, GlyphTable& glyphTable) {
  for (int c = 0; c < 256; ++c) {
    int pixels[8][8];
    int density = 0;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        pixels[y][x] = fontBits[static_cast<std::size_t>(8 * c + y)] >> (7 - x) & 1;
        density += pixels[y][x];
      }
    }
    int count[4] = {0, 0, 0, 0};
    for (int r = 0; r < 7; ++r) {
      for (int x = 0; x < 7; ++x) {
        const int tl = pixels[r][x], tr = pixels[r][x + 1];
        const int bl = pixels[r + 1][x], br = pixels[r + 1][x + 1];
        const int straight = std::abs(tl - bl) + std::abs(tr - br) - std::abs(tl - tr) - std::abs(bl - br);
        const int diagonal = std::abs(tl - br) - std::abs(bl - tr);
        if (straight > 0) ++count[0];
        if (straight < 0) ++count[2];
        if (diagonal > 0) ++count[1];
        if (diagonal < 0) ++count[3];
      }
    }
    const auto code = static_cast<std::size_t>(c);
    glyphTable.density[code] = static_cast<std::uint8_t>(density);
    // In double with one rounding to float: the value nearest count / (S + 1/100).
    const double divisor = static_cast<double>(count[0] + count[1] + count[2] + count[3]) + 0.01;
    for (std::size_t k = 0; k < 4; ++k) glyphTable.feature[k][code] = static_cast<float>(count[k] / divisor);
  }
}

std::array<std::uint8_t, 256> DensityOrder(const GlyphTable& glyphTable) {
  std::array<std::uint8_t, 256> order;
  for (std::size_t i = 0; i < 256; ++i) order[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < 255; ++i)
    for (std::size_t j = i + 1; j < 256; ++j)
      if (glyphTable.density[order[i]] > glyphTable.density[order[j]]) std::swap(order[i], order[j]);
  return order;
}

namespace {

__extension__ typedef unsigned __int128 Wide;  // 24-bit mantissa times 10^28 fits

// The first three significant digits of a > 0, truncated, and the decimal
// exponent of the first: a = 0.ddd... * 10^(exponent + 1). Exact.
void LeadingDigits(float a, int& digits, int& exponent) {
  int binaryExponent = 0;
  const double fraction = std::frexp(static_cast<double>(a), &binaryExponent);
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 24));  // a = m * 2^(e-24)
  const int shift = 24 - binaryExponent;
  int e = static_cast<int>(std::floor(std::log10(static_cast<double>(a))));
  // Fast exact path for the values the listing shows (about 0.01 to 1).
  if (shift > 0 && shift < 120) {
    for (int attempt = 0; attempt < 3 && e <= 2 && e >= -26; ++attempt) {
      Wide scaled = mantissa;
      for (int j = 0; j < 2 - e; ++j) scaled *= 10;
      const auto n = static_cast<int>(scaled >> shift);  // floor(a * 10^(2-e))
      if (n < 100) {
        --e;
      } else if (n > 999) {
        ++e;
      } else {
        digits = n;
        exponent = e;
        return;
      }
    }
  }
  // Any float's decimal expansion is exact in 120 digits, so none are rounded.
  char text[160];
  std::snprintf(text, sizeof text, "%.120e", static_cast<double>(a));
  digits = (text[0] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
  exponent = std::atoi(std::strchr(text, 'e') + 1);
}

}  // namespace

void WriteReal(float value, char* out) {
  std::memset(out, ' ', RealFormWidth);
  if (std::isnan(value) || std::isinf(value)) {
    std::memcpy(out + 1, std::isnan(value) ? "NAN" : "INF", 3);
    if (value < 0) out[0] = '-';
    return;
  }
  if (value < 0) out[0] = '-';
  int leading = 0, exponent = 0;
  if (value != 0) {
    int three = 0;
    LeadingDigits(std::fabs(value), three, exponent);
    leading = three / 10 + (three % 10 >= 5 ? 1 : 0);  // halves round up
    if (leading == 100) {
      leading = 10;
      ++exponent;
    }
  }
  out[1] = static_cast<char>('0' + leading / 10);
  out[2] = '.';
  out[3] = static_cast<char>('0' + leading % 10);
  out[4] = 'E';
  out[5] = exponent < 0 ? '-' : '+';
  int magnitude = std::abs(exponent);
  for (int i = 9; i >= 6; --i, magnitude /= 10) out[i] = static_cast<char>('0' + magnitude % 10);
}

std::string RealForm(float value) {
  char text[RealFormWidth];
  WriteReal(value, text);
  return std::string(text, RealFormWidth);
}

void ListingLine(const GlyphTable& glyphTable, std::uint8_t code, char* out) {
  out[0] = static_cast<char>(code >= 32 ? code : ' ');
  int density = glyphTable.density[code];
  for (int i = 5; i >= 1; --i) {
    out[i] = (density != 0 || i == 5) ? static_cast<char>('0' + density % 10) : ' ';
    density /= 10;
  }
  for (std::size_t k = 0; k < 4; ++k) WriteReal(glyphTable.feature[k][code], out + 6 + 10 * k);
  out[46] = '\r';
  out[47] = '\n';
}

std::string GlyphListing(const GlyphTable& glyphTable) {
  std::string listing = std::string(ScanningLine) + DoneLine;
  char line[ListingLineBytes];
  for (const std::uint8_t code : DensityOrder(glyphTable)) {
    ListingLine(glyphTable, code, line);
    listing.append(line, ListingLineBytes);
  }
  return listing;
}
