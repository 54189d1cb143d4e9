// SPDX-License-Identifier: GPL-2.0-or-later
// When each frame of a film is shown: frame k of a film made from a source
// starting at `start` shows the source as it is at start + k ticks, a tick
// being 65536/1193182 s. A stretch of source time becomes the whole number
// of ticks nearest to it (halves up), so a film plays as long as its source
// to within half a tick.
#pragma once

#include <cstdint>

// Frames for `microseconds` of source.
std::uint64_t FramesForMicroseconds(std::int64_t microseconds);
// Frames for a time given as value * num / den seconds, less `startMicroseconds`.
std::uint64_t FramesForSpan(std::int64_t value, std::int64_t num, std::int64_t den,
                            std::int64_t startMicroseconds);
// Whether a source time (value * num / den seconds) is at or before the
// time of film frame `frame`: the frame shows the latest such source frame.
bool ShownAtFrame(std::int64_t value, std::int64_t num, std::int64_t den, std::int64_t startMicroseconds,
                  std::uint64_t frame);
// Whether a film frame before `limit` shows a source time from `from` up
// to, not including, `to` (value * num / den seconds, as above).
bool ShownWithin(std::int64_t from, std::int64_t to, std::int64_t num, std::int64_t den,
                 std::int64_t startMicroseconds, std::uint64_t limit);
// The most frames a film holds: the players take a frame file's size as 32
// bits, so 4294967295 bytes, 8 h 11 min 27 s at the tick rate.
inline constexpr std::uint64_t MostFilmFrames = UINT32_MAX / 8000;
// The time of a film frame, in seconds (for messages and tests).
double FrameTimeSeconds(std::uint64_t frame);
