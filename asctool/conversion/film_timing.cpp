// SPDX-License-Identifier: GPL-2.0-or-later
#include "film_timing.h"

#include "tick_rate.h"

namespace {

__extension__ typedef __int128 Wide;

constexpr Wide Micro = 1000000;

// round(p / q) for q > 0, halves up; 0 for p <= 0.
std::uint64_t RoundedQuotient(Wide p, Wide q) {
  if (p <= 0) return 0;
  return static_cast<std::uint64_t>((2 * p + q) / (2 * q));
}

}  // namespace

std::uint64_t FramesForMicroseconds(std::int64_t microseconds) {
  // microseconds / 1e6 * 1193182 / 65536
  return RoundedQuotient(Wide{microseconds} * Wide{TimerInputHz}, Micro * Wide{TimerDivisor});
}

std::uint64_t FramesForSpan(std::int64_t value, std::int64_t num, std::int64_t den,
                            std::int64_t startMicroseconds) {
  // (value * num / den - start / 1e6) seconds, in ticks
  const Wide seconds_q = Wide{den} * Micro;
  const Wide seconds_p = Wide{value} * Wide{num} * Micro - Wide{startMicroseconds} * Wide{den};
  return RoundedQuotient(seconds_p * Wide{TimerInputHz}, seconds_q * Wide{TimerDivisor});
}

bool ShownAtFrame(std::int64_t value, std::int64_t num, std::int64_t den, std::int64_t startMicroseconds,
                  std::uint64_t frame) {
  // value * num / den <= start / 1e6 + frame * 65536 / 1193182, over a common denominator
  const Wide left = Wide{value} * Wide{num} * Micro * Wide{TimerInputHz};
  const Wide right =
      (Wide{startMicroseconds} * Wide{TimerInputHz} + Wide{frame} * Wide{TimerDivisor} * Micro) * Wide{den};
  return left <= right;
}

bool ShownWithin(std::int64_t from, std::int64_t to, std::int64_t num, std::int64_t den,
                 std::int64_t startMicroseconds, std::uint64_t limit) {
  if (num <= 0 || den <= 0) return true;  // no telling: shown
  // The first film frame at or after `from`: the least k with
  // from * num / den <= start / 1e6 + k * 65536 / 1193182.
  const Wide left = Wide{from} * Wide{num} * Micro * Wide{TimerInputHz};
  const Wide base = Wide{startMicroseconds} * Wide{TimerInputHz} * Wide{den};
  const Wide step = Wide{TimerDivisor} * Micro * Wide{den};
  const Wide first = left <= base ? 0 : (left - base + step - 1) / step;
  if (first >= Wide{limit}) return false;
  return !ShownAtFrame(to, num, den, startMicroseconds, static_cast<std::uint64_t>(first));
}

double FrameTimeSeconds(std::uint64_t frame) {
  return static_cast<double>(frame) * static_cast<double>(TimerDivisor) / static_cast<double>(TimerInputHz);
}
