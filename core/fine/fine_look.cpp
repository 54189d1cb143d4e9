#include "fine_look.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "cpu_features.h"
#include "fine_glyphs.h"
#include "fine_set_sums.h"
#include "font8x8.h"
#include "palette.h"

namespace {

// Four floats (or 32-bit masks) at once, on any x86-64 and elsewhere.
using V4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));
#if defined(__x86_64__) && defined(__GNUC__)
// Eight, for the kernels chosen at run time on processors with the wide unit.
using V8 = float __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Whether this processor has the wide vector unit, for the kernels chosen
// at run time: asked once.
bool WideUnit() {
  static const bool wide = ProcessorRunsAvx2();
  return wide;
}
#endif

// SSIM's stabilisers of its brightness and structure terms, for luma 0..255.
constexpr float SsimC1 = (0.01f * 255) * (0.01f * 255);
constexpr float SsimC2 = (0.03f * 255) * (0.03f * 255);

float DecodeSrgb(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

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
  Tables() {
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
};

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

using Colour = std::array<float, 3>;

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

Palette PaletteIn(const Tables& t, FineSpace space, float lightnessWeight = 0) {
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

// A pixel in the look's space, with its luma (0..255) beside.
using Pixel = FinePixel;
// The 64 pixels of a cell, row by row, leftmost first.
using CellPixels = std::array<Pixel, 64>;

// Into `cell`: written in place, not copied there (it is a kilobyte).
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

struct Choice {
  int glyph = 0;  // index into Tables' glyphs
  int fg = 0;
  int bg = 0;
};

// The palette colours that can be nearest (by the error above) to some
// point of the box the cell's pixels span: the mean of any of its pixels
// lies in it, and the best colour for some pixels is the one nearest their
// mean. A colour is left out when another is nearer everywhere in the box.
struct Colours {
  std::array<int, 16> colour{};
  int count = 0;
};
// `Vector` is four colours d or eight a step; each lane does the same
// arithmetic in the same order either way.
template <typename Vector, typename Mask>
[[gnu::always_inline]] inline Colours Candidates(const CellPixels& cell, const Palette& palette) {
  constexpr std::size_t Lanes = sizeof(Vector) / sizeof(float);
  Pixel lo = cell[0], hi = cell[0];
  for (const Pixel& p : cell) {
    lo = p < lo ? p : lo;
    hi = p > hi ? p : hi;
  }
  Colours out;
  for (std::size_t c = 0; c < 16; ++c) {
    // (x-d).M(x-d) - (x-c).M(x-c) = 2x.M(c-d) + d.M d - c.M c at its
    // largest over the box, for the colours d a vector at a time (d = c
    // gives 0, never below).
    Mask beaten{};
    for (std::size_t j = 0; j < 16; j += Lanes) {
      Vector worst;
      std::memcpy(&worst, reinterpret_cast<const float*>(palette.squareGap[c].data()) + j, sizeof worst);
      for (std::size_t k = 0; k < 3; ++k) {
        Vector diff;
        std::memcpy(&diff, reinterpret_cast<const float*>(palette.gap[c][k].data()) + j, sizeof diff);
        worst += diff * (diff > 0 ? Vector{} + hi[k] : Vector{} + lo[k]);
      }
      beaten |= worst < 0;
    }
    bool any = false;
    for (std::size_t q = 0; q < Lanes; ++q) any = any || beaten[q] != 0;
    if (!any) out.colour[std::size_t(out.count++)] = int(c);
  }
  return out;
}

Colours CandidatesBaseline(const CellPixels& cell, const Palette& palette) {
  return Candidates<V4, I4>(cell, palette);
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] Colours CandidatesWide(const CellPixels& cell, const Palette& palette) {
  return Candidates<V8, I8>(cell, palette);
}
#endif

Colours CandidatesFor(const CellPixels& cell, const Palette& palette) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (WideUnit()) return CandidatesWide(cell, palette);
#endif
  return CandidatesBaseline(cell, palette);
}

constexpr int Kept = 32;  // at most, in the second look
constexpr int Sides = 2;  // colours tried for each side of a kept glyph

// One of the glyphs that came nearest, with its best few foregrounds and
// backgrounds and what each costs: n c.M c - 2 S.M c over that side's n
// pixels of sum S (the error less what every choice pays alike).
struct KeptGlyph {
  float setLuma;  // of the glyph's set pixels
  std::array<float, Sides> fgCost, bgCost;
  std::array<std::uint8_t, Sides> fg, bg;
  std::uint8_t glyph;  // index into Tables' glyphs
};

// What a cell's own pixels decide, before any light is carried into it:
// the best cell by its pixels' error alone, and what the second look needs.
struct StudyHead {
  Choice best;
  int kept = 0;
  float lumaMean = 0, lumaSpread = 0;  // of the cell's luma
  Colour light{};                      // the cell's mean light (linear)
};
struct Study {
  StudyHead head;
  std::array<KeptGlyph, Kept> glyphs;
};

// The candidate colours' terms, four to a vector as they come: c.M c, 2 M c
// by channel, and 2 T.M c for the cell's total T. Lanes past the colours
// have colour -1.
struct ColourTerms {
  int count;
  std::array<V4, 4> square, x, y, z, all;
  std::array<I4, 4> colour;
};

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
// lowest n c.M c - 2 S.M c over its side (which colours they are is found
// again for the few glyphs kept).
// `Vector` is four glyphs or eight a step; each lane does the same
// arithmetic in the same order either way, so the results are the same.
template <typename Vector>
[[gnu::always_inline]] inline void BestSides(const Tables& t, const ColourTerms& terms, const FineSetSums& g,
                                             std::array<V4, 64>& bestF4, std::array<V4, 64>& bestB4) {
  constexpr std::size_t Lanes = sizeof(Vector) / sizeof(float);
  constexpr std::size_t Steps = 256 / Lanes;
  // Viewed as arrays of the step's width (the four-wide arrays are the same bytes).
  float* const bestF = reinterpret_cast<float*>(bestF4.data());
  float* const bestB = reinterpret_cast<float*>(bestB4.data());
  const float* const counts = reinterpret_cast<const float*>(t.setCounts.data());
  const float* const sx = reinterpret_cast<const float*>(g.x.data());
  const float* const sy = reinterpret_cast<const float*>(g.y.data());
  const float* const sz = reinterpret_cast<const float*>(g.z.data());
  const Vector none = Vector{} + std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < 256; i += Lanes) {
    std::memcpy(bestF + i, &none, sizeof none);
    std::memcpy(bestB + i, &none, sizeof none);
  }
  for (int k = 0; k < terms.count; ++k) {
    const auto at = std::size_t(k / 4), lane = std::size_t(k % 4);
    const float q = terms.square[at][lane], all = terms.all[at][lane];
    const float cx = terms.x[at][lane], cy = terms.y[at][lane], cz = terms.z[at][lane];
    for (std::size_t step = 0; step < Steps; ++step) {
      const std::size_t i = step * Lanes;
      Vector n, x, y, z, oldF, oldB;
      std::memcpy(&n, counts + i, sizeof n);
      std::memcpy(&x, sx + i, sizeof x);
      std::memcpy(&y, sy + i, sizeof y);
      std::memcpy(&z, sz + i, sizeof z);
      std::memcpy(&oldF, bestF + i, sizeof oldF);
      std::memcpy(&oldB, bestB + i, sizeof oldB);
      const Vector set = cx * x + cy * y + cz * z;
      const Vector f = n * q - set;
      const Vector b = (64 - n) * q - (all - set);
      oldF = f < oldF ? f : oldF;
      oldB = b < oldB ? b : oldB;
      std::memcpy(bestF + i, &oldF, sizeof oldF);
      std::memcpy(bestB + i, &oldB, sizeof oldB);
    }
  }
}

