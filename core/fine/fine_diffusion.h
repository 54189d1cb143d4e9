// SPDX-License-Identifier: GPL-2.0-or-later
// What a cell leaves over of its target light, passed on in Floyd and
// Steinberg's shares: 7/16 to the cell ahead in the walk, 3/16 to the one
// below behind, 5/16 below and 1/16 below ahead (mirrored on the rows
// walked backwards, `step` -1).
#pragma once

#include <cstddef>

#include "fine_tables.h"

namespace fine {

// `here` is the cell's entry in a grid of rows `stride` entries apart,
// with room on every side that the shares reach.
inline void PassOnLeftover(Colour* here, std::ptrdiff_t stride, int step, std::size_t k, float left) {
  here[step][k] += left * 7 / 16;
  here[stride - step][k] += left * 3 / 16;
  here[stride][k] += left * 5 / 16;
  here[stride + step][k] += left * 1 / 16;
}

}  // namespace fine
