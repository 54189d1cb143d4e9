// SPDX-License-Identifier: GPL-2.0-or-later
#include "converter_reference.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

void ReferenceMeasureGlyphs(const std::uint8_t* fontBits, GlyphTable& glyphTable) {
  for (int c = 0; c < 256; ++c) {
    std::uint8_t glyphPixels[8][8];
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) glyphPixels[y][x] = (fontBits[8 * c + y] >> (7 - x)) & 1;
    int density = 0;
    for (auto& row : glyphPixels)
      for (std::uint8_t p : row) density += p;
    glyphTable.density[c] = static_cast<std::uint8_t>(density);
    float feature[4] = {0, 0, 0, 0};
    for (int r = 0; r <= 6; ++r) {
      for (int x = 0; x <= 6; ++x) {
        const int tl = glyphPixels[r][x], tr = glyphPixels[r][x + 1];
        const int bl = glyphPixels[r + 1][x], br = glyphPixels[r + 1][x + 1];
        const int straight = std::abs(tl - bl) + std::abs(tr - br) - std::abs(tl - tr) - std::abs(bl - br);
        const int diagonal = std::abs(tl - br) - std::abs(bl - tr);
        if (straight > 0) feature[0] += 1;
        if (straight < 0) feature[2] += 1;
        if (diagonal > 0) feature[1] += 1;
        if (diagonal < 0) feature[3] += 1;
      }
    }
    const long double s = static_cast<long double>(feature[0]) + feature[1] + feature[2] + feature[3];
    for (int k = 0; k < 4; ++k) glyphTable.feature[k][c] = static_cast<float>(feature[k] / (s + 0.01L));
  }
}

void ReferenceSixNearest(const float* d, std::uint8_t (&nearest)[6]) {
  std::int16_t list[96];
  for (int i = 0; i < 96; ++i) list[i] = static_cast<std::int16_t>(32 + i);
  for (int p = 0; p <= 5; ++p)
    for (int q = p + 1; q <= 95; ++q)
      if (d[list[p]] > d[list[q]]) std::swap(list[p], list[q]);
  for (int i = 0; i < 6; ++i) nearest[i] = static_cast<std::uint8_t>(list[i]);
}

namespace {

struct Matcher {
  const GlyphTable& glyphTable;
  std::uint8_t cellBlock[3][4][4] = {};
  std::uint32_t randomState = 0;

  std::uint16_t RandomBelow(std::uint16_t n) {
    randomState = static_cast<std::uint32_t>(randomState * 134775813ull + 1);
    return static_cast<std::uint16_t>((static_cast<std::uint64_t>(randomState) * n) / 4294967296ull);
  }

