// SPDX-License-Identifier: GPL-2.0-or-later
#include "matcher.h"

#include "cpu_features.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include <cmath>

// The wide kernel is built for AVX2 beside the baseline one and chosen when
// the processor runs it; the shipped program needs no more than baseline x86-64.
#if defined(__x86_64__) && defined(__GNUC__)
#define TEXTPIC_WIDE_KERNEL 1
#endif

namespace {

std::int16_t Wrap16(int value) { return static_cast<std::int16_t>(value); }

// The edge counters, counting windows whose straight score is above 0, whose diagonal
// score is above 0, whose straight score is below 0, whose diagonal score is below 0.
enum EdgeCounter { StraightAbove, DiagonalAbove, StraightBelow, DiagonalBelow };

#if defined(__SSE2__)

__m128i AbsoluteDifference(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// The four counts, each in both halves of its register, as the shares of
// their sum plus 1, in double and rounded to float, into b[0..3].
[[gnu::always_inline]] inline void SharesOfCounts(const __m128i (&sums)[4], double (&b)[5]) {
  const __m128i count =
      _mm_unpacklo_epi64(_mm_unpacklo_epi32(sums[0], sums[1]), _mm_unpacklo_epi32(sums[2], sums[3]));
  __m128i sum = _mm_add_epi32(count, _mm_shuffle_epi32(count, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m128d n = _mm_add_pd(_mm_cvtepi32_pd(sum), _mm_set1_pd(1.0));
  const __m128d low = _mm_div_pd(_mm_cvtepi32_pd(count), n);
  const __m128d high = _mm_div_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(count, _MM_SHUFFLE(1, 0, 3, 2))), n);
  _mm_storeu_pd(b, _mm_cvtps_pd(_mm_cvtpd_ps(low)));
  _mm_storeu_pd(b + 2, _mm_cvtps_pd(_mm_cvtpd_ps(high)));
}

// The 16 pixels of a channel are the 16 byte lanes, lane 4y + x; a window is
// named by the lane of its top-left pixel, so a neighbour is a byte shift away.
void TotalsAndEdgeShares(const CellBlock& cellBlock, int (&total)[3], double (&b)[5]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i signBias = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i counted[4] = {zero, zero, zero, zero};
  for (int c = 0; c < 3; ++c) {
    __m128i v;
    std::memcpy(&v, cellBlock.value[c], sizeof v);
    const __m128i sums = _mm_sad_epu8(v, zero);
    total[c] = _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);

    const __m128i below = _mm_srli_si128(v, 4), right = _mm_srli_si128(v, 1);
    const __m128i vertical = AbsoluteDifference(v, below);    // |tl - bl|; |tr - br| one lane on
    const __m128i horizontal = AbsoluteDifference(v, right);  // |tl - tr|; |bl - br| four lanes on
    const __m128i verticalNext = _mm_srli_si128(vertical, 1);
    const __m128i horizontalNext = _mm_srli_si128(horizontal, 4);
    // The straight score's two sides reach 510: compared in 16 bits.
    const __m128i downLow =
        _mm_add_epi16(_mm_unpacklo_epi8(vertical, zero), _mm_unpacklo_epi8(verticalNext, zero));
    const __m128i downHigh =
        _mm_add_epi16(_mm_unpackhi_epi8(vertical, zero), _mm_unpackhi_epi8(verticalNext, zero));
    const __m128i acrossLow =
        _mm_add_epi16(_mm_unpacklo_epi8(horizontal, zero), _mm_unpacklo_epi8(horizontalNext, zero));
    const __m128i acrossHigh =
        _mm_add_epi16(_mm_unpackhi_epi8(horizontal, zero), _mm_unpackhi_epi8(horizontalNext, zero));
    const __m128i straightAbove =
        _mm_packs_epi16(_mm_cmpgt_epi16(downLow, acrossLow), _mm_cmpgt_epi16(downHigh, acrossHigh));
    const __m128i straightBelow =
        _mm_packs_epi16(_mm_cmpgt_epi16(acrossLow, downLow), _mm_cmpgt_epi16(acrossHigh, downHigh));
    // Diagonal: |tl - br| against |bl - tr|, unsigned bytes compared as signed.
    const __m128i falling = _mm_xor_si128(AbsoluteDifference(v, _mm_srli_si128(v, 5)), signBias);
    const __m128i rising = _mm_xor_si128(AbsoluteDifference(below, right), signBias);
    // A true lane is -1: subtracting it counts one.
    counted[StraightAbove] = _mm_sub_epi8(counted[StraightAbove], straightAbove);
    counted[StraightBelow] = _mm_sub_epi8(counted[StraightBelow], straightBelow);
    counted[DiagonalAbove] = _mm_sub_epi8(counted[DiagonalAbove], _mm_cmpgt_epi8(falling, rising));
    counted[DiagonalBelow] = _mm_sub_epi8(counted[DiagonalBelow], _mm_cmpgt_epi8(rising, falling));
  }
  // Only the lanes of the nine windows: rows 0..2, columns 0..2.
  const __m128i windows = _mm_setr_epi8(-1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, 0, 0, 0, 0);
  // The four counts as the lanes of one register, never through memory
  // (a wide load of narrow stores would stall), then the shares in double.
  __m128i sums[4];
  for (int k = 0; k < 4; ++k) {
    sums[k] = _mm_sad_epu8(_mm_and_si128(counted[k], windows), zero);
    sums[k] = _mm_add_epi32(sums[k], _mm_shuffle_epi32(sums[k], _MM_SHUFFLE(1, 0, 3, 2)));
  }
  SharesOfCounts(sums, b);
}

#endif

// The same by plain steps, window by window.
void TotalsAndEdgeSharesPlain(const CellBlock& cellBlock, int (&total)[3], double (&b)[5]) {
  int count[4] = {0, 0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    const auto& v = cellBlock.value[c];
    int sum = 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) sum += v[y][x];
    total[c] = sum;
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 3; ++x) {
        const int tl = v[y][x], tr = v[y][x + 1], bl = v[y + 1][x], br = v[y + 1][x + 1];
        const int straight = std::abs(tl - bl) + std::abs(tr - br) - std::abs(tl - tr) - std::abs(bl - br);
        const int diagonal = std::abs(tl - br) - std::abs(bl - tr);
        count[StraightAbove] += straight > 0;
        count[StraightBelow] += straight < 0;
        count[DiagonalAbove] += diagonal > 0;
        count[DiagonalBelow] += diagonal < 0;
      }
    }
  }
  const int n = count[0] + count[1] + count[2] + count[3] + 1;
  for (int k = 0; k < 4; ++k)
    b[k] = static_cast<float>(static_cast<double>(count[k]) / static_cast<double>(n));
}

