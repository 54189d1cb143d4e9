// SPDX-License-Identifier: GPL-2.0-or-later
// The built-in font's measurements, written out when the program is built
// by make_glyph_tables so that no run measures them again.
#pragma once

#include <cstddef>

#include "glyphs.h"
#include "matcher.h"

extern const GlyphTable BuiltInGlyphTable;
extern const CandidateVectors BuiltInCandidates;
extern const char BuiltInListingBytes[];
extern const std::size_t BuiltInListingSize;
