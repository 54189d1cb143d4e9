// SPDX-License-Identifier: GPL-2.0-or-later
// Shows every frame file of the current directory in turn, over and over,
// until a key: a still for StillHoldTicks, a film until a key.
#pragma once

#include <cstdint>

inline constexpr std::int32_t StillHoldTicks = 40;

// Returns the exit status (0 on a key or when no file matches); a failed
// file operation is the run-time error stop.
int RunSlideshow();