void BestSidesBaseline(const Tables& t, const ColourTerms& terms, const FineSetSums& g,
                       std::array<V4, 64>& bestF, std::array<V4, 64>& bestB) {
  BestSides<V4>(t, terms, g, bestF, bestB);
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] inline unsigned LaneBits(const I8& m) {
  __m256 v;
  std::memcpy(&v, &m, sizeof v);
  return unsigned(_mm256_movemask_ps(v));
}

// Eight glyphs a step on processors that have the wide unit.
[[gnu::target("avx2")]] void BestSidesWide(const Tables& t, const ColourTerms& terms, const FineSetSums& g,
                                           std::array<V4, 64>& bestF, std::array<V4, 64>& bestB) {
  BestSides<V8>(t, terms, g, bestF, bestB);
}
#endif

void BestSidesFor(const Tables& t, const ColourTerms& terms, const FineSetSums& g, std::array<V4, 64>& bestF,
                  std::array<V4, 64>& bestB) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (WideUnit()) {
    BestSidesWide(t, terms, g, bestF, bestB);
    return;
  }
#endif
  BestSidesBaseline(t, terms, g, bestF, bestB);
}

// A comparison's lanes as bits: bit q for lane q.
inline unsigned LaneBits(const I4& m) {
#if defined(__SSE__)
  return unsigned(_mm_movemask_ps(std::bit_cast<__m128>(m)));
#else
  return unsigned((m[0] & 1) | (m[1] & 2) | (m[2] & 4) | (m[3] & 8));
#endif
}

// The `keep` glyphs of lowest cost (bestF + bestB), lowest first, ties to
// the lower glyph, into `kept`; how many there are. `Vector` is four
// glyphs or eight a step.
template <typename Vector, typename Mask>
[[gnu::always_inline]] inline int KeepLowest(const std::array<V4, 64>& bestF4,
                                             const std::array<V4, 64>& bestB4, int glyphs, int keep,
                                             std::array<int, Kept>& kept) {
  constexpr float None = std::numeric_limits<float>::infinity();
  constexpr int Lanes = sizeof(Vector) / sizeof(float);
  constexpr int Steps = 256 / Lanes;
  const float* const bestF = reinterpret_cast<const float*>(bestF4.data());
  const float* const bestB = reinterpret_cast<const float*>(bestB4.data());
  // Each lane's `blocks` lowest: at least `keep` glyphs in all, so the
  // keep-th lowest of them bounds what is kept from above.
  const int blocks = (keep + Lanes - 1) / Lanes;
  Mask lane;
  for (int q = 0; q < Lanes; ++q) lane[q] = q;
  std::array<Vector, 256 / Lanes> all;
  std::array<Vector, Kept / 4> low;
  low.fill(Vector{} + None);
  for (int step = 0; step < Steps; ++step) {
    Vector f, b;
    std::memcpy(&f, bestF + Lanes * step, sizeof f);
    std::memcpy(&b, bestB + Lanes * step, sizeof b);
    // the copies past the last glyph never come in
    Vector x = all[std::size_t(step)] = lane + Lanes * step < glyphs ? f + b : Vector{} + None;
    for (int l = 0; l < blocks; ++l) {
      const Vector lower = x < low[std::size_t(l)] ? x : low[std::size_t(l)];
      x = x < low[std::size_t(l)] ? low[std::size_t(l)] : x;
      low[std::size_t(l)] = lower;
    }
  }
  // The keep-th lowest of them is the lowest with at least `keep` of them
  // at or below it: counted by lanes, without branches to mispredict.
  float bound = None;
  for (int l = 0; l < blocks; ++l)
    for (int q = 0; q < Lanes; ++q) {
      const float v = low[std::size_t(l)][q];
      int atOrBelow = 0;
      for (int m = 0; m < blocks; ++m) atOrBelow += std::popcount(LaneBits(low[std::size_t(m)] <= v));
      bound = atOrBelow >= keep && v < bound ? v : bound;
    }
  // The list so far, in order; a glyph goes after every kept one at or
  // below it, and none that ties the last of a full list comes in.
  std::array<float, Kept> cost;
  cost.fill(None);
  int count = 0;
  for (int step = 0; step < Steps; ++step) {
    const Vector x = all[std::size_t(step)];
    // Those not below the last of the list as it stands are passed over at once.
    for (unsigned m = LaneBits((x <= bound) & (x < cost[std::size_t(keep - 1)])); m != 0; m &= m - 1) {
      const int q = std::countr_zero(m);
      const float c = x[q];
      if (!(c < cost[std::size_t(keep - 1)]))
        continue;  // the last kept may have come down since the lanes were compared
      int at = std::min(count, keep - 1);
      for (; at > 0 && cost[std::size_t(at - 1)] > c; --at) {
        cost[std::size_t(at)] = cost[std::size_t(at - 1)];
        kept[std::size_t(at)] = kept[std::size_t(at - 1)];
      }
      cost[std::size_t(at)] = c;
      kept[std::size_t(at)] = Lanes * step + q;
      count = std::min(count + 1, keep);
    }
  }
  return count;
}

