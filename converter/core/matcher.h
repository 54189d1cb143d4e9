// The cell matcher: one character of codes 32..127 and a foreground colour
// for a 4x4 cell of the picture, and the part of the cell's light that the
// choice leaves unrendered; and the pseudo-random source of its choices.
#pragma once

#include <array>
#include <cstdint>

#include "glyphs.h"

// The pixels of the cell being matched: [channel 0 red, 1 green, 2 blue]
// [row 0 top..3][column 0 left..3].
struct CellBlock {
  std::uint8_t value[3][4][4];
};

// The colour error carried into a cell, red, green, blue, in units of the sum
// of the cell's 16 values of one channel.
struct CellError {
  std::int16_t red, green, blue;
};

// Advances the state (x * 134775813 + 1 mod 2^32), then gives
// (state * n) div 2^32: 0 <= result < n. The state of a run starts at 0.
std::uint16_t RandomBelow(std::uint32_t& randomState, std::uint16_t n);

inline constexpr int FirstCandidate = 32, CandidateCount = 96;

// The glyph vectors of the candidate codes 32..127 as the distances use
// them: the four features and the density / 10, each a float, held widened.
struct CandidateVectors {
  std::array<std::array<double, CandidateCount>, 5> g{};
  std::array<std::uint8_t, CandidateCount> density{};
};
void MakeCandidateVectors(const GlyphTable& glyphTable, CandidateVectors& candidates);
// Those of the built-in font, made once (safe from any thread).
const CandidateVectors& MeasuredCandidates();

// Chooses the cell's character and attribute, writing them into their
// destinations, and replaces each carried error by that channel's residual.
// Draws RandomBelow(500), then RandomBelow(6). Allocates nothing.
void MatchCell(const CandidateVectors& candidates, const CellBlock& cellBlock,
               std::uint32_t& randomState, std::uint8_t& character, std::uint8_t& attribute,
               std::int16_t& redError, std::int16_t& greenError, std::int16_t& blueError);

// The same with the built-in font's glyphs.
void MatchCell(const CellBlock& cellBlock, std::uint32_t& randomState, std::uint8_t& character,
               std::uint8_t& attribute, std::int16_t& redError, std::int16_t& greenError,
               std::int16_t& blueError);

// The ranking: six exchange passes over the candidate list 32..127 by
// distance; gives the six codes the passes leave at the front.
void SixNearest(const float (&distance)[CandidateCount], std::uint8_t (&nearest)[6]);
