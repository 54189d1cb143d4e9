// SPDX-License-Identifier: GPL-2.0-or-later
#include "fine_palette.h"

#include "palette.h"

namespace fine {

Palette PaletteIn(const Tables& t, FineSpace space, float lightnessWeight) {
  Palette p;
  p.weight = lightnessWeight;
  p.lightness = space == FineSpace::Srgb     ? Colour{0.299f, 0.587f, 0.114f}
                : space == FineSpace::Linear ? Colour{0.2126f, 0.7152f, 0.0722f}
                                             : Colour{1, 0, 0};
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint8_t rgb[3] = {VgaPalette[i].r, VgaPalette[i].g, VgaPalette[i].b};
    const Colour c = ToSpace(t, space, rgb);
    const float along = c[0] * p.lightness[0] + c[1] * p.lightness[1] + c[2] * p.lightness[2];
    p.colour[i] = c;
    for (std::size_t k = 0; k < 3; ++k) p.dual[i][k] = c[k] + p.weight * along * p.lightness[k];
    p.square[i] = c[0] * p.dual[i][0] + c[1] * p.dual[i][1] + c[2] * p.dual[i][2];
  }
  for (std::size_t c = 0; c < 16; ++c)
    for (std::size_t d = 0; d < 16; ++d) {
      for (std::size_t k = 0; k < 3; ++k) p.gap[c][k][d / 4][d % 4] = 2 * (p.dual[c][k] - p.dual[d][k]);
      p.squareGap[c][d / 4][d % 4] = p.square[d] - p.square[c];
    }
  return p;
}

ColourTerms TermsOf(const Palette& palette, const Colours& colours, const Pixel& total) {
  ColourTerms terms;
  terms.count = colours.count;
  for (int j = 0; j < 16; ++j) {
    const auto at = std::size_t(j / 4), lane = std::size_t(j % 4);
    if (j >= colours.count) {
      terms.colour[at][lane] = -1;
      terms.square[at][lane] = terms.x[at][lane] = terms.y[at][lane] = terms.z[at][lane] =
          terms.all[at][lane] = 0;
      continue;
    }
    const auto c = std::size_t(colours.colour[std::size_t(j)]);
    terms.colour[at][lane] = int(c);
    terms.square[at][lane] = palette.square[c];
    const float cx = 2 * palette.dual[c][0], cy = 2 * palette.dual[c][1], cz = 2 * palette.dual[c][2];
    terms.x[at][lane] = cx;
    terms.y[at][lane] = cy;
    terms.z[at][lane] = cz;
    terms.all[at][lane] = cx * total[0] + cy * total[1] + cz * total[2];
  }
  return terms;
}

// For each glyph, the best foreground and background apart, each the

}  // namespace fine