int KeepLowestBaseline(const std::array<V4, 64>& bestF, const std::array<V4, 64>& bestB, int glyphs, int keep,
                       std::array<int, Kept>& kept) {
  return KeepLowest<V4, I4>(bestF, bestB, glyphs, keep, kept);
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] int KeepLowestWide(const std::array<V4, 64>& bestF, const std::array<V4, 64>& bestB,
                                           int glyphs, int keep, std::array<int, Kept>& kept) {
  return KeepLowest<V8, I8>(bestF, bestB, glyphs, keep, kept);
}
#endif

int KeepLowestFor(const std::array<V4, 64>& bestF, const std::array<V4, 64>& bestB, int glyphs, int keep,
                  std::array<int, Kept>& kept) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (WideUnit()) return KeepLowestWide(bestF, bestB, glyphs, keep, kept);
#endif
  return KeepLowestBaseline(bestF, bestB, glyphs, keep, kept);
}

// The kept glyphs' two best colours for each side: the lowest cost as the
// colours come, the first of equals, and the lowest of the others (the
// same as the first two of a scan that keeps the two lowest). `Vector`
// holds four kept glyphs or eight, a glyph to a lane; each lane does the
// same arithmetic in the same order either way.
template <typename Vector, typename Mask>
[[gnu::always_inline]] inline void KeptColours(const Tables& t, const ColourTerms& terms,
                                               const FineSetSums& sums,
                                               const std::array<int, Kept>& keptGlyph, int kept,
                                               std::array<KeptGlyph, Kept>& out) {
  static_assert(Sides == 2);
  constexpr int Lanes = sizeof(Vector) / sizeof(float);
  const float* const sx = reinterpret_cast<const float*>(sums.x.data());
  const float* const sy = reinterpret_cast<const float*>(sums.y.data());
  const float* const sz = reinterpret_cast<const float*>(sums.z.data());
  const float* const sl = reinterpret_cast<const float*>(sums.luma.data());
  constexpr float None = std::numeric_limits<float>::infinity();
  for (int k = 0; k < kept; k += Lanes) {
    // Past the last kept glyph, copies of it, never written out.
    Vector x, y, z, n;
    std::array<std::size_t, Lanes> glyph;
    for (int q = 0; q < Lanes; ++q) {
      const auto i = std::size_t(keptGlyph[std::size_t(std::min(k + q, kept - 1))]);
      glyph[std::size_t(q)] = i;
      x[q] = sx[i];
      y[q] = sy[i];
      z[q] = sz[i];
      n[q] = t.setCount[i];
    }
    Vector fg1 = Vector{} + None, fg2 = fg1, bg1 = fg1, bg2 = fg1;
    Mask fgAt1{}, fgAt2{}, bgAt1{}, bgAt2{};
    for (int j = 0; j < terms.count; ++j) {
      const auto at = std::size_t(j / 4), lane = std::size_t(j % 4);
      const float q = terms.square[at][lane];
      const Vector set = terms.x[at][lane] * x + terms.y[at][lane] * y + terms.z[at][lane] * z;
      const Vector f = n * q - set;
      const Vector b = (64 - n) * q - (terms.all[at][lane] - set);
      const Mask colour = Mask{} + terms.colour[at][lane];
      // Below the lowest: it comes first and the lowest second; else below
      // the second, it comes second.
      const Mask f1 = f < fg1, f2 = f < fg2;
      fg2 = f1 ? fg1 : f2 ? f : fg2;
      fgAt2 = f1 ? fgAt1 : f2 ? colour : fgAt2;
      fg1 = f1 ? f : fg1;
      fgAt1 = f1 ? colour : fgAt1;
      const Mask b1 = b < bg1, b2 = b < bg2;
      bg2 = b1 ? bg1 : b2 ? b : bg2;
      bgAt2 = b1 ? bgAt1 : b2 ? colour : bgAt2;
      bg1 = b1 ? b : bg1;
      bgAt1 = b1 ? colour : bgAt1;
    }
    for (int q = 0; q < Lanes && k + q < kept; ++q) {
      KeptGlyph& g = out[std::size_t(k + q)];
      g.glyph = std::uint8_t(glyph[std::size_t(q)]);
      g.fg = {std::uint8_t(fgAt1[q]), std::uint8_t(fgAt2[q])};
      g.bg = {std::uint8_t(bgAt1[q]), std::uint8_t(bgAt2[q])};
      g.fgCost = {fg1[q], fg2[q]};
      g.bgCost = {bg1[q], bg2[q]};
      g.setLuma = sl[glyph[std::size_t(q)]];
    }
  }
}

