// SPDX-License-Identifier: GPL-2.0-or-later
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

// The linear congruential step of the pseudo-random source.
inline constexpr std::uint32_t RandomMultiplier = 134775813u, RandomIncrement = 1u;

// Advances the state (x * RandomMultiplier + RandomIncrement mod 2^32), then
// gives (state * n) div 2^32: 0 <= result < n. The state of a run starts at 0.
std::uint16_t RandomBelow(std::uint32_t& randomState, std::uint16_t n);

inline constexpr int FirstCandidate = 32, CandidateCount = 96;

// A channel is lit when its total is above the cell's total light over this.
inline constexpr int ColourShareDivisor = 4;
// The foreground bits of the attribute, red, green, blue, and the intensity bit.
inline constexpr std::uint8_t ColourBits[3] = {4, 2, 1};
inline constexpr std::uint8_t IntensityBit = 8;
// The cell is bright when its total light is above IntensityFloor plus a
// draw below IntensitySpread; its total is then divided by IntensityFactor,
// and each lit channel counts the glyph that many times.
inline constexpr int IntensityFloor = 5744, IntensitySpread = 500, IntensityFactor = 3;
// The target brightness of the cell vector is the total light over this.
inline constexpr double BrightnessDivisor = 2300.0;
// The brightness of a glyph vector is its lit pixels over this.
inline constexpr double DensityDivisor = 10.0;
// The light one lit glyph pixel renders, in units of the channel total.
inline constexpr int LightPerLitPixel = 65;
// The pick is drawn among this many nearest candidates.
inline constexpr int NearestCount = 6;

// The glyph vectors of the candidate codes 32..127 as the distances use
// them: the four features and the density / 10, each a float, held widened
// and laid out candidate by candidate for the vector units.
struct CandidateVectors {
  alignas(32) std::array<std::array<double, CandidateCount>, 5> g{};
  // The same values as floats, for a first narrow pass over the candidates.
  alignas(32) std::array<std::array<float, CandidateCount>, 5> narrow{};
  std::array<std::uint8_t, CandidateCount> density{};
};
void MakeCandidateVectors(const GlyphTable& glyphTable, CandidateVectors& candidates);
// Those of the built-in font, made when the program is built.
const CandidateVectors& MeasuredCandidates();

// How the distances are computed: every kernel gives the same bits; Best is
// the widest one the processor runs, Plain the scalar steps that stand in
// for the vector units where there are none (and that the tests hold the
// others to).
enum class DistanceKernel : std::uint8_t { Baseline, Wide, Best, Plain };
// Whether this processor runs `kernel` (all but Wide always).
bool KernelRuns(DistanceKernel kernel);

// Chooses the cell's character and attribute, writing them into their
// destinations, and replaces each carried error by that channel's residual.
// Draws RandomBelow(IntensitySpread), then RandomBelow(NearestCount).
// Allocates nothing.
void MatchCell(const CandidateVectors& candidates, const CellBlock& cellBlock, std::uint32_t& randomState,
               std::uint8_t& character, std::uint8_t& attribute, std::int16_t& redError,
               std::int16_t& greenError, std::int16_t& blueError,
               DistanceKernel kernel = DistanceKernel::Best);

// The same with the built-in font's glyphs.
void MatchCell(const CellBlock& cellBlock, std::uint32_t& randomState, std::uint8_t& character,
               std::uint8_t& attribute, std::int16_t& redError, std::int16_t& greenError,
               std::int16_t& blueError);

// The ranking: six exchange passes over the candidate list 32..127 by
// distance; gives the six codes the passes leave at the front.
void SixNearest(const float (&distance)[CandidateCount], std::uint8_t (&nearest)[NearestCount]);