  void MatchCell(std::uint8_t& character, std::uint8_t& attribute, std::int16_t& red, std::int16_t& green,
                 std::int16_t& blue) {
    std::int16_t* carried[3] = {&red, &green, &blue};
    std::int16_t s[3];
    std::int16_t cnt[4] = {0, 0, 0, 0};
    for (int c = 0; c <= 2; ++c) {
      s[c] = 0;
      for (int y = 0; y <= 3; ++y)
        for (int x = 0; x <= 3; ++x) s[c] = static_cast<std::int16_t>(s[c] + cellBlock[c][y][x]);
      for (int y = 0; y <= 2; ++y) {
        for (int x = 0; x <= 2; ++x) {
          const int tl = cellBlock[c][y][x], tr = cellBlock[c][y][x + 1];
          const int bl = cellBlock[c][y + 1][x], br = cellBlock[c][y + 1][x + 1];
          const int straight = std::abs(tl - bl) + std::abs(tr - br) - std::abs(tl - tr) - std::abs(bl - br);
          const int diagonal = std::abs(tl - br) - std::abs(bl - tr);
          if (straight > 0) ++cnt[0];
          if (straight < 0) ++cnt[2];
          if (diagonal > 0) ++cnt[1];
          if (diagonal < 0) ++cnt[3];
        }
      }
    }
    const std::int16_t n = static_cast<std::int16_t>(cnt[0] + cnt[1] + cnt[2] + cnt[3] + 1);
    float b[5], g[5];
    for (int k = 0; k <= 3; ++k) b[k] = static_cast<float>(static_cast<long double>(cnt[k]) / n);
    for (int c = 0; c <= 2; ++c) s[c] = static_cast<std::int16_t>(s[c] + *carried[c]);
    std::int16_t t = static_cast<std::int16_t>(s[0] + s[1] + s[2]);
    std::uint8_t f[3] = {0, 0, 0};
    attribute = 0;
    const std::uint8_t bit[3] = {4, 2, 1};
    for (int c = 0; c <= 2; ++c) {
      if (static_cast<long double>(s[c]) > t / 4.0L) {
        attribute = static_cast<std::uint8_t>(attribute + bit[c]);
        f[c] = 1;
      }
    }
    const int threshold = 5744 + RandomBelow(500);
    if (t > threshold) {
      t = static_cast<std::int16_t>(t / 3);
      attribute = static_cast<std::uint8_t>(attribute + 8);
      for (auto& fc : f) fc = static_cast<std::uint8_t>(3 * fc);
    }
    b[4] = static_cast<float>(t / 2300.0L);
    float d[128] = {};
    for (int code = 32; code <= 127; ++code) {
      for (int k = 0; k <= 3; ++k) g[k] = glyphTable.feature[k][code];
      g[4] = static_cast<float>(glyphTable.density[code] / 10.0L);
      d[code] = 0;
      for (int k = 0; k <= 4; ++k) {
        const long double diff = static_cast<long double>(b[k]) - g[k];
        d[code] = static_cast<float>(d[code] + (diff < 0 ? -diff : diff));
      }
    }
    std::uint8_t nearest[6];
    ReferenceSixNearest(d, nearest);
    const std::uint8_t ch = nearest[RandomBelow(6)];
    character = ch;
    for (int c = 0; c <= 2; ++c)
      *carried[c] = static_cast<std::int16_t>(s[c] - glyphTable.density[ch] * f[c] * 65);
  }
};

struct Walk : Matcher {
  std::int16_t errorGrid[3][50][80] = {};
};

}  // namespace

void ReferenceMatchCell(const GlyphTable& glyphTable, const std::uint8_t (&cellBlock)[3][4][4],
                        std::uint32_t& randomState, std::uint8_t& character, std::uint8_t& attribute,
                        std::int16_t (&error)[3]) {
  Matcher matcher{glyphTable};
  std::memcpy(matcher.cellBlock, cellBlock, sizeof cellBlock);
  matcher.randomState = randomState;
  matcher.MatchCell(character, attribute, error[0], error[1], error[2]);
  randomState = matcher.randomState;
}

void ReferenceConvert(const ImagePlanes& picture, const GlyphTable& glyphTable, ScreenFrame& screen) {
  auto walk = std::make_unique<Walk>(Walk{{glyphTable}});
  for (int row = 0; row <= 49; ++row) {
    for (int column = 0; column <= 79; ++column) {
      for (int i = 0; i <= 3; ++i) {
        for (int j = 0; j <= 3; ++j) {
          const int at = (row * 4 + i) * 320 + column * 4 + j;
          for (int c = 0; c < 3; ++c) walk->cellBlock[c][i][j] = picture.plane(c)[at];
        }
      }
      std::int16_t error[3];
      for (int c = 0; c < 3; ++c) error[c] = walk->errorGrid[c][row][column];
      walk->MatchCell(screen[160 * row + 2 * column], screen[160 * row + 2 * column + 1], error[0], error[1],
                      error[2]);
      for (int c = 0; c < 3; ++c) {
        const std::int16_t q = static_cast<std::int16_t>(error[c] / 3);
        if (row < 49) walk->errorGrid[c][row + 1][column] = q;
        if (column < 79)
          walk->errorGrid[c][row][column + 1] =
              static_cast<std::int16_t>(walk->errorGrid[c][row][column + 1] + q);
      }
    }
  }
}