void KeptColoursBaseline(const Tables& t, const ColourTerms& terms, const FineSetSums& sums,
                         const std::array<int, Kept>& keptGlyph, int kept, std::array<KeptGlyph, Kept>& out) {
  KeptColours<V4, I4>(t, terms, sums, keptGlyph, kept, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight kept glyphs a step on processors that have the wide unit.
[[gnu::target("avx2")]] void KeptColoursWide(const Tables& t, const ColourTerms& terms,
                                             const FineSetSums& sums, const std::array<int, Kept>& keptGlyph,
                                             int kept, std::array<KeptGlyph, Kept>& out) {
  KeptColours<V8, I8>(t, terms, sums, keptGlyph, kept, out);
}
#endif

void KeptColoursFor(const Tables& t, const ColourTerms& terms, const FineSetSums& sums,
                    const std::array<int, Kept>& keptGlyph, int kept, std::array<KeptGlyph, Kept>& out) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (WideUnit()) {
    KeptColoursWide(t, terms, sums, keptGlyph, kept, out);
    return;
  }
#endif
  KeptColoursBaseline(t, terms, sums, keptGlyph, kept, out);
}

// For each row, the sums of the pixels that each mask of its left half and
// of its right half sets (a glyph's set sum is sixteen of them), and the
// cell's total. `P` is one cell's pixel or two cells' side by side; each
// lane adds in the same order either way.
template <typename P>
[[gnu::always_inline]] inline void HalfSums(const std::array<P, 64>& cell,
                                            std::array<std::array<P, 16>, 16>& half, P& total) {
  total = P{};
  for (std::size_t r = 0; r < 8; ++r) {
    auto& left = half[2 * r];
    auto& right = half[2 * r + 1];
    left[0] = right[0] = P{};
    for (unsigned m = 1; m < 16; ++m) {
      const unsigned low = unsigned(std::countr_zero(m));
      left[m] = left[m & (m - 1)] + cell[8 * r + 3 - low];
      right[m] = right[m & (m - 1)] + cell[8 * r + 7 - low];
    }
    total += left[15] + right[15];
  }
}

// The search given the glyphs' sums.
void SearchWithSums(const Tables& t, const Palette& palette, const Colours& colours, const FineSetSums& sums,
                    const Pixel& total, int keep, Study& out) {
  StudyHead& head = out.head;
  // The best foreground and background apart, each the lowest
  // n c.M c - 2 S.M c over its side.
  const ColourTerms terms = TermsOf(palette, colours, total);
  std::array<V4, 64> bestF, bestB;
  BestSidesFor(t, terms, sums, bestF, bestB);
  std::array<int, Kept> keptGlyph;  // the first `kept` are written
  const int kept = KeepLowestFor(bestF, bestB, t.glyphs, std::clamp(keep, 1, Kept), keptGlyph);
  head.kept = kept;
  KeptColoursFor(t, terms, sums, keptGlyph, kept, out.glyphs);
  head.best = Choice{keptGlyph[0], out.glyphs[0].fg[0], out.glyphs[0].bg[0]};
}

// One colour is nearest all over the cell: every glyph shows it alike.
void SearchOneColour(const Colours& colours, Study& out) {
  const int c = colours.colour[0];
  out.head.best = Choice{0, c, c};
  out.head.kept = 0;
}

// The search over every glyph and colour pair, by the pixels' error.
void SearchCell(const Tables& t, const Palette& palette, const CellPixels& cell, const Colours& colours,
                int keep, Study& out) {
  if (colours.count == 1) {
    SearchOneColour(colours, out);
    return;
  }
  FineHalfSums half;
  Pixel total;
  HalfSums(cell, half, total);
  FineSetSums sums;
  SumGlyphs(half, sums);
  SearchWithSums(t, palette, colours, sums, total, keep, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Two cells' glyph sums added together, one to each half of the wide unit.
[[gnu::target("avx2")]] void SearchTwoWide(const Tables& t, const Palette& palette,
                                           const std::array<const CellPixels*, 2>& cells,
                                           const std::array<Colours, 2>& colours, int keep,
                                           const std::array<Study*, 2>& out) {
  std::array<FinePixelPair, 64> both;
  for (std::size_t i = 0; i < 64; ++i) both[i] = JoinPair((*cells[0])[i], (*cells[1])[i]);
  FineHalfSumsPair half;
  FinePixelPair total;
  HalfSums(both, half, total);
  std::array<FineSetSums, 2> sums;
  SumGlyphsPair(half, sums[0], sums[1]);
  std::array<Pixel, 2> totals;
  SplitPair(total, totals[0], totals[1]);
  for (std::size_t k = 0; k < 2; ++k)
    SearchWithSums(t, palette, colours[k], sums[k], totals[k], keep, *out[k]);
}
#endif

// Two cells' searches (of more than one colour each): the same as each
// alone, their glyph sums added together where the wide unit is.
void SearchTwo(const Tables& t, const Palette& palette, const std::array<const CellPixels*, 2>& cells,
               const std::array<Colours, 2>& colours, int keep, const std::array<Study*, 2>& out) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (WideUnit()) {
    SearchTwoWide(t, palette, cells, colours, keep, out);
    return;
  }
#endif
  for (std::size_t k = 0; k < 2; ++k) SearchCell(t, palette, *cells[k], colours[k], keep, *out[k]);
}

// The cell's luma and its spread (what SSIM compares) and its mean light,
// in one pass: sums that do not wait on each other.
void MeasureCell(const Tables& t, const ScreenImage& image, int row, int column, const CellPixels& cell,
                 StudyHead& head) {
  float lumaMean = 0, lumaSquare = 0;
  // Lanes 0..2: each channel's linear light, added in the pixels' order.
  V4 light{};
  const auto& linear = t.PartsOf(FineSpace::Linear);
  for (int y = 0; y < 8; ++y) {
    const std::uint8_t* p = image.Pixel(8 * column, 8 * row + y);
    for (std::size_t x = 0; x < 8; ++x) {
      const float luma = cell[std::size_t(8 * y) + x][3];
      lumaMean += luma / 64;
      lumaSquare += luma * luma / 64;
      light += linear[0][p[3 * x]] + linear[1][p[3 * x + 1]] + linear[2][p[3 * x + 2]];
    }
  }
  head.lumaMean = lumaMean;
  head.lumaSpread = lumaSquare - lumaMean * lumaMean;
  for (std::size_t k = 0; k < 3; ++k) head.light[k] = light[k] / 64;
}

// Everything the own pixels of the cells of `row` in `columns` decide, into
// `studies` (by column). The cells of more than one colour are searched two
// at a time.
void StudyRow(const Tables& t, const Palette& palette, const FineTuning& tuning, const ScreenImage& image,
              int row, std::span<const int> columns, Study* studies) {
  std::array<CellPixels, 2> cells;
  std::array<Colours, 2> colours;
  std::array<int, 2> waiting{};
  std::size_t count = 0;
  for (const int column : columns) {
    Study& study = studies[column];
    CellPixels& cell = cells[count];
    CellIn(t, tuning.space, image, row, column, cell);
    MeasureCell(t, image, row, column, cell, study.head);
    colours[count] = CandidatesFor(cell, palette);
    if (colours[count].count == 1) {
      SearchOneColour(colours[count], study);
      continue;
    }
    waiting[count] = column;
    if (++count == 2) {
      SearchTwo(t, palette, {&cells[0], &cells[1]}, colours, tuning.candidates,
                {&studies[waiting[0]], &studies[waiting[1]]});
      count = 0;
    }
  }
  if (count == 1) SearchCell(t, palette, cells[0], colours[0], tuning.candidates, studies[waiting[0]]);
}

ScreenCell CellOf(const Tables& t, const Choice& c) {
  return ScreenCell{t.code[std::size_t(c.glyph)], std::uint8_t(c.bg << 4 | c.fg)};
}

// How far each of four cells is from the pixels, a cell to a lane: the
// first two lanes from `first`'s, the last two from `second`'s. Each lane
// takes the same steps as one cell measured alone would.
V4 Costs(const CellPixels& first, const CellPixels& second, const Palette& palette,
         const std::array<ScreenCell, 4>& shown) {
  std::array<V4, 3> f, b;
  for (std::size_t q = 0; q < 4; ++q)
    for (std::size_t k = 0; k < 3; ++k) {
      f[k][q] = palette.colour[std::size_t(ForegroundIndex(shown[q].attribute))][k];
      b[k][q] = palette.colour[std::size_t(BackgroundIndex(shown[q].attribute))][k];
    }
  V4 cost{};
  for (std::size_t y = 0; y < 8; ++y) {
    I4 bits;
    for (std::size_t q = 0; q < 4; ++q) bits[q] = RomFont8x8[8 * std::size_t{shown[q].character} + y];
    for (std::size_t x = 0; x < 8; ++x) {
      const I4 set = (bits & (0x80 >> x)) != 0;
      const Pixel& p1 = first[8 * y + x];
      const Pixel& p2 = second[8 * y + x];
      const std::array<V4, 3> p{V4{p1[0], p1[0], p2[0], p2[0]}, V4{p1[1], p1[1], p2[1], p2[1]},
                                V4{p1[2], p1[2], p2[2], p2[2]}};
      V4 along{};
      for (std::size_t k = 0; k < 3; ++k) {
        const V4 d = p[k] - (set ? f[k] : b[k]);
        cost += d * d;
        along += d * palette.lightness[k];
      }
      cost += palette.weight * along * along;
    }
  }
  return cost;
}

float Cost(const CellPixels& cell, const Palette& palette, ScreenCell shown) {
  return Costs(cell, cell, palette, {shown, shown, shown, shown})[0];
}

// Which of a glyph's pixels lie on the edges to the cells drawn before: its
// column next to the cell behind (if any), then its top row (if any).
struct EdgeBits {
  bool column, row, backwards;
  [[gnu::always_inline]] unsigned Of(const Tables& t, std::size_t g) const {
    const unsigned side = column ? (backwards ? t.rightColumn[g] : t.leftColumn[g]) : 0u;
    return side | (row ? unsigned{t.topRow[g]} << (column ? 8 : 0) : 0u);
  }
};

// What the second look weighs a cell's kept glyphs by.
struct LookAgain {
  const Colour& target;  // the mean light the cell should show
  float lumaMean, lumaSpread;
  const std::array<float, 16>& aim;  // the luma each edge pixel should have
  int edgePixels;
  EdgeBits edges;
  float pull, structure, edgeWeight;
};

// A kept glyph's four colour pairs (fg, bg), lane by lane: (0, 0), (0, 1),
// (1, 0), (1, 1); what each lane needs, by name.
enum Lane : std::size_t {
  N,
  Lean,
  FgLuma,
  BgLuma,
  Paid,
  FgLight,
  BgLight = FgLight + 3,
  EdgeSet = BgLight + 3
};
using PairLanes = std::array<V4, EdgeSet + 1>;

[[gnu::always_inline]] inline PairLanes PairsOf(const Tables& t, const Palette& light, const LookAgain& a,
                                                const KeptGlyph& kept) {
  const auto g = std::size_t(kept.glyph);
  const float n = t.setCount[g] / 64;
  PairLanes p;
  p[N] = V4{} + n;
  p[Lean] = V4{} + (kept.setLuma / 64 - n * a.lumaMean);
  const auto f0 = std::size_t(kept.fg[0]), f1 = std::size_t(kept.fg[1]);
  const auto b0 = std::size_t(kept.bg[0]), b1 = std::size_t(kept.bg[1]);
  for (std::size_t c = 0; c < 3; ++c) {
    p[FgLight + c] = V4{light.colour[f0][c], light.colour[f0][c], light.colour[f1][c], light.colour[f1][c]};
    p[BgLight + c] = V4{light.colour[b0][c], light.colour[b1][c], light.colour[b0][c], light.colour[b1][c]};
  }
  p[FgLuma] = V4{t.luma[f0], t.luma[f0], t.luma[f1], t.luma[f1]};
  p[BgLuma] = V4{t.luma[b0], t.luma[b1], t.luma[b0], t.luma[b1]};
  p[Paid] = V4{kept.fgCost[0], kept.fgCost[0], kept.fgCost[1], kept.fgCost[1]} +
            V4{kept.bgCost[0], kept.bgCost[1], kept.bgCost[0], kept.bgCost[1]};
  p[EdgeSet] = std::bit_cast<V4>(I4{} + std::int32_t(a.edges.Of(t, g)));
  return p;
}

// The kept glyph (and its colours) of lowest cost in the second look, the
// first of equals in the order kept. `Glyphs` puts one glyph's four pairs
// or two glyphs' in a vector; each lane does the same arithmetic in the
// same order either way.
template <typename Glyphs>
[[gnu::always_inline]] inline Choice SecondLook(const Tables& t, const Palette& light, const LookAgain& a,
                                                const StudyHead& head, const KeptGlyph* glyphs) {
  using Vector = typename Glyphs::Vector;
  using Mask = typename Glyphs::Mask;
  constexpr int Per = Glyphs::Per;
  Choice choice = head.best;
  float bestCost = std::numeric_limits<float>::infinity();
  for (int k = 0; k < head.kept; k += Per) {
    // A last glyph without a partner is paired with itself: its copy ties, and never wins.
    std::array<const KeptGlyph*, Per> kept;
    std::array<PairLanes, Per> lanes;
    for (std::size_t q = 0; q < Per; ++q) {
      kept[q] = &glyphs[std::min(k + int(q), head.kept - 1)];
      lanes[q] = PairsOf(t, light, a, *kept[q]);
    }
    std::array<Vector, EdgeSet + 1> v;
    Glyphs::Join(lanes, v);
    const Vector n = v[N], lean = v[Lean], fgLuma = v[FgLuma], bgLuma = v[BgLuma];
    Vector miss{};
    for (std::size_t c = 0; c < 3; ++c) {
      const Vector d = n * v[FgLight + c] + (1 - n) * v[BgLight + c] - a.target[c];
      miss += d * d;
    }
    const Vector rise = fgLuma - bgLuma;
    const Vector shown = n * fgLuma + (1 - n) * bgLuma;
    // SSIM's brightness term times its structure term, over the cell.
    const Vector ssim = (2 * shown * a.lumaMean + SsimC1) * (2 * rise * lean + SsimC2) /
                        ((shown * shown + a.lumaMean * a.lumaMean + SsimC1) *
                         (n * (1 - n) * rise * rise + a.lumaSpread + SsimC2));
    Mask set;
    std::memcpy(&set, &v[EdgeSet], sizeof set);
    Vector edge{};
    for (std::size_t e = 0; e < std::size_t(a.edgePixels); ++e) {
      const Vector d = (((set >> int(e)) & 1) != 0 ? fgLuma : bgLuma) - a.aim[e];
      edge += d * d;
    }
    const Vector cost = v[Paid] + a.pull * miss + a.structure * (1 - ssim) + a.edgeWeight * edge;
    for (std::size_t q = 0; q < 4 * Per; ++q)
      if (cost[q] < bestCost) {
        bestCost = cost[q];
        const KeptGlyph& g = *kept[q / 4];
        choice = Choice{int(g.glyph), g.fg[q % 4 / 2], g.bg[q % 2]};
      }
  }
  return choice;
}

struct OneGlyph {
  using Vector = V4;
  using Mask = I4;
  static constexpr int Per = 1;
  static void Join(const std::array<PairLanes, 1>& lanes, PairLanes& v) { v = lanes[0]; }
};

Choice SecondLookBaseline(const Tables& t, const Palette& light, const LookAgain& a, const StudyHead& head,
                          const KeptGlyph* glyphs) {
  return SecondLook<OneGlyph>(t, light, a, head, glyphs);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The first glyph in the low lanes.
struct TwoGlyphs {
  using Vector = V8;
  using Mask = I8;
  static constexpr int Per = 2;
  [[gnu::target("avx2")]] static void Join(const std::array<PairLanes, 2>& lanes,
                                           std::array<V8, EdgeSet + 1>& v) {
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = JoinPair(lanes[0][k], lanes[1][k]);
  }
};

// Two glyphs a step on processors that have the wide unit.
[[gnu::target("avx2")]] Choice SecondLookWide(const Tables& t, const Palette& light, const LookAgain& a,
                                              const StudyHead& head, const KeptGlyph* glyphs) {
  return SecondLook<TwoGlyphs>(t, light, a, head, glyphs);
}
#endif

Choice SecondLookFor(const Tables& t, const Palette& light, const LookAgain& a, const StudyHead& head,
                     const KeptGlyph* glyphs) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (WideUnit()) return SecondLookWide(t, light, a, head, glyphs);
#endif
  return SecondLookBaseline(t, light, a, head, glyphs);
}

}  // namespace

// Per cell, its pixels when it was last studied and what the study found.
struct FineMemory::Cells {
  struct Entry {
    bool known = false;
    StudyHead head;
    ScreenImage::CellBytes pixels;
  };
  // Holds a row's entries while they are read or written (another frame's
  // conversion may reach them): for a row's look-ups at once, or its
  // keeping, and seldom wanted twice at once. One exchange a row, not one
  // a cell: each fences every store before it.
  class Hold {
   public:
    explicit Hold(std::atomic_flag& busy) : busy_(busy) {
      while (busy_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~Hold() { busy_.clear(std::memory_order_release); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    std::atomic_flag& busy_;
  };
  FineSpace space;
  float lightness;
  int keep;  // glyphs kept per cell
  std::array<std::atomic_flag, ScreenRows> busy;
  std::vector<Entry> entries = std::vector<Entry>(ScreenRows * ScreenColumns);
  std::vector<KeptGlyph> glyphs;

  explicit Cells(const FineTuning& tuning)
      : space(tuning.space),
        lightness(tuning.lightness),
        keep(std::clamp(tuning.candidates, 1, Kept)),
        glyphs(std::size_t{ScreenRows * ScreenColumns} * std::size_t(keep)) {}
  bool Suits(const FineTuning& tuning) const {
    return space == tuning.space && lightness == tuning.lightness &&
           keep == std::clamp(tuning.candidates, 1, Kept);
  }
  static std::size_t At(int row, int column) {
    return std::size_t(row) * ScreenColumns + std::size_t(column);
  }
  // The studies as they were of the row's cells in `area` whose pixels are
  // as they were, into `studies` (by column); the other cells' columns into
  // `fresh`, and how many.
  int Recall(const ScreenImage& image, int row, const CellArea& area, Study* studies,
             std::array<int, ScreenColumns>& fresh) {
    const Hold hold(busy[std::size_t(row)]);
    int count = 0;
    for (int column = 0; column < ScreenColumns; ++column) {
      if (!area.Contains(row, column)) continue;
      const std::size_t at = At(row, column);
      const Entry& entry = entries[at];
      if (!entry.known || !image.CellIs(row, column, entry.pixels)) {
        fresh[std::size_t(count++)] = column;
        continue;
      }
      Study& into = studies[column];
      into.head = entry.head;
      std::copy_n(glyphs.begin() + std::ptrdiff_t(at * std::size_t(keep)), into.head.kept,
                  into.glyphs.begin());
    }
    return count;
  }
  void Keep(const ScreenImage& image, int row, std::span<const int> columns, const Study* studies) {
    const Hold hold(busy[std::size_t(row)]);
    for (const int column : columns) {
      const std::size_t at = At(row, column);
      const Study& study = studies[column];
      Entry& entry = entries[at];
      image.CopyCell(row, column, entry.pixels);
      entry.head = study.head;
      std::copy_n(study.glyphs.begin(), study.head.kept,
                  glyphs.begin() + std::ptrdiff_t(at * std::size_t(keep)));
      entry.known = true;
    }
  }
};

FineMemory::FineMemory() = default;
FineMemory::~FineMemory() = default;

FineMemory::Cells* FineMemory::For(const FineTuning& tuning) {
  const std::lock_guard lock(mutex_);
  if (!cells_) cells_ = std::make_unique<Cells>(tuning);
  return cells_->Suits(tuning) ? cells_.get() : nullptr;
}

void FineRowsReady::Publish(int rows) {
  {
    const std::lock_guard lock(mutex_);
    rows_ = std::max(rows_, rows);
  }
  changed_.notify_all();
}

void FineRowsReady::WaitFor(int rows) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return rows_ >= rows; });
}

ScreenFrame ConvertFine(const ScreenImage& image, const FineTuning& tuning, const CellArea& area,
                        unsigned threads, FineMemory* memory, const FineRowsReady* ready) {
  const Tables& t = GetTables();
  const Palette palette = PaletteIn(t, tuning.space, tuning.lightness);
  const Palette light = PaletteIn(t, FineSpace::Linear);
  FineMemory::Cells* const remembered = memory != nullptr ? memory->For(tuning) : nullptr;
  // A row's cells that the memory does not have are studied together. The
  // walk reads no pixels below the row it is on, and studies each row (or
  // waits for it to be studied) before it walks it.
  const auto studyRow = [&](int row, Study* studies) {
    if (ready != nullptr) ready->WaitFor(8 * row + 8);
    std::array<int, ScreenColumns> fresh;
    int count = 0;
    if (remembered != nullptr) {
      count = remembered->Recall(image, row, area, studies, fresh);
    } else {
      for (int column = 0; column < ScreenColumns; ++column)
        if (area.Contains(row, column)) fresh[std::size_t(count++)] = column;
    }
    const std::span<const int> columns(fresh.data(), std::size_t(count));
    StudyRow(t, palette, tuning, image, row, columns, studies);
    if (remembered != nullptr) remembered->Keep(image, row, columns, studies);
  };
  // The search over every glyph and colour needs the cell's own pixels
  // alone, not what is carried into it: with threads to spare, the others
  // search rows ahead of the walk, into a ring of a few rows that the walk
  // takes them from, and the walk only looks again at the near-best. The
  // search is two thirds of the work: three searching keep ahead of the
  // walk, more would only wait on it, and one alone would fall behind it.
  threads = std::min(threads, 4u);
  const int ring = std::min(ScreenRows, 4 * static_cast<int>(threads));
  std::vector<Study> ahead;
  std::mutex mutex;
  std::condition_variable changed;
  std::array<bool, ScreenRows> searched{};
  int nextRow = 0, walked = 0;
  std::vector<std::thread> helpers;
  const auto help = [&] {
    for (;;) {
      int row;
      {
        std::unique_lock lock(mutex);
        if ((row = nextRow++) >= ScreenRows) return;
        changed.wait(lock, [&] { return walked > row - ring; });  // its slot is free
      }
      studyRow(row, &ahead[std::size_t((row % ring) * ScreenColumns)]);
      {
        std::lock_guard lock(mutex);
        searched[std::size_t(row)] = true;
      }
      changed.notify_all();
    }
  };
  if (threads > 2) {
    ahead.resize(std::size_t(ring) * ScreenColumns);
    for (unsigned i = 1; i < threads; ++i) {
      try {
        helpers.emplace_back(help);
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  // Joined however the walk ends.
  struct Joined {
    std::vector<std::thread>& helpers;
    ~Joined() {
      for (std::thread& helper : helpers) helper.join();
    }
  } joined{helpers};
  ScreenFrame frame = BlankFrame();
  // The light (linear) carried into each cell, with a border column on each
  // side and a row below so that passing it on needs no tests.
  constexpr int Stride = ScreenColumns + 2;
  std::vector<Colour> carried(std::size_t(Stride) * (ScreenRows + 1), Colour{0, 0, 0});
  const float limit = tuning.carry_limit;
  const float pull = tuning.pull * 64;
  // The luma of the pixels drawn next to the cells still to come: each
  // column's last drawn row, and the edge column of the cell just behind.
  std::array<std::array<float, 8>, ScreenColumns> drawnAbove{};
  std::array<float, 8> drawnBehind{};
  const auto noteDrawn = [&](int column, const std::uint8_t* rows, int fg, int bg, bool backwards) {
    const float lf = t.luma[std::size_t(fg)], lb = t.luma[std::size_t(bg)];
    for (std::size_t x = 0; x < 8; ++x)
      drawnAbove[std::size_t(column)][x] = (rows[7] & (0x80 >> x)) != 0 ? lf : lb;
    const unsigned edge = backwards ? 0x80u : 0x01u;
    for (std::size_t y = 0; y < 8; ++y) drawnBehind[y] = (rows[y] & edge) != 0 ? lf : lb;
  };
  // Alone, the walk studies each row before it walks it.
  if (helpers.empty()) ahead.resize(ScreenColumns);
  for (int row = 0; row < ScreenRows; ++row) {
    if (!helpers.empty()) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return searched[std::size_t(row)]; });
    } else {
      studyRow(row, ahead.data());
    }
    const bool backwards = tuning.serpentine && (row & 1) != 0;
    const int step = backwards ? -1 : 1;
    for (int i = 0; i < ScreenColumns; ++i) {
      const int column = backwards ? ScreenColumns - 1 - i : i;
      if (!area.Contains(row, column)) {
        const ScreenCell blank = CellAt(frame, row, column);
        noteDrawn(column, RomFont8x8.data() + 8 * std::size_t{blank.character},
                  ForegroundIndex(blank.attribute), BackgroundIndex(blank.attribute), backwards);
        continue;
      }
      const Study& found = ahead[std::size_t((helpers.empty() ? 0 : row % ring) * ScreenColumns + column)];
      const std::size_t here = std::size_t(row * Stride + column + 1);
      // The mean light the cell should show: its own and what was carried in.
      Colour target;
      for (std::size_t k = 0; k < 3; ++k)
        target[k] = found.head.light[k] + std::clamp(carried[here][k], -limit, limit);
      const float lumaMean = found.head.lumaMean, lumaSpread = found.head.lumaSpread;
      // Across the edges to the cells already drawn (above, and behind in
      // the row): the luma each edge pixel of this cell should have so that
      // the step from its drawn neighbour is the picture's own step there.
      std::array<float, 16> aim{};
      int edgePixels = 0;
      const auto lumaAt = [&image, &t](int x, int y) { return t.Luma(image.Pixel(x, y)); };
      if (tuning.edges > 0) {
        const int behind = column - step;
        if (i > 0)
          for (int y = 0; y < 8; ++y) {
            const int inside = 8 * column + (backwards ? 7 : 0), outside = 8 * behind + (backwards ? 0 : 7);
            aim[std::size_t(edgePixels++)] =
                drawnBehind[std::size_t(y)] + lumaAt(inside, 8 * row + y) - lumaAt(outside, 8 * row + y);
          }
        if (row > 0)
          for (int x = 0; x < 8; ++x)
            aim[std::size_t(edgePixels++)] = drawnAbove[std::size_t(column)][std::size_t(x)] +
                                             lumaAt(8 * column + x, 8 * row) -
                                             lumaAt(8 * column + x, 8 * row - 1);
      }
      // The second look: the near-best glyphs with their best two
      // foregrounds and backgrounds, each pair paying for how far its mean
      // light is from the target, for how unlike the cell's its luma
      // structure is, and for its steps across the edges.
      Choice choice = found.head.best;
      if (pull > 0 || tuning.structure > 0) {
        // The glyph's edge pixels in the order of `aim`: the column, then the row.
        const EdgeBits edges{i > 0, row > 0, backwards};
        const LookAgain again{target, lumaMean,         lumaSpread,
                              aim,    edgePixels,       edges,
                              pull,   tuning.structure, tuning.edges / (255.0f * 255.0f)};
        choice = SecondLookFor(t, light, again, found.head, found.glyphs.data());
      }
      noteDrawn(column, t.rows[std::size_t(choice.glyph)].data(), choice.fg, choice.bg, backwards);
      PutCell(frame, row, column, CellOf(t, choice));
      const float n = t.setCount[std::size_t(choice.glyph)] / 64;
      const Colour& f = light.colour[std::size_t(choice.fg)];
      const Colour& b = light.colour[std::size_t(choice.bg)];
      for (std::size_t k = 0; k < 3; ++k) {
        const float left = tuning.diffusion * (target[k] - n * f[k] - (1 - n) * b[k]);
        // Floyd and Steinberg's shares, mirrored on the rows walked backwards.
        carried[std::size_t(std::ptrdiff_t(here) + step)][k] += left * 7 / 16;
        carried[here + Stride - std::size_t(step)][k] += left * 3 / 16;
        carried[here + Stride][k] += left * 5 / 16;
        carried[here + Stride + std::size_t(step)][k] += left * 1 / 16;
      }
    }
    if (!helpers.empty()) {
      {
        std::lock_guard lock(mutex);
        walked = row + 1;
      }
      changed.notify_all();
    }
  }
  return frame;
}

float FineCellCost(const ScreenImage& image, int row, int column, ScreenCell cell, FineSpace space) {
  const Tables& t = GetTables();
  return Cost(CellIn(t, space, image, row, column), PaletteIn(t, space, FineTuning{}.lightness), cell);
}

ScreenFrame FineFilm::Next(const ScreenImage& image, const ScreenFrame& fresh, int top, int bottom) {
  if (!previous_) {
    previous_ = fresh;
    return fresh;
  }
  const Tables& t = GetTables();
  const FineSpace space = FineTuning{}.space;
  const Palette palette = PaletteIn(t, space, FineTuning{}.lightness);
  ScreenFrame shown = fresh;
  const int from = std::max(top, 0), to = std::max(from, std::min(bottom, ScreenRows));
  // Only the rows looked at are kept (a band's film has a few).
  if (measuredTop_ != from || measured_.size() != std::size_t(to - from) * ScreenColumns) {
    measured_.assign(std::size_t(to - from) * ScreenColumns, Measured{});
    measuredTop_ = from;
  }
  const auto measured = [&](int row, int column) -> Measured& {
    return measured_[std::size_t(row - from) * ScreenColumns + std::size_t(column)];
  };
  // Whether the cell keeps what it showed, by the two costs.
  const auto decide = [&](int row, int column, Measured& m) {
    if (m.cost[0] <= m.cost[1] * (1 + margin_.relative) + margin_.absolute)
      PutCell(shown, row, column, m.cell[0]);
  };
  // The cells whose costs must be measured are measured two at a time.
  wanted_.clear();
  for (int row = from; row < to; ++row)
    for (int column = 0; column < ScreenColumns; ++column) {
      const ScreenCell before = CellAt(*previous_, row, column);
      const ScreenCell now = CellAt(fresh, row, column);
      if (before == now) continue;
      Measured& m = measured(row, column);
      if (m.count == 0 || !image.CellIs(row, column, m.pixels)) {
        image.CopyCell(row, column, m.pixels);
        m.count = 0;
      }
      const auto known = [&](ScreenCell c) -> std::optional<float> {
        for (int k = 0; k < m.count; ++k)
          if (m.cell[std::size_t(k)] == c) return m.cost[std::size_t(k)];
        return std::nullopt;
      };
      const std::optional<float> was = known(before), is = known(now);
      m.cell = {before, now};
      m.count = 2;
      if (was && is) {
        m.cost = {*was, *is};
        decide(row, column, m);
      } else {
        wanted_.push_back(Wanted{row, column, was, is});
      }
    }
  for (std::size_t i = 0; i < wanted_.size(); i += 2) {
    // The last of an odd count is measured beside itself.
    const bool pair = i + 1 < wanted_.size();
    const Wanted& a = wanted_[i];
    const Wanted& b = wanted_[pair ? i + 1 : i];
    Measured& ma = measured(a.row, a.column);
    Measured& mb = measured(b.row, b.column);
    const CellPixels first = CellIn(t, space, image, a.row, a.column);
    const V4 costs = Costs(first, pair ? CellIn(t, space, image, b.row, b.column) : first, palette,
                           {ma.cell[0], ma.cell[1], mb.cell[0], mb.cell[1]});
    ma.cost = {a.was.value_or(costs[0]), a.is.value_or(costs[1])};
    decide(a.row, a.column, ma);
    if (pair) {
      mb.cost = {b.was.value_or(costs[2]), b.is.value_or(costs[3])};
      decide(b.row, b.column, mb);
    }
  }
  previous_ = shown;
  return shown;
}
