// SPDX-License-Identifier: GPL-2.0-or-later
#include "srgb_codes.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "cpu_features.h"

#include <cmath>
#include <limits>

namespace {

double DecodeSrgb(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

std::int32_t BitsOf(float f) {
  std::int32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

}  // namespace

const SrgbCodes& SrgbCodes::Get() {
  static const SrgbCodes codes;
  return codes;
}

SrgbCodes::SrgbCodes() {
  for (int v = 0; v < 256; ++v)
    linear_[static_cast<std::size_t>(v)] = static_cast<float>(DecodeSrgb(v / 255.0));
  for (int v = 0; v < 255; ++v)
    midpoint_[static_cast<std::size_t>(v)] = static_cast<float>(DecodeSrgb((v + 0.5) / 255.0));
  // 16 leaves 7 bits of the mantissa, buckets about a half of the closest
  // midpoints' distance (just below 1) wide; narrower ones are only for a
  // mathematics library whose powers come out otherwise.
  for (int shift = 16; shift > 0 && !Build(shift); --shift) {
  }
#if defined(__x86_64__) && defined(__GNUC__)
  wide_ = ProcessorRunsAvx2();
#endif
}

// The buckets `shift` bits wide, and whether none of them holds two
// midpoints (then every count is exact).
bool SrgbCodes::Build(int shift) {
  shift_ = shift;
  low_ = (std::uint32_t{1} << shift) - 1;
  // One bucket wholly below the first midpoint stands for all below it; the
  // one that begins at 1 for all from there on.
  first_ = (BitsOf(midpoint_[0]) >> shift) - 1;
  last_ = BitsOf(1.0f) >> shift;
  const std::size_t buckets = static_cast<std::size_t>(last_ - first_) + 1;
  entry_.assign(buckets, 0);
  const std::int64_t width = std::int64_t{1} << shift;
  std::size_t code = 0;
  bool exact = true;
  for (std::size_t b = 0; b < buckets; ++b) {
    const std::int32_t start = (first_ + static_cast<std::int32_t>(b)) << shift;
    const std::size_t before = code;
    while (code < midpoint_.size() && BitsOf(midpoint_[code]) <= start) ++code;
    // Counted from the bucket before's start: one midpoint at most between.
    if (b > 0 && code - before > 1) exact = false;
    const std::int64_t distance =
        code < midpoint_.size() ? std::min<std::int64_t>(BitsOf(midpoint_[code]) - start, width) : width;
    entry_[b] =
        static_cast<std::uint32_t>((static_cast<std::int64_t>(code) << (shift + 1)) + 2 * width - distance);
  }
  return exact && entry_[0] >> (shift + 1) == 0 && entry_[buckets - 1] >> (shift + 1) == 255;
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// The codes of eight values: their buckets' entries gathered at once.
struct WideCodes {
  __m128i bucketShift, codeShift;
  __m256i first, last, low;
  const int* entry;
  [[gnu::target("avx2")]] __m256i operator()(const float* at) const {
    const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i bucket = _mm256_sub_epi32(
        _mm256_min_epi32(_mm256_max_epi32(_mm256_sra_epi32(bits, bucketShift), first), last), first);
    const __m256i e = _mm256_i32gather_epi32(entry, bucket, 4);
    return _mm256_srl_epi32(_mm256_add_epi32(e, _mm256_and_si256(bits, low)), codeShift);
  }
};

// Thirty-two values a step, the codes packed to bytes; how many were done.
[[gnu::target("avx2")]] std::size_t EncodeWide(const float* in, std::uint8_t* out, std::size_t n,
                                               const std::uint32_t* entry, int shift, std::int32_t first,
                                               std::int32_t last, std::uint32_t low) {
  const WideCodes codes{_mm_cvtsi32_si128(shift),
                        _mm_cvtsi32_si128(shift + 1),
                        _mm256_set1_epi32(first),
                        _mm256_set1_epi32(last),
                        _mm256_set1_epi32(static_cast<std::int32_t>(low)),
                        reinterpret_cast<const int*>(entry)};
  // The packs work within each half: codes 0-3 of each vector, then 4-7.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i a = _mm256_packus_epi32(codes(in + i), codes(in + i + 8));
    const __m256i b = _mm256_packus_epi32(codes(in + i + 16), codes(in + i + 24));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
  }
  return i;
}

}  // namespace
#endif

void SrgbCodes::Encode(const float* in, std::uint8_t* out, std::size_t n) const {
  std::size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (wide_) i = EncodeWide(in, out, n, entry_.data(), shift_, first_, last_, low_);
#endif
  for (; i < n; ++i) out[i] = (*this)(in[i]);
}
