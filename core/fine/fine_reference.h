// SPDX-License-Identifier: GPL-2.0-or-later
// The fine look as plain loops, for the tests to hold the fast one to:
// every glyph with every candidate foreground and background, the second
// look at the near-best, and the walk with its diffusion, one cell at a
// time, with none of the vector kernels, threads or memory. The frames are
// the same as ConvertFine's.
#pragma once

#include "fine_look.h"

ScreenFrame ConvertFineReference(const ScreenImage& image, const FineTuning& tuning = {},
                                 const CellArea& area = {});
