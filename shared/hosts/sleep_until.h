// SPDX-License-Identifier: GPL-2.0-or-later
// Timeouts for the real hosts' sleeps, reckoned from the monotonic clock.
#pragma once

#include <cstdint>
#include <optional>

// Milliseconds (rounded up) until the tick begins; -1 for no limit, 0 when it
// has begun.
int MillisecondsUntilTick(std::optional<std::uint32_t> tick);
void SleepMilliseconds(int ms);