#if !defined(__SSE2__)
void TotalsAndEdgeShares(const CellBlock& cellBlock, int (&total)[3], double (&b)[5]) {
  TotalsAndEdgeSharesPlain(cellBlock, total, b);
}
#endif

// The ranking runs on the candidates no farther than a bound that is at
// least the sixth smallest distance: the others never reach the front, and
// being larger than all the rest they never change the order among them, so
// the passes run on those within the bound alone, kept in code order as the
// list starts. The bound: the sixth smallest of the minima of 16 disjoint
// groups (candidate i in group i mod 16), since any six of them are six distances.
constexpr int Groups = 16;

float SixthSmallest(const float (&least)[Groups]) {
  const float inf = std::numeric_limits<float>::infinity();
  float s0 = inf, s1 = inf, s2 = inf, s3 = inf, s4 = inf, s5 = inf;
  const auto lesser = [](float a, float b) { return b < a ? b : a; };
  const auto greater = [](float a, float b) { return a < b ? b : a; };
  for (const float x : least) {
    s5 = lesser(s5, greater(s4, x));
    s4 = lesser(s4, greater(s3, x));
    s3 = lesser(s3, greater(s2, x));
    s2 = lesser(s2, greater(s1, x));
    s1 = lesser(s1, greater(s0, x));
    s0 = lesser(s0, x);
  }
  return s5;
}

// The exchanges without branches (which way one goes is not predictable):
// held > other by distance alone, whatever the codes.
[[gnu::always_inline]] inline void ExchangePasses(std::uint64_t* entry, int m,
                                                  std::uint8_t (&nearest)[NearestCount]) {
  constexpr std::uint64_t CodeBits = 0xFFFFFFFFu;
  for (int p = 0; p < NearestCount; ++p) {
    std::uint64_t held = entry[p];
    for (int q = p + 1; q < m; ++q) {
      const std::uint64_t other = entry[q];
      const std::uint64_t exchange = (held ^ other) & (0 - std::uint64_t{held > (other | CodeBits)});
      entry[q] = other ^ exchange;
      held ^= exchange;
    }
    nearest[p] = static_cast<std::uint8_t>(held);
  }
}

constexpr int ShortList = 8;

// Ascending, by the whole entry; a compare-exchange without branches.
[[gnu::always_inline]] inline void CompareExchange(std::uint64_t& a, std::uint64_t& b) {
  const std::uint64_t exchange = (a ^ b) & (0 - std::uint64_t{b < a});
  a ^= exchange;
  b ^= exchange;
}

