// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fileops.h"
#include "player.h"
#include "textscreen.h"
#include "virtual_host.h"

namespace {

constexpr std::uint32_t Start = 1000;

// Frame k of a test film: every cell 'A' + k in colour k + 1.
ScreenFrame TestFrame(std::size_t k) {
  return FilledFrame(static_cast<std::uint8_t>('A' + k), static_cast<std::uint8_t>(k + 1));
}

std::vector<std::uint8_t> TestFile(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = TestFrame(i / FrameBytes)[i % FrameBytes];
  return bytes;
}

// What the screen shows `ticks` after the start: one read a tick, each pass
// over the file from its first frame, a partial frame over the one before.
ScreenFrame ExpectedScreen(std::size_t size, std::uint32_t ticks) {
  const std::vector<std::uint8_t> bytes = TestFile(size);
  const std::size_t reads = (size + FrameBytes - 1) / FrameBytes;
  ScreenFrame screen = BlankFrame();
  if (reads == 0) return screen;
  if (size == FrameBytes) ticks = 0;  // a still is read once
  for (std::uint32_t t = 0; t <= ticks; ++t) {
    const std::size_t from = (t % reads) * FrameBytes;
    const std::size_t n = std::min(FrameBytes, size - from);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), n, screen.begin());
  }
  return screen;
}

struct Player : ::testing::Test {
  ScopedTempDir dir;
  VirtualHost host{Start};
  ScopedHost installed{host};
  ScopedRunErrorThrows throws;
};

}  // namespace

class PlayerSizes : public Player, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(PlayerSizes, ShowsOneReadATickUntilAKey) {
  const std::size_t size = GetParam();
  WriteBytes("film.asc", TestFile(size));
  constexpr std::uint32_t keyAfter = 25;
  host.PressKeyAt(Start + keyAfter);

  EXPECT_EQ(RunPlayer("film.asc"), 0);

  EXPECT_TRUE(host.cursor_hidden);
  for (std::uint32_t t = 0; t < keyAfter; ++t) {
    SCOPED_TRACE(t);
    ASSERT_EQ(host.ScreenAt(Start + t), ExpectedScreen(size, t));
  }
  // The key ends the play once the frame on screen has had its tick.
  EXPECT_EQ(host.Now(), Start + keyAfter);
}

INSTANTIATE_TEST_SUITE_P(FileSizes, PlayerSizes, ::testing::Values(0, 5000, 8000, 12000, 16000, 73536));

TEST_F(Player, FilmFramesEachGetExactlyOneTick) {
  WriteBytes("film.asc", TestFile(3 * FrameBytes));
  host.PressKeyAt(Start + 7);
  RunPlayer("film.asc");
  std::vector<std::uint32_t> ticks;
  for (const auto& shot : host.Shots()) ticks.push_back(shot.tick);
  // Blank at set-up, then frames 0 1 2 0 1 2 0 at consecutive ticks.
  EXPECT_EQ(ticks, (std::vector<std::uint32_t>{Start, Start, Start + 1, Start + 2, Start + 3, Start + 4,
                                               Start + 5, Start + 6}));
  EXPECT_EQ(host.Shots().back().frame, TestFrame(0));
}

TEST_F(Player, AKeyAlreadyWaitingShowsTheFirstFrameForATick) {
  WriteBytes("film.asc", TestFile(2 * FrameBytes));
  host.PressKeyAt(0);
  EXPECT_EQ(RunPlayer("film.asc"), 0);
  EXPECT_EQ(host.Now(), Start + 1);
  EXPECT_EQ(host.Shots().back().frame, TestFrame(0));
  EXPECT_TRUE(host.KeyPending());  // the ending key is left for whoever reads next
}

TEST_F(Player, AStillIsHeldWithNoTimeLimit) {
  WriteBytes("still.asc", TestFile(FrameBytes));
  host.PressKeyAt(Start + 100000);
  host.SetLimit(Start + 200000);
  RunPlayer("still.asc");
  EXPECT_EQ(host.Now(), Start + 100000);
  EXPECT_EQ(host.TicksShowing(TestFrame(0)), std::vector<std::uint32_t>{Start});
}

TEST_F(Player, AFileThatCannotBeOpenedIsReported) {
  std::filesystem::create_directory("dir.asc");
  struct Case {
    const char* name;
    std::uint16_t code;
  };
  for (const Case c : {Case{"missing.asc", 2}, Case{"no/such/dir.asc", 3}, Case{"dir.asc", 5}}) {
    SCOPED_TRACE(c.name);
    try {
      RunPlayer(c.name);
      ADD_FAILURE() << "played";
    } catch (const RunErrorStop& stop) {
      EXPECT_EQ(stop.code, c.code);
    }
  }
}

TEST_F(Player, AFilmRemovedBetweenPassesIsReported) {
  WriteBytes("film.asc", TestFile(2 * FrameBytes));
  host.on_advance = [](std::uint32_t tick) {
    if (tick == Start + 1) std::filesystem::remove("film.asc");  // open file plays on
  };
  host.PressKeyAt(Start + 50);
  try {
    RunPlayer("film.asc");
    ADD_FAILURE() << "played on";
  } catch (const RunErrorStop& stop) {
    EXPECT_EQ(stop.code, 2);
    EXPECT_EQ(host.Now(), Start + 2);
    EXPECT_EQ(host.Shots().back().frame, TestFrame(1));  // the last picture stays
  }
}

TEST_F(Player, TheNameIsUsedWhole) {
  const std::string longName = std::string(90, 'n') + ".asc";
  WriteBytes(longName, TestFile(FrameBytes));
  WriteBytes(longName.substr(0, 79), TestFile(2 * FrameBytes));  // what a cut name would open
  host.PressKeyAt(Start + 3);
  RunPlayer(longName);
  EXPECT_EQ(host.Shots().back().frame, TestFrame(0));
  EXPECT_TRUE(host.TicksShowing(TestFrame(1)).empty());
}

TEST(PlayerCommandLine, FirstNonEmptyArgumentOrTheDefault) {
  const char* none[] = {"player", nullptr};
  const char* empty[] = {"player", "", nullptr};
  const char* two[] = {"player", "a b.asc", "second.asc", nullptr};
  EXPECT_EQ(PlayerFileName(1, none), "dogfilm2.asc");
  EXPECT_EQ(PlayerFileName(2, empty), "dogfilm2.asc");
  EXPECT_EQ(PlayerFileName(3, two), "a b.asc");
}
