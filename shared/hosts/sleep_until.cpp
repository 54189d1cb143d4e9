// SPDX-License-Identifier: GPL-2.0-or-later
#include "sleep_until.h"

#include <cerrno>
#include <time.h>

#include "host.h"

int MillisecondsUntilTick(std::optional<std::uint32_t> tick) {
  if (!tick) return -1;
  const std::uint64_t now = MonotonicNanoseconds();
  const std::uint32_t current = TickAtNanoseconds(now);
  const auto ahead = static_cast<std::int32_t>(*tick - current);
  if (ahead <= 0) return 0;
  // The full tick number: the clock's ticks since boot, wrapped to 32 bits.
  const TickWide full =
      static_cast<TickWide>(now) * TimerInputHz / (static_cast<TickWide>(TimerDivisor) * 1000000000u);
  const std::uint64_t target =
      NanosecondsAtTick(static_cast<std::uint64_t>(full) + static_cast<std::uint64_t>(ahead));
  const std::uint64_t wait = target > now ? target - now : 0;
  const std::uint64_t ms = (wait + 999999) / 1000000;
  return ms > 1000000000 ? 1000000000 : static_cast<int>(ms);
}

void SleepMilliseconds(int ms) {
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