[[gnu::always_inline]] inline void SortSix(std::uint64_t (&v)[ShortList]) {
  static constexpr std::uint8_t Network[12][2] = {{1, 2}, {0, 2}, {0, 1}, {4, 5}, {3, 5}, {3, 4},
                                                  {0, 3}, {1, 4}, {2, 5}, {2, 4}, {1, 3}, {2, 3}};
#pragma GCC unroll 12
  for (const auto& pair : Network) CompareExchange(v[pair[0]], v[pair[1]]);
}

[[gnu::always_inline]] inline void SortEight(std::uint64_t (&v)[ShortList]) {
  static constexpr std::uint8_t Network[19][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6},
                                                  {3, 7}, {0, 1}, {2, 3}, {4, 5}, {6, 7}, {2, 4}, {3, 5},
                                                  {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}};
#pragma GCC unroll 19
  for (const auto& pair : Network) CompareExchange(v[pair[0]], v[pair[1]]);
}

// Which candidates are within the bound, as bits in code order.
using WithinBits = std::uint32_t[CandidateCount / 32];

void WithinPlain(const float (&distance)[CandidateCount], float bound, WithinBits& within) {
  for (auto& w : within) w = 0;
  for (int i = 0; i < CandidateCount; ++i)
    within[i / 32] |= static_cast<std::uint32_t>(distance[i] <= bound) << (i % 32);
}

void Within(const float (&distance)[CandidateCount], float bound, WithinBits& within) {
#if defined(__SSE2__)
  const __m128 limit = _mm_set1_ps(bound);
  // Sixteen comparisons packed into the bytes of one mask.
  const auto sixteen = [&](int i) {
    const auto within4 = [&](int j) {
      return _mm_castps_si128(_mm_cmple_ps(_mm_loadu_ps(distance + i + j), limit));
    };
    const __m128i low = _mm_packs_epi32(within4(0), within4(4));
    const __m128i high = _mm_packs_epi32(within4(8), within4(12));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
  };
  for (int w = 0; w < CandidateCount / 32; ++w) within[w] = sixteen(32 * w) | sixteen(32 * w + 16) << 16;
#else
  WithinPlain(distance, bound, within);
#endif
}

// Each entry is a distance's bits above its code: a distance is never
// negative, so its bits order as it does.
[[gnu::always_inline]] inline std::uint64_t Entry(float distance, int i) {
  return std::uint64_t{std::bit_cast<std::uint32_t>(distance)} << 32 |
         static_cast<std::uint32_t>(FirstCandidate + i);
}

// The passes over the m entries of the candidates within a bound no
// smaller than the sixth smallest distance, in code order.
[[gnu::always_inline]] inline void RankEntries(std::uint64_t* entry, int m,
                                               std::uint8_t (&nearest)[NearestCount]) {
  if (m <= ShortList) {
    // Most lists are this short. When the seven smallest distances differ,
    // each pass finds a single smallest, so the passes leave the six
    // smallest in order: a sorting network in registers gives them. Entries
    // past the end are farther than any.
    std::uint64_t list[ShortList];
    for (int i = 0; i < ShortList; ++i) list[i] = i < m ? entry[i] : ~std::uint64_t{};
    // Exactly six, the commonest count, take a shorter network.
    if (m == NearestCount)
      SortSix(list);
    else
      SortEight(list);
    std::uint64_t tied = 0;
    for (int i = 0; i < NearestCount; ++i)
      tied |= static_cast<std::uint64_t>((list[i] ^ list[i + 1]) >> 32 == 0);
    if (tied == 0) {
      for (int i = 0; i < NearestCount; ++i) nearest[i] = static_cast<std::uint8_t>(list[i]);
      return;
    }
  }
  ExchangePasses(entry, m, nearest);
}

// The same, `exact(i)` giving the distance each is ranked by.
template <typename Exact>
[[gnu::always_inline]] inline void PassesWithin(const WithinBits& within, Exact exact,
                                                std::uint8_t (&nearest)[NearestCount]) {
  std::uint64_t entry[CandidateCount];
  int m = 0;
  for (int w = 0; w < CandidateCount / 32; ++w) {
    for (std::uint32_t bits = within[w]; bits != 0; bits &= bits - 1) {
      const int i = 32 * w + std::countr_zero(bits);
      entry[m++] = Entry(exact(i), i);
    }
  }
  RankEntries(entry, m, nearest);
}

// The distances of the cell vector b to every candidate: |b[k] - g[k]|
// summed for k = 0..4 in double, the running sum rounded to float after each
// addition. Each term and each sum of a float and a term is exact in double
// for the values that occur, so every kernel gives the same bits.

#if defined(__SSE2__)

