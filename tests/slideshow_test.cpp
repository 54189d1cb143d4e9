// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <filesystem>

#include "dirsearch.h"
#include "slideshow.h"
#include "textscreen.h"
#include "virtual_host.h"

namespace {

constexpr std::uint32_t Start = 1000;
// A still holds for the rest of its tick plus 40 ticks.
constexpr std::uint32_t StillTurn = 41;

ScreenFrame Picture(char c) { return FilledFrame(static_cast<std::uint8_t>(c), 0x1F); }

void WriteStill(const std::string& name, char c) {
  const ScreenFrame f = Picture(c);
  WriteBytes(name, std::vector<std::uint8_t>(f.begin(), f.end()));
}

struct Slideshow : ::testing::Test {
  ScopedTempDir dir;
  VirtualHost host{Start};
  ScopedHost installed{host};
  ScopedRunErrorThrows throws;

  // The pictures in the order shown, with the tick each appeared.
  std::vector<std::pair<std::uint32_t, char>> Shown() const {
    std::vector<std::pair<std::uint32_t, char>> shown;
    for (const auto& shot : host.Shots())
      if (shot.frame != BlankFrame()) shown.emplace_back(shot.tick, static_cast<char>(shot.frame[0]));
    return shown;
  }
};

}  // namespace

TEST_F(Slideshow, StillsCycleInNameOrderWithTheirHolds) {
  WriteStill("b.asc", 'b');
  WriteStill("A.ASC", 'A');
  WriteStill(".hidden.asc", 'h');
  WriteStill("c.asc.txt", 'x');                // not a frame file
  std::filesystem::create_directory("d.asc");  // a directory named like one
  std::filesystem::create_symlink("b.asc", "link.asc");
  WriteStill("target", 'l');
  std::filesystem::remove("link.asc");
  std::filesystem::create_symlink("target", "link.asc");  // a link to a file counts
  host.PressKeyAt(Start + 5 * StillTurn + 3);

  EXPECT_EQ(RunSlideshow(), 0);

  const std::vector<std::pair<std::uint32_t, char>> expected{{Start, 'h'},
                                                             {Start + StillTurn, 'A'},
                                                             {Start + 2 * StillTurn, 'b'},
                                                             {Start + 3 * StillTurn, 'l'},
                                                             {Start + 4 * StillTurn, 'h'},
                                                             {Start + 5 * StillTurn, 'A'}};
  EXPECT_EQ(Shown(), expected);
  EXPECT_EQ(host.Now(), Start + 5 * StillTurn + 3);  // the key ends the hold at once
  EXPECT_TRUE(host.cursor_hidden);
}

TEST_F(Slideshow, AFilmRepeatsAndNeverGivesWay) {
  const ScreenFrame f0 = Picture('0'), f1 = Picture('1');
  WriteBytes("a.asc", FilmBytes({f0, f1}));
  WriteStill("b.asc", 'b');
  host.PressKeyAt(Start + 200);
  EXPECT_EQ(RunSlideshow(), 0);
  const auto shown = Shown();
  ASSERT_EQ(shown.size(), 200u);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    ASSERT_EQ(shown[i].first, Start + i);
    ASSERT_EQ(shown[i].second, i % 2 == 0 ? '0' : '1');
  }
}

TEST_F(Slideshow, AKeyWaitingAtTheStartShowsTheFirstFrameForATick) {
  WriteStill("a.asc", 'a');
  WriteStill("b.asc", 'b');
  host.PressKeyAt(0);
  EXPECT_EQ(RunSlideshow(), 0);
  EXPECT_EQ(Shown(), (std::vector<std::pair<std::uint32_t, char>>{{Start, 'a'}}));
  EXPECT_EQ(host.Now(), Start + 1);
  EXPECT_TRUE(host.KeyPending());
}

TEST_F(Slideshow, AnEmptyFileWaitsATickBetweenOpens) {
  WriteBytes("a.asc", {});
  host.PressKeyAt(Start + 30);
  EXPECT_EQ(RunSlideshow(), 0);  // a spin would be caught by the virtual host
  EXPECT_TRUE(Shown().empty());
  EXPECT_EQ(host.Now(), Start + 30);
}

TEST_F(Slideshow, APartialFrameReachesTheScreenThenStopsWithOneHundred) {
  const ScreenFrame f0 = Picture('0'), f1 = Picture('1');
  WriteBytes("a.asc", FilmBytes({f0}, &f1, 4000));
  host.PressKeyAt(Start + 100);
  try {
    RunSlideshow();
    FAIL() << "no stop";
  } catch (const RunErrorStop& stop) {
    EXPECT_EQ(stop.code, 100);
    ScreenFrame expected = f0;
    std::copy_n(f1.begin(), 4000, expected.begin());
    EXPECT_EQ(host.Shots().back().frame, expected);  // rows 0 to 24 new, the rest kept
    EXPECT_EQ(host.Now(), Start + 1);
  }
}

TEST_F(Slideshow, AFileGoneSinceTheListingStopsWithTwo) {
  WriteStill("a.asc", 'a');
  WriteStill("b.asc", 'b');
  host.on_advance = [](std::uint32_t tick) {
    if (tick > Start) std::filesystem::remove("b.asc");  // while a is shown
  };
  host.PressKeyAt(Start + 1000);
  try {
    RunSlideshow();
    FAIL() << "no stop";
  } catch (const RunErrorStop& stop) {
    EXPECT_EQ(stop.code, 2);
    EXPECT_EQ(host.Now(), Start + StillTurn);
    EXPECT_EQ(host.Shots().back().frame, Picture('a'));
  }
}

TEST_F(Slideshow, FilesAddedBetweenCyclesAreShown) {
  WriteStill("a.asc", 'a');
  host.on_advance = [](std::uint32_t tick) {
    if (tick > Start && !std::filesystem::exists("b.asc")) WriteStill("b.asc", 'b');
  };
  host.PressKeyAt(Start + 3 * StillTurn + 1);
  RunSlideshow();
  EXPECT_EQ(Shown(), (std::vector<std::pair<std::uint32_t, char>>{
                         {Start, 'a'}, {Start + 2 * StillTurn, 'b'}, {Start + 3 * StillTurn, 'a'}}));
}

TEST_F(Slideshow, AReadOnlyFileIsShown) {
  WriteStill("a.asc", 'a');
  std::filesystem::permissions("a.asc", std::filesystem::perms::owner_read);
  host.PressKeyAt(Start + 5);
  EXPECT_EQ(RunSlideshow(), 0);
  EXPECT_EQ(Shown().size(), 1u);
}

TEST_F(Slideshow, NoMatchEndsAtOnceWithABlankScreen) {
  WriteStill("a.txt", 'a');
  std::filesystem::create_directory("d.asc");
  EXPECT_EQ(RunSlideshow(), 0);
  EXPECT_TRUE(host.initialised);
  EXPECT_TRUE(host.cursor_hidden);
  EXPECT_EQ(host.Now(), Start);
  EXPECT_TRUE(Shown().empty());
}

TEST(FrameFileNames, MatchEndingInDotAscInAnyCase) {
  struct Case {
    const char* name;
    bool match;
  };
  for (const Case c :
       {Case{"a.asc", true}, Case{"A.ASC", true}, Case{"x.AsC", true}, Case{".asc", true},
        Case{"a.asc.bak", false}, Case{"aasc", false}, Case{"a.as", false}, Case{"asc", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameMatchesFrameFile(c.name), c.match);
  }
}
