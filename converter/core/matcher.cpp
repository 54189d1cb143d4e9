#include "matcher.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <cstdlib>

namespace {

std::int16_t Wrap16(int value) { return static_cast<std::int16_t>(value); }

}  // namespace

std::uint16_t RandomBelow(std::uint32_t& randomState, std::uint16_t n) {
  randomState = randomState * 134775813u + 1u;
  return static_cast<std::uint16_t>((std::uint64_t{randomState} * n) >> 32);
}

void MakeCandidateVectors(const GlyphTable& glyphTable, CandidateVectors& candidates) {
  for (std::size_t i = 0; i < CandidateCount; ++i) {
    const std::size_t code = FirstCandidate + i;
    for (std::size_t k = 0; k < 4; ++k) candidates.g[k][i] = glyphTable.feature[k][code];
    candidates.g[4][i] = static_cast<float>(glyphTable.density[code] / 10.0);
    candidates.density[i] = glyphTable.density[code];
  }
}

const CandidateVectors& MeasuredCandidates() {
  static const CandidateVectors vectors = [] {
    CandidateVectors made;
    MakeCandidateVectors(MeasuredGlyphs(), made);
    return made;
  }();
  return vectors;
}

// Six passes, pass p leaving at position p the first (in the list's current
// order) of the smallest distances left. Candidates farther than some bound
// that is at least the sixth smallest distance never reach the front, and
// being larger than all the others they never change the order among them:
// so the passes run on the candidates within the bound alone, kept in code
// order as the list starts. The bound: the sixth smallest of the minima of
// 16 disjoint groups, since any six of those minima are six distances.
void SixNearest(const float (&distance)[CandidateCount], std::uint8_t (&nearest)[6]) {
  constexpr int Groups = 16;
  float least[Groups];
  for (int j = 0; j < Groups; ++j) least[j] = distance[j];
  for (int i = Groups; i < CandidateCount; i += Groups)
    for (int j = 0; j < Groups; ++j) least[j] = std::min(least[j], distance[i + j]);
  // The six smallest of them, ascending, without branches.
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
  const float bound = s5;

  // Which are within the bound, as bits, then those in code order.
  std::uint32_t within[CandidateCount / 32] = {};
  for (int w = 0; w < CandidateCount / 32; ++w)
    for (int i = 0; i < 32; ++i)
      within[w] |= static_cast<std::uint32_t>(distance[32 * w + i] <= bound) << i;
  std::uint8_t code[CandidateCount];
  float value[CandidateCount];
  int m = 0;
  for (int w = 0; w < CandidateCount / 32; ++w) {
    for (std::uint32_t bits = within[w]; bits != 0; bits &= bits - 1) {
      const int i = 32 * w + std::countr_zero(bits);
      code[m] = static_cast<std::uint8_t>(FirstCandidate + i);
      value[m] = distance[i];
      ++m;
    }
  }
  for (int p = 0; p < 6; ++p) {
    float held = value[p];
    std::uint8_t heldCode = code[p];
    for (int q = p + 1; q < m; ++q) {
      if (held > value[q]) {
        std::swap(held, value[q]);
        std::swap(heldCode, code[q]);
      }
    }
    nearest[p] = heldCode;
  }
}

void MatchCell(const CandidateVectors& candidates, const CellBlock& cellBlock,
               std::uint32_t& randomState, std::uint8_t& character, std::uint8_t& attribute,
               std::int16_t& redError, std::int16_t& greenError, std::int16_t& blueError) {
  // Channel totals and the edge counts of the 27 windows.
  std::int16_t total[3];
  int count[4] = {0, 0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    const auto& v = cellBlock.value[c];
    int sum = 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) sum += v[y][x];
    total[c] = Wrap16(sum);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 3; ++x) {
        const int tl = v[y][x], tr = v[y][x + 1], bl = v[y + 1][x], br = v[y + 1][x + 1];
        const int straight = std::abs(tl - bl) + std::abs(tr - br) - std::abs(tl - tr) -
                             std::abs(bl - br);
        const int diagonal = std::abs(tl - br) - std::abs(bl - tr);
        count[0] += straight > 0;
        count[2] += straight < 0;
        count[1] += diagonal > 0;
        count[3] += diagonal < 0;
      }
    }
  }

  // The cell vector: edge shares over the count sum plus 1, then brightness.
  double b[5];
  const int n = count[0] + count[1] + count[2] + count[3] + 1;
  for (int k = 0; k < 4; ++k)
    b[k] = static_cast<float>(static_cast<double>(count[k]) / static_cast<double>(n));

  std::int16_t* const error[3] = {&redError, &greenError, &blueError};
  for (int c = 0; c < 3; ++c) total[c] = Wrap16(total[c] + *error[c]);
  std::int16_t t = Wrap16(total[0] + total[1] + total[2]);

  // Colour bits: a channel with more than a quarter of the light.
  static constexpr std::uint8_t ColourBit[3] = {4, 2, 1};
  int factor[3] = {0, 0, 0};
  attribute = 0;
  for (int c = 0; c < 3; ++c) {
    if (4 * total[c] > t) {
      attribute = static_cast<std::uint8_t>(attribute + ColourBit[c]);
      factor[c] = 1;
    }
  }

  const int threshold = 5744 + RandomBelow(randomState, 500);
  if (t > threshold) {
    t = Wrap16(t / 3);
    attribute = static_cast<std::uint8_t>(attribute + 8);
    for (int& f : factor) f *= 3;
  }
  b[4] = static_cast<float>(t / 2300.0);

  // Distances, each running sum rounded to float.
  float distance[CandidateCount];
  const auto& g = candidates.g;
  const auto add = [](float sum, double term) { return static_cast<float>(static_cast<double>(sum) + term); };
  for (std::size_t i = 0; i < CandidateCount; ++i) {
    float d = static_cast<float>(std::fabs(b[0] - g[0][i]));
    d = add(d, std::fabs(b[1] - g[1][i]));
    d = add(d, std::fabs(b[2] - g[2][i]));
    d = add(d, std::fabs(b[3] - g[3][i]));
    distance[i] = add(d, std::fabs(b[4] - g[4][i]));
  }

  std::uint8_t nearest[6];
  SixNearest(distance, nearest);
  const std::uint8_t chosen = nearest[RandomBelow(randomState, 6)];
  character = chosen;

  const int density = candidates.density[static_cast<std::size_t>(chosen - FirstCandidate)];
  for (int c = 0; c < 3; ++c) *error[c] = Wrap16(total[c] - density * factor[c] * 65);
}

void MatchCell(const CellBlock& cellBlock, std::uint32_t& randomState, std::uint8_t& character,
               std::uint8_t& attribute, std::int16_t& redError, std::int16_t& greenError,
               std::int16_t& blueError) {
  MatchCell(MeasuredCandidates(), cellBlock, randomState, character, attribute, redError,
            greenError, blueError);
}