// Of four lanes, the second and the third smallest.
void MiddleLanes(__m128 v, float& second, float& third) {
  __m128 swapped = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
  __m128 lo = _mm_min_ps(v, swapped), hi = _mm_max_ps(v, swapped);
  v = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));  // min01 min23 max01 max23
  swapped = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
  lo = _mm_min_ps(v, swapped);
  hi = _mm_max_ps(v, swapped);
  // The middle two: the larger of the two minima and the smaller of the two maxima.
  const float a = _mm_cvtss_f32(hi), b = _mm_cvtss_f32(_mm_shuffle_ps(lo, lo, _MM_SHUFFLE(2, 2, 2, 2)));
  second = std::min(a, b);
  third = std::max(a, b);
}

// A bound on the sixth smallest distance from the group minima: lane by
// lane over the four registers of minima, the second and third smallest;
// then the third smallest of the lanes' second ones (six minima are no
// larger) and the second smallest of their third ones (six again), the lesser.
float RankingBound(const float (&distance)[CandidateCount]) {
  __m128 l[Groups / 4];
  for (int r = 0; r < Groups / 4; ++r) l[r] = _mm_loadu_ps(distance + 4 * r);
#pragma GCC unroll 6
  for (int i = Groups; i < CandidateCount; i += Groups)
    for (int r = 0; r < Groups / 4; ++r) l[r] = _mm_min_ps(_mm_loadu_ps(distance + i + 4 * r), l[r]);
  const __m128 lower01 = _mm_min_ps(l[0], l[1]), upper01 = _mm_max_ps(l[0], l[1]);
  const __m128 lower23 = _mm_min_ps(l[2], l[3]), upper23 = _mm_max_ps(l[2], l[3]);
  const __m128 a = _mm_max_ps(lower01, lower23), b = _mm_min_ps(upper01, upper23);
  float secondOfSeconds, thirdOfSeconds, secondOfThirds, thirdOfThirds;
  MiddleLanes(_mm_min_ps(a, b), secondOfSeconds, thirdOfSeconds);
  MiddleLanes(_mm_max_ps(a, b), secondOfThirds, thirdOfThirds);
  return std::min(thirdOfSeconds, secondOfThirds);
}

#endif

// The sixth smallest of the group minima, by plain steps.
float RankingBoundPlain(const float (&distance)[CandidateCount]) {
  float least[Groups];
  for (int j = 0; j < Groups; ++j) least[j] = distance[j];
  for (int i = Groups; i < CandidateCount; i += Groups)
    for (int j = 0; j < Groups; ++j) least[j] = std::min(least[j], distance[i + j]);
  return SixthSmallest(least);
}

#if !defined(__SSE2__)
float RankingBound(const float (&distance)[CandidateCount]) { return RankingBoundPlain(distance); }
#endif

void RankDistances(const float (&distance)[CandidateCount], std::uint8_t (&nearest)[NearestCount]) {
  WithinBits within;
  Within(distance, RankingBound(distance), within);
  PassesWithin(
      within, [&distance](int i) { return distance[i]; }, nearest);
}

// The same by plain steps: the vector units' bound and comparisons give
// the same bits.
void RankDistancesPlain(const float (&distance)[CandidateCount], std::uint8_t (&nearest)[NearestCount]) {
  WithinBits within;
  WithinPlain(distance, RankingBoundPlain(distance), within);
  PassesWithin(
      within, [&distance](int i) { return distance[i]; }, nearest);
}

// The exact distance of one candidate, by the same steps as every kernel's.
[[gnu::always_inline]] inline float ExactDistance(const CandidateVectors& candidates, const double (&b)[5],
                                                  int candidate) {
  const auto& g = candidates.g;
  const auto i = static_cast<std::size_t>(candidate);
  float d = static_cast<float>(std::fabs(b[0] - g[0][i]));
  for (std::size_t k = 1; k < 5; ++k) d = static_cast<float>(d + std::fabs(b[k] - g[k][i]));
  return d;
}

// The narrow distances, every step in float, and the exact ones are within
// this of each other: every value stays below 32, where one rounding moves a
// float by at most 2^-20, and the two ways round 14 times between them.
constexpr float NarrowSlack = 0x1p-14f;

#if defined(__SSE2__)

