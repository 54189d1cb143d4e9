// SPDX-License-Identifier: GPL-2.0-or-later
// The block look: every cell one of nine characters whose shapes every
// terminal font draws alike (space, the full, half and shade blocks), with
// the colour pair that best matches the picture as seen from a distance:
// the light of each quarter of the cell and the pixels' own error as a
// terminal shows them (its shades flat mixes of the two colours), so that
// edges fall where the picture has them and a terminal's frame keeps its
// structure; what each cell leaves over may be passed on to the cells not
// yet drawn (the tuning's diffusion, none by default).
#pragma once

#include <array>
#include <cstdint>

#include "look.h"
#include "screen.h"
#include "screen_image.h"

// The characters the look draws with, in CP437: space, full block, upper,
// lower, left and right half, light, medium and dark shade.
inline constexpr std::array<std::uint8_t, 9> BlockCharacters{0x20, 0xDB, 0xDF, 0xDC, 0xDD,
                                                             0xDE, 0xB0, 0xB1, 0xB2};

// The settings the look was chosen by; the benchmark varies them.
struct BlocksTuning {
  // Weight of the pixels' own error (sRGB) against the quarters' light
  // (linear) in each cell's choice.
  float pixels = 0.5f;
  // Extra weight on the quarters' error along luma, where the eye sees
  // structure.
  float luma = 10.0f;
  // Share of each cell's leftover light passed on to the cells after it.
  // None: what is carried is noise that a terminal's frame shows as such,
  // and the pixels' error already keeps the light of each area.
  float diffusion = 0.0f;
  // Limit on the carried light per channel, so a colour the palette cannot
  // reach does not pile up across an area.
  float carry_limit = 0.08f;
};

// How much nearer its pixels a film's fresh cell must come than the one
// shown before for the rule between frames to take it: kept while the
// previous cost <= fresh cost * (1 + relative) + absolute.
struct BlocksMargin {
  float relative = 0.25f;
  float absolute = 0.1f;
};
inline constexpr BlocksMargin BlocksKeep{};

// The frame for `image`. Pure and reentrant. Cells outside `area` are
// blanks, and no light is carried into them. Given `ready`, each row of
// cells waits for its pixels.
ScreenFrame ConvertBlocks(const ScreenImage& image, const BlocksTuning& tuning = {},
                          const CellArea& area = {}, const RowsReady* ready = nullptr);

// The block look as the registry offers it.
const Look& BlocksLook();
