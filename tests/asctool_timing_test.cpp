// SPDX-License-Identifier: GPL-2.0-or-later
// Film timing: how long a film is, which source frame each film frame
// shows, and the GIF delays that keep an animation at the tick rate.
#include <gtest/gtest.h>

#include "film_timing.h"
#include "host.h"
#include "render_gif.h"

namespace {

TEST(FilmTiming, LengthIsTheNearestWholeNumberOfTicks) {
  struct Case {
    std::int64_t microseconds;
    std::uint64_t frames;
  };
  // 18.2065 ticks a second
  for (const Case& c : {Case{0, 0}, Case{27000, 0}, Case{28000, 1}, Case{1000000, 18}, Case{2000000, 36},
                        Case{1950000, 36} /* 35.50: rounded up, not cut */, Case{1922000, 35},
                        Case{3600000000, 65543} /* an hour: 65543.44 */}) {
    EXPECT_EQ(FramesForMicroseconds(c.microseconds), c.frames) << c.microseconds;
  }
  // The same through a source's time base, less the start.
  EXPECT_EQ(FramesForSpan(2000, 1, 1000, 0), 36u);
  EXPECT_EQ(FramesForSpan(50, 1, 25, 500000), 27u);  // 1.5 s: 27.31
  EXPECT_EQ(FramesForSpan(50, 1, 25, 2500000), 0u);  // starting after the end
}

TEST(FilmTiming, FrameShowsSourceTimesUpToItsOwnExactly) {
  // In a time base of 1/1193182 s, tick k begins at 65536 k exactly.
  const std::int64_t den = static_cast<std::int64_t>(TimerInputHz);
  EXPECT_TRUE(ShownAtFrame(0, 1, den, 0, 0));
  EXPECT_FALSE(ShownAtFrame(1, 1, den, 0, 0));
  EXPECT_TRUE(ShownAtFrame(65536, 1, den, 0, 1));
  EXPECT_FALSE(ShownAtFrame(65537, 1, den, 0, 1));
  // 25 frames a second: frame 1 (54.9 ms) still shows source frame 1 (40 ms), not 2 (80 ms).
  EXPECT_TRUE(ShownAtFrame(1, 1, 25, 0, 1));
  EXPECT_FALSE(ShownAtFrame(2, 1, 25, 0, 1));
  // From 0.5 s on, frame 0 shows source frame 12 (0.48 s) but not 13.
  EXPECT_TRUE(ShownAtFrame(12, 1, 25, 500000, 0));
  EXPECT_FALSE(ShownAtFrame(13, 1, 25, 500000, 0));
}

TEST(FilmTiming, AFrameIsShownWhenATickFallsBeforeTheNextFrame) {
  const std::int64_t den = static_cast<std::int64_t>(TimerInputHz);  // tick k at 65536 k
  struct Case {
    std::int64_t from, to, den, start_us;
    std::uint64_t limit;
    bool shown;
  };
  for (const Case& c : {
           Case{0, 1, den, 0, UINT64_MAX, true},       // tick 0
           Case{1, 65536, den, 0, UINT64_MAX, false},  // the next tick is the next frame's
           Case{1, 65537, den, 0, UINT64_MAX, true},
           Case{65536 * 3, 65536 * 3 + 1, den, 0, 3, false},  // past the film's last frame
           Case{65536 * 3, 65536 * 3 + 1, den, 0, 4, true},
           Case{12, 13, 25, 500000, UINT64_MAX, true},   // 0.48 to 0.52 s: tick 0 at 0.5 s
           Case{13, 14, 25, 500000, UINT64_MAX, true},   // tick 1 at 0.555 s
           Case{14, 15, 25, 500000, UINT64_MAX, false},  // tick 2 at 0.610 s
           Case{0, 12, 25, 500000, UINT64_MAX, false},   // all before the start
       }) {
    EXPECT_EQ(ShownWithin(c.from, c.to, 1, c.den, c.start_us, c.limit), c.shown)
        << c.from << ".." << c.to << " / " << c.den << " from " << c.start_us << " us, limit " << c.limit;
  }
}

TEST(GifDelays, AlternateFiveAndSixAndKeepTheTickRate) {
  EXPECT_EQ(FrameDelayCentiseconds(0), 5);
  EXPECT_EQ(FrameDelayCentiseconds(1), 6);
  EXPECT_EQ(FrameDelayCentiseconds(2), 5);
  EXPECT_EQ(FrameDelayCentiseconds(3), 6);
  long long sum = 0;
  for (std::uint64_t k = 0; k < 100000; ++k) {
    const int d = FrameDelayCentiseconds(k);
    ASSERT_TRUE(d == 5 || d == 6) << k;
    sum += d;
    // The animation's clock never drifts more than half a hundredth off the ticks.
    const double exact = static_cast<double>(k + 1) * 100.0 * TimerDivisor / TimerInputHz;
    ASSERT_LE(std::abs(static_cast<double>(sum) - exact), 0.5) << k;
  }
}

}  // namespace