// Two candidates at a time, each running sum a float held as a double.
void NearestBaseline(const CandidateVectors& candidates, const double (&b)[5],
                     std::uint8_t (&nearest)[NearestCount]) {
  const auto& g = candidates.g;
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
  __m128d cell[5];
  for (int k = 0; k < 5; ++k) cell[k] = _mm_set1_pd(b[k]);
  alignas(16) float distance[CandidateCount];
  const auto term = [&](std::size_t k, int i) {
    return _mm_and_pd(_mm_sub_pd(cell[k], _mm_loadu_pd(g[k].data() + i)), magnitude);
  };
  // Term by term over all candidates: the sums of one term are independent
  // of one another, so the conversions' latencies overlap.
  for (int i = 0; i < CandidateCount; i += 4)
    _mm_store_ps(distance + i, _mm_movelh_ps(_mm_cvtpd_ps(term(0, i)), _mm_cvtpd_ps(term(0, i + 2))));
  for (std::size_t k = 1; k < 5; ++k) {
    for (int i = 0; i < CandidateCount; i += 4) {
      const __m128 sums = _mm_load_ps(distance + i);
      const __m128d low = _mm_add_pd(_mm_cvtps_pd(sums), term(k, i));
      const __m128d high = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(sums, sums)), term(k, i + 2));
      _mm_store_ps(distance + i, _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)));
    }
  }
  RankDistances(distance, nearest);
}

#endif

// Each candidate's distance by the exact steps, and the plain ranking.
void NearestPlain(const CandidateVectors& candidates, const double (&b)[5],
                  std::uint8_t (&nearest)[NearestCount]) {
  float distance[CandidateCount];
  for (int i = 0; i < CandidateCount; ++i) distance[i] = ExactDistance(candidates, b, i);
  RankDistancesPlain(distance, nearest);
}

#if !defined(__SSE2__)
void NearestBaseline(const CandidateVectors& candidates, const double (&b)[5],
                     std::uint8_t (&nearest)[NearestCount]) {
  NearestPlain(candidates, b, nearest);
}
#endif

