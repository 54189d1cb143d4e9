// SPDX-License-Identifier: GPL-2.0-or-later
// The pace of every film: the PC timer's tick, 1193182 / 65536 Hz, about
// 18.2065 a second. A film shows one frame a tick.
#pragma once

#include <cstdint>

inline constexpr std::uint64_t TimerInputHz = 1193182;
inline constexpr std::uint64_t TimerDivisor = 65536;
