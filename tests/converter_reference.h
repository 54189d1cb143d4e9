// SPDX-License-Identifier: GPL-2.0-or-later
// A second, literal rendering of the glyph measurements and the cell walk,
// step for step as the converter's description gives them and with reals in
// x87 extended precision, for checking the converter's own faster code.
#pragma once

#include "bitmap.h"
#include "glyphs.h"
#include "screen.h"

void ReferenceMeasureGlyphs(const std::uint8_t* fontBits, GlyphTable& glyphTable);
// One cell of the literal walk: the random state and the carried errors in, the
// state after its two draws and the residuals out.
void ReferenceMatchCell(const GlyphTable& glyphTable, const std::uint8_t (&cellBlock)[3][4][4],
                        std::uint32_t& randomState, std::uint8_t& character, std::uint8_t& attribute,
                        std::int16_t (&error)[3]);
void ReferenceConvert(const ImagePlanes& picture, const GlyphTable& glyphTable, ScreenFrame& screen);
// The six exchange passes over L = 32..127, as they stand.
void ReferenceSixNearest(const float* distanceByCode /* [128] */, std::uint8_t (&nearest)[6]);