#if TEXTPIC_WIDE_KERNEL
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i WideAbsoluteDifference(__m256i a, __m256i b) {
  return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

// The baseline's counts two channels at a time, one in each half of the
// register (its byte shifts stay within a half), the third beside a blank
// one, which counts nothing.
[[gnu::target("avx2")]] inline void WideTotalsAndEdgeShares(const CellBlock& cellBlock, int (&total)[3],
                                                            double (&b)[5]) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i signBias = _mm256_set1_epi8(static_cast<char>(0x80));
  __m256i counted[4] = {zero, zero, zero, zero};
  __m128i third;
  std::memcpy(&third, cellBlock.value[2], sizeof third);
  __m256i pair[2];
  std::memcpy(&pair[0], cellBlock.value[0], sizeof pair[0]);
  pair[1] = _mm256_inserti128_si256(zero, third, 0);
  for (int h = 0; h < 2; ++h) {
    const __m256i v = pair[h];
    __m256i sums = _mm256_sad_epu8(v, zero);
    sums = _mm256_add_epi64(sums, _mm256_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
    total[2 * h] = _mm256_cvtsi256_si32(sums);
    if (h == 0) total[1] = _mm_cvtsi128_si32(_mm256_extracti128_si256(sums, 1));

    const __m256i below = _mm256_srli_si256(v, 4), right = _mm256_srli_si256(v, 1);
    const __m256i vertical = WideAbsoluteDifference(v, below);
    const __m256i horizontal = WideAbsoluteDifference(v, right);
    const __m256i verticalNext = _mm256_srli_si256(vertical, 1);
    const __m256i horizontalNext = _mm256_srli_si256(horizontal, 4);
    const __m256i downLow =
        _mm256_add_epi16(_mm256_unpacklo_epi8(vertical, zero), _mm256_unpacklo_epi8(verticalNext, zero));
    const __m256i downHigh =
        _mm256_add_epi16(_mm256_unpackhi_epi8(vertical, zero), _mm256_unpackhi_epi8(verticalNext, zero));
    const __m256i acrossLow =
        _mm256_add_epi16(_mm256_unpacklo_epi8(horizontal, zero), _mm256_unpacklo_epi8(horizontalNext, zero));
    const __m256i acrossHigh =
        _mm256_add_epi16(_mm256_unpackhi_epi8(horizontal, zero), _mm256_unpackhi_epi8(horizontalNext, zero));
    const __m256i straightAbove =
        _mm256_packs_epi16(_mm256_cmpgt_epi16(downLow, acrossLow), _mm256_cmpgt_epi16(downHigh, acrossHigh));
    const __m256i straightBelow =
        _mm256_packs_epi16(_mm256_cmpgt_epi16(acrossLow, downLow), _mm256_cmpgt_epi16(acrossHigh, downHigh));
    const __m256i falling = _mm256_xor_si256(WideAbsoluteDifference(v, _mm256_srli_si256(v, 5)), signBias);
    const __m256i rising = _mm256_xor_si256(WideAbsoluteDifference(below, right), signBias);
    counted[StraightAbove] = _mm256_sub_epi8(counted[StraightAbove], straightAbove);
    counted[StraightBelow] = _mm256_sub_epi8(counted[StraightBelow], straightBelow);
    counted[DiagonalAbove] = _mm256_sub_epi8(counted[DiagonalAbove], _mm256_cmpgt_epi8(falling, rising));
    counted[DiagonalBelow] = _mm256_sub_epi8(counted[DiagonalBelow], _mm256_cmpgt_epi8(rising, falling));
  }
  const __m256i windows = _mm256_setr_epi8(-1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, 0, 0, 0, 0, -1, -1,
                                           -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, 0, 0, 0, 0);
  __m128i sums[4];
  for (int k = 0; k < 4; ++k) {
    const __m256i both = _mm256_sad_epu8(_mm256_and_si256(counted[k], windows), zero);
    sums[k] = _mm_add_epi64(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
    sums[k] = _mm_add_epi32(sums[k], _mm_shuffle_epi32(sums[k], _MM_SHUFFLE(1, 0, 3, 2)));
  }
  SharesOfCounts(sums, b);
}

// One compare-exchange stage of a sorting network across the eight lanes:
// each lane meets the lane `partner` names, and the lanes of `upper` keep
// the larger.
template <int Upper>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 Stage(__m256 v, __m256i partner) {
  const __m256 other = _mm256_permutevar8x32_ps(v, partner);
  return _mm256_blend_ps(_mm256_min_ps(v, other), _mm256_max_ps(v, other), Upper);
}

// The eight lanes in ascending order (a bitonic network).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 Sorted(__m256 v) {
  const __m256i pairs = _mm256_setr_epi32(1, 0, 3, 2, 5, 4, 7, 6);
  v = Stage<0xAA>(v, pairs);
  v = Stage<0xCC>(v, _mm256_setr_epi32(3, 2, 1, 0, 7, 6, 5, 4));
  v = Stage<0xAA>(v, pairs);
  v = Stage<0xF0>(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  v = Stage<0xCC>(v, _mm256_setr_epi32(2, 3, 0, 1, 6, 7, 4, 5));
  return Stage<0xAA>(v, pairs);
}

// |b - g[i]| for the four candidates `at` names.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d ExactTermWide(double b, const double* g,
                                                                         const int* at, __m256d magnitude) {
  const __m256d v = _mm256_setr_pd(g[at[0]], g[at[1]], g[at[2]], g[at[3]]);
  return _mm256_and_pd(_mm256_sub_pd(_mm256_set1_pd(b), v), magnitude);
}

// The ranking from narrow distances and a bound on their sixth smallest. A
// candidate among the six by its exact distance is no farther than the
// sixth exact one, so than the sixth narrow one plus the slack, so its narrow
// distance is within the bound plus twice the slack; those within are ranked
// by their exact distances, here four candidates at a time, each lane the
// same double steps as ExactDistance (so the same floats): one candidate's
// steps wait on each other, side by side they overlap.
[[gnu::target("avx2"), gnu::always_inline]] inline void RankExactWide(const CandidateVectors& candidates,
                                                                      const double (&b)[5],
                                                                      const WithinBits& within,
                                                                      std::uint8_t (&nearest)[NearestCount]) {
  alignas(16) int index[CandidateCount + 3];
  int m = 0;
  for (int w = 0; w < CandidateCount / 32; ++w)
    for (std::uint32_t bits = within[w]; bits != 0; bits &= bits - 1)
      index[m++] = 32 * w + std::countr_zero(bits);
  for (int j = m; j < m + 3; ++j) index[j] = index[m - 1];  // lanes past the end repeat the last
  const auto& g = candidates.g;
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
  std::uint64_t entry[CandidateCount + 3];
  for (int j = 0; j < m; j += 4) {
    const int* const at = index + j;
    __m128 d = _mm256_cvtpd_ps(ExactTermWide(b[0], g[0].data(), at, magnitude));
#pragma GCC unroll 4
    for (std::size_t k = 1; k < 5; ++k)
      d = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(d), ExactTermWide(b[k], g[k].data(), at, magnitude)));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, d);
    for (int l = 0; l < 4; ++l) entry[j + l] = Entry(lanes[l], index[j + l]);
  }
  RankEntries(entry, m, nearest);
}

// The two smallest of each lane of two pairs (least, second), into the first.
[[gnu::target("avx2"), gnu::always_inline]] inline void MergeTwoSmallest(__m256& least, __m256& second,
                                                                         __m256 otherLeast,
                                                                         __m256 otherSecond) {
  second = _mm256_min_ps(_mm256_max_ps(least, otherLeast), _mm256_min_ps(second, otherSecond));
  least = _mm256_min_ps(least, otherLeast);
}

