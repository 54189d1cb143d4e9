// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "host.h"
#include "textscreen.h"
#include "virtual_host.h"

TEST(TickClock, RunsAtTheTimerRate) {
  EXPECT_EQ(TickAtNanoseconds(0), 0u);
  EXPECT_EQ(TickAtNanoseconds(1'000'000'000ull), 18u);
  // 1193182 / 65536 Hz: 65543.26 ticks in an hour, 1573042.4 in a day.
  EXPECT_EQ(TickAtNanoseconds(3600ull * 1'000'000'000ull), 65543u);
  EXPECT_EQ(TickAtNanoseconds(86400ull * 1'000'000'000ull), 1573042u);
}

TEST(TickClock, BoundaryIsTheFirstNanosecondOfItsTick) {
  for (std::uint64_t tick : {1ull, 18ull, 19ull, 65543ull, 123456789ull}) {
    const std::uint64_t at = NanosecondsAtTick(tick);
    EXPECT_EQ(TickAtNanoseconds(at), static_cast<std::uint32_t>(tick));
    EXPECT_EQ(TickAtNanoseconds(at - 1), static_cast<std::uint32_t>(tick - 1));
  }
}

TEST(WaitForNextTick, ReturnsAtOnceWhenTheCountHasMoved) {
  VirtualHost host(500);
  ScopedHost installed(host);
  std::uint32_t last = 498;
  WaitForNextTick(last);
  EXPECT_EQ(host.Now(), 500u);
  EXPECT_EQ(last, 500u);
  WaitForNextTick(last);  // now it has to wait for the next one
  EXPECT_EQ(host.Now(), 501u);
  EXPECT_EQ(last, 501u);
}

TEST(WaitForNextTick, IgnoresAPendingKey) {
  VirtualHost host(10);
  ScopedHost installed(host);
  host.PressKeyAt(0);
  std::uint32_t last = 10;
  WaitForNextTick(last);
  EXPECT_EQ(last, 11u);
  EXPECT_TRUE(KeyWaiting());
  EXPECT_TRUE(KeyWaiting());  // still there: nothing takes it
}

TEST(WaitTicksOrKey, EndsAtTheHoldOrAtAKey) {
  VirtualHost host(100);
  ScopedHost installed(host);
  WaitTicksOrKey(100, 40);
  EXPECT_EQ(host.Now(), 140u);
  host.PressKeyAt(150);
  WaitTicksOrKey(140, 40);
  EXPECT_EQ(host.Now(), 150u);
}
