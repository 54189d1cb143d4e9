// SPDX-License-Identifier: GPL-2.0-or-later
// Per cell, the sums of each distinct glyph's set pixels (sixteen half rows
// a glyph), made from the sums of every mask of each half row. The adding
// is written out for the built-in font when the program is built
// (make_fine_sums): a part sum that glyphs share is added once, and every
// sum is added in the same order as the plain way, part by part, so the
// floats are the same.
#pragma once

#include <array>
#include <cstddef>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

// A pixel: its three channels in the look's space and its luma.
using FinePixel = float __attribute__((vector_size(16)));

// For half row h (2 * row, plus 1 for the right half), the sum of the
// pixels that each mask sets: bit 3 is the half's leftmost pixel. Mask 0 is
// zero, and no pixel is -0, so adding a zero changes nothing.
using FineHalfSums = std::array<std::array<FinePixel, 16>, 16>;

// A glyph's sum is ((p0 + p1) + (p2 + p3)), where part pj adds the half
// rows j, j + 4, j + 8, j + 12 in turn.
//
// The sums by channel, four glyphs (in the order of DistinctGlyphsOf) to a
// vector; the slots past the last glyph repeat the first.
struct FineSetSums {
  std::array<FinePixel, 64> x, y, z, luma;
  // Glyphs 4 * group .. 4 * group + 3.
  void Put(std::size_t group, FinePixel a, FinePixel b, FinePixel c, FinePixel d) {
#if defined(__SSE__)
    __m128 ra = a, rb = b, rc = c, rd = d;
    _MM_TRANSPOSE4_PS(ra, rb, rc, rd);
    x[group] = ra;
    y[group] = rb;
    z[group] = rc;
    luma[group] = rd;
#else
    const FinePixel* in[4] = {&a, &b, &c, &d};
    for (std::size_t q = 0; q < 4; ++q) {
      x[group][q] = (*in[q])[0];
      y[group][q] = (*in[q])[1];
      z[group][q] = (*in[q])[2];
      luma[group][q] = (*in[q])[3];
    }
#endif
  }
};

void SumGlyphs(const FineHalfSums& half, FineSetSums& out);

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

// Two cells at once on processors with the wide vector unit: the first
// cell's pixel in the low half of each vector, the second's in the high
// half, each half added as the one cell alone would be.
using FinePixelPair = float __attribute__((vector_size(32)));
using FineHalfSumsPair = std::array<std::array<FinePixelPair, 16>, 16>;

[[gnu::target("avx2")]] void SumGlyphsPair(const FineHalfSumsPair& half, FineSetSums& low, FineSetSums& high);

// The two halves of a pair, and back.
[[gnu::target("avx2")]] inline FinePixelPair JoinPair(const FinePixel& low, const FinePixel& high) {
  const __m256 both = _mm256_set_m128(__m128(high), __m128(low));
  FinePixelPair v;
  __builtin_memcpy(&v, &both, sizeof v);
  return v;
}

[[gnu::target("avx2")]] inline void SplitPair(const FinePixelPair& v, FinePixel& low, FinePixel& high) {
  const __m128 l = _mm256_castps256_ps128(__m256(v)), h = _mm256_extractf128_ps(__m256(v), 1);
  __builtin_memcpy(&low, &l, sizeof low);
  __builtin_memcpy(&high, &h, sizeof high);
}

// Glyphs 4 * group .. 4 * group + 3 of both cells.
[[gnu::target("avx2")]] inline void PutPair(FineSetSums& low, FineSetSums& high, std::size_t group,
                                            const FinePixelPair& a, const FinePixelPair& b,
                                            const FinePixelPair& c, const FinePixelPair& d) {
  std::array<FinePixel, 4> l, h;
  SplitPair(a, l[0], h[0]);
  SplitPair(b, l[1], h[1]);
  SplitPair(c, l[2], h[2]);
  SplitPair(d, l[3], h[3]);
  low.Put(group, l[0], l[1], l[2], l[3]);
  high.Put(group, h[0], h[1], h[2], h[3]);
}
#endif