// Eight candidates at a time in the narrow pass, in registers throughout.
// The bound: in each lane (the candidates alike mod 8) the two smallest,
// sixteen distinct candidates, and the sixth smallest of those sixteen: of
// two ascending lists a and c, the least of c5, max(a0, c4), max(a1, c3),
// ..., max(a4, c0) and a5.
[[gnu::target("avx2")]] inline void NearestWide(const CandidateVectors& candidates, const double (&b)[5],
                                                std::uint8_t (&nearest)[NearestCount]) {
  const auto& g = candidates.narrow;
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(INT32_MAX));
  __m256 cell[5];
  for (std::size_t k = 0; k < 5; ++k) cell[k] = _mm256_set1_ps(static_cast<float>(b[k]));
  constexpr int Rows = CandidateCount / 8;
  __m256 narrow[Rows];
#pragma GCC unroll 12
  for (int r = 0; r < Rows; ++r) {
    __m256 sum = _mm256_and_ps(_mm256_sub_ps(cell[0], _mm256_load_ps(g[0].data() + 8 * r)), magnitude);
#pragma GCC unroll 4
    for (std::size_t k = 1; k < 5; ++k)
      sum = _mm256_add_ps(
          sum, _mm256_and_ps(_mm256_sub_ps(cell[k], _mm256_load_ps(g[k].data() + 8 * r)), magnitude));
    narrow[r] = sum;
  }
  // Each lane's two smallest, merged as a tree rather than row after row:
  // the same two values, on a shorter chain.
  __m256 least[Rows / 2], second[Rows / 2];
#pragma GCC unroll 6
  for (int r = 0; r < Rows / 2; ++r) {
    least[r] = _mm256_min_ps(narrow[2 * r], narrow[2 * r + 1]);
    second[r] = _mm256_max_ps(narrow[2 * r], narrow[2 * r + 1]);
  }
  static_assert(Rows == 12);
  MergeTwoSmallest(least[0], second[0], least[1], second[1]);
  MergeTwoSmallest(least[2], second[2], least[3], second[3]);
  MergeTwoSmallest(least[4], second[4], least[5], second[5]);
  MergeTwoSmallest(least[0], second[0], least[2], second[2]);
  MergeTwoSmallest(least[0], second[0], least[4], second[4]);
  const __m256 a = Sorted(least[0]), c = Sorted(second[0]);
  // Lanes 0..4 pair a0..a4 with c4..c0; lane 5 is c5 beside a5; 6 and 7 a5.
  const __m256 paired = _mm256_permutevar8x32_ps(c, _mm256_setr_epi32(4, 3, 2, 1, 0, 5, 5, 5));
  const __m256 fifth = _mm256_permutevar8x32_ps(a, _mm256_set1_epi32(5));
  __m256 v = _mm256_blend_ps(_mm256_max_ps(a, paired), _mm256_min_ps(fifth, paired), 0xE0);
  v = _mm256_min_ps(v, _mm256_permute2f128_ps(v, v, 1));
  v = _mm256_min_ps(v, _mm256_permute_ps(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm256_min_ps(v, _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m256 bound = _mm256_add_ps(v, _mm256_set1_ps(2 * NarrowSlack));
  WithinBits within;
  for (int w = 0; w < CandidateCount / 32; ++w) {
    std::uint32_t bits = 0;
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j)
      bits |=
          static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(narrow[4 * w + j], bound, _CMP_LE_OQ)))
          << (8 * j);
    within[w] = bits;
  }
  RankExactWide(candidates, b, within, nearest);
}

bool WideRuns() {
  static const bool runs = ProcessorRunsAvx2();
  return runs;
}
#endif

// The working values stay in locals and the results are stored at the end:
// a store through a byte reference could alias anything, and the next cell
// waits on this one's residuals.
template <auto Shares, auto Nearest>
[[gnu::always_inline]] inline void MatchWith(const CandidateVectors& candidates, const CellBlock& cellBlock,
                                             std::uint32_t& randomState, std::uint8_t& character,
                                             std::uint8_t& attribute, std::int16_t& redError,
                                             std::int16_t& greenError, std::int16_t& blueError) {
  // The cell vector: edge shares over the count sum plus 1, then brightness.
  int sum[3];
  double b[5];
  Shares(cellBlock, sum, b);

  const std::int16_t total[3] = {Wrap16(sum[0] + redError), Wrap16(sum[1] + greenError),
                                 Wrap16(sum[2] + blueError)};
  std::int16_t t = Wrap16(total[0] + total[1] + total[2]);

  // Colour bits: a channel with more than a quarter of the light.
  int factor[3] = {0, 0, 0};
  int bits = 0;
  for (int c = 0; c < 3; ++c) {
    if (ColourShareDivisor * total[c] > t) {
      bits += ColourBits[c];
      factor[c] = 1;
    }
  }

  std::uint32_t random = randomState;
  const int threshold = IntensityFloor + RandomBelow(random, IntensitySpread);
  if (t > threshold) {
    t = Wrap16(t / IntensityFactor);
    bits += IntensityBit;
    for (int& f : factor) f *= IntensityFactor;
  }
  b[4] = static_cast<float>(t / BrightnessDivisor);

  std::uint8_t nearest[NearestCount];
  Nearest(candidates, b, nearest);
  const std::uint8_t chosen = nearest[RandomBelow(random, NearestCount)];

  const int density = candidates.density[static_cast<std::size_t>(chosen - FirstCandidate)];
  std::int16_t residual[3];
  for (int c = 0; c < 3; ++c) residual[c] = Wrap16(total[c] - density * factor[c] * LightPerLitPixel);
  randomState = random;
  attribute = static_cast<std::uint8_t>(bits);
  character = chosen;
  redError = residual[0];
  greenError = residual[1];
  blueError = residual[2];
}

