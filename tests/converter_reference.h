// A second, literal rendering of the glyph measurements and the cell walk,
// step for step as the converter's description gives them and with reals in
// x87 extended precision, for checking the converter's own faster code.
#pragma once

#include "bitmap.h"
#include "glyphs.h"
#include "screen.h"

void ReferenceMeasureGlyphs(const std::uint8_t* fontBits, GlyphTable& glyphTable);
void ReferenceConvert(const ImagePlanes& picture, const GlyphTable& glyphTable, ScreenFrame& screen);
// The six exchange passes over L = 32..127, as they stand.
void ReferenceSixNearest(const float* distanceByCode /* [128] */, std::uint8_t (&nearest)[6]);
