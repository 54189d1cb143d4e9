// SPDX-License-Identifier: GPL-2.0-or-later
#include "builtin_glyph_tables.h"

const GlyphTable& MeasuredGlyphs() { return BuiltInGlyphTable; }

const CandidateVectors& MeasuredCandidates() { return BuiltInCandidates; }

std::string_view BuiltInListing() { return {BuiltInListingBytes, BuiltInListingSize}; }

void MatchCell(const CellBlock& cellBlock, std::uint32_t& randomState, std::uint8_t& character,
               std::uint8_t& attribute, std::int16_t& redError, std::int16_t& greenError,
               std::int16_t& blueError) {
  MatchCell(MeasuredCandidates(), cellBlock, randomState, character, attribute, redError, greenError,
            blueError);
}