void MatchBaseline(const CandidateVectors& candidates, const CellBlock& cellBlock, std::uint32_t& randomState,
                   std::uint8_t& character, std::uint8_t& attribute, std::int16_t& redError,
                   std::int16_t& greenError, std::int16_t& blueError) {
  MatchWith<TotalsAndEdgeShares, NearestBaseline>(candidates, cellBlock, randomState, character, attribute,
                                                  redError, greenError, blueError);
}

void MatchPlain(const CandidateVectors& candidates, const CellBlock& cellBlock, std::uint32_t& randomState,
                std::uint8_t& character, std::uint8_t& attribute, std::int16_t& redError,
                std::int16_t& greenError, std::int16_t& blueError) {
  MatchWith<TotalsAndEdgeSharesPlain, NearestPlain>(candidates, cellBlock, randomState, character, attribute,
                                                    redError, greenError, blueError);
}

#if TEXTPIC_WIDE_KERNEL
// The whole match in one function built for the wide unit, everything it
// calls inlined, so that no call switches between it and baseline code.
[[gnu::target("avx2"), gnu::flatten]] void MatchWide(const CandidateVectors& candidates,
                                                     const CellBlock& cellBlock, std::uint32_t& randomState,
                                                     std::uint8_t& character, std::uint8_t& attribute,
                                                     std::int16_t& redError, std::int16_t& greenError,
                                                     std::int16_t& blueError) {
  MatchWith<WideTotalsAndEdgeShares, NearestWide>(candidates, cellBlock, randomState, character, attribute,
                                                  redError, greenError, blueError);
}
#endif

}  // namespace

bool KernelRuns(DistanceKernel kernel) {
#if TEXTPIC_WIDE_KERNEL
  if (kernel == DistanceKernel::Wide) return WideRuns();
#endif
  return kernel != DistanceKernel::Wide;
}

std::uint16_t RandomBelow(std::uint32_t& randomState, std::uint16_t n) {
  randomState = randomState * RandomMultiplier + RandomIncrement;
  return static_cast<std::uint16_t>((std::uint64_t{randomState} * n) >> 32);
}

void MatchCell(const CandidateVectors& candidates, const CellBlock& cellBlock, std::uint32_t& randomState,
               std::uint8_t& character, std::uint8_t& attribute, std::int16_t& redError,
               std::int16_t& greenError, std::int16_t& blueError, DistanceKernel kernel) {
#if TEXTPIC_WIDE_KERNEL
  if (kernel == DistanceKernel::Wide || (kernel == DistanceKernel::Best && WideRuns())) {
    MatchWide(candidates, cellBlock, randomState, character, attribute, redError, greenError, blueError);
    return;
  }
#endif
  if (kernel == DistanceKernel::Plain) {
    MatchPlain(candidates, cellBlock, randomState, character, attribute, redError, greenError, blueError);
    return;
  }
  MatchBaseline(candidates, cellBlock, randomState, character, attribute, redError, greenError, blueError);
}

void MakeCandidateVectors(const GlyphTable& glyphTable, CandidateVectors& candidates) {
  for (std::size_t i = 0; i < CandidateCount; ++i) {
    const std::size_t code = FirstCandidate + i;
    for (std::size_t k = 0; k < 4; ++k) candidates.g[k][i] = glyphTable.feature[k][code];
    candidates.g[4][i] = static_cast<float>(glyphTable.density[code] / DensityDivisor);
    candidates.density[i] = glyphTable.density[code];
    for (std::size_t k = 0; k < 5; ++k) candidates.narrow[k][i] = static_cast<float>(candidates.g[k][i]);
  }
}

void SixNearest(const float (&distance)[CandidateCount], std::uint8_t (&nearest)[NearestCount]) {
  RankDistances(distance, nearest);
}
