// SPDX-License-Identifier: GPL-2.0-or-later
// The real player and slideshow in a pseudo-terminal, as a terminal shows them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <random>

#include "pty_screen.h"
#include "virtual_host.h"

namespace {

ScreenFrame RandomFrame(unsigned seed) {
  std::mt19937 random(seed);
  ScreenFrame frame;
  for (auto& byte : frame) byte = static_cast<std::uint8_t>(random());
  return frame;
}

bool Shows(PtyScreen& pty, const ScreenFrame& frame) { return FirstDifference(pty.Screen(), frame).empty(); }

void ExpectTerminalBack(PtyScreen& pty) {
  const tcflag_t flags = ICANON | ECHO | ISIG;
  EXPECT_EQ(pty.Modes().c_lflag & flags, pty.InitialModes().c_lflag & flags);
  EXPECT_TRUE(pty.Screen().CursorVisible());
  EXPECT_GE(pty.Screen().Cursor().first, ScreenRows);  // below the picture
}

// A terminal larger than the screen, so that the line below the picture shows.
PtyScreen::Options LargeTerminal(const char* program, const ScopedTempDir& dir) {
  PtyScreen::Options options;
  options.program = program;
  options.workingDirectory = dir.path();
  options.rows = 60;
  options.columns = 100;
  return options;
}

}  // namespace

TEST(PlayerInTerminal, PlaysAFilmInItsColoursAndEndsOnAKey) {
  ScopedTempDir dir;
  const ScreenFrame f0 = RandomFrame(1), f1 = RandomFrame(2);
  WriteBytes("film.asc", FilmBytes({f0, f1}));
  for (const bool trueColor : {false, true}) {
    SCOPED_TRACE(trueColor ? "truecolor" : "16 colours");
    PtyScreen::Options options = LargeTerminal(PLAYER_BINARY, dir);
    options.args = {"film.asc"};
    if (trueColor) options.env = {{"COLORTERM", "truecolor"}};
    PtyScreen pty(options);
    // Both frames come by, again and again.
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_TRUE(pty.WaitFor([&](PtyScreen& s) { return Shows(s, f0); }))
          << FirstDifference(pty.Screen(), f0);
      ASSERT_TRUE(pty.WaitFor([&](PtyScreen& s) { return Shows(s, f1); }))
          << FirstDifference(pty.Screen(), f1);
    }
    EXPECT_FALSE(pty.Screen().CursorVisible());
    pty.Send("q");
    const auto status = pty.WaitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    ExpectTerminalBack(pty);
    // The last picture stays on the screen.
    EXPECT_TRUE(Shows(pty, f0) || Shows(pty, f1));
  }
}

TEST(PlayerInTerminal, AMissingFileIsReportedBelowAUsableTerminal) {
  ScopedTempDir dir;
  PtyScreen pty(LargeTerminal(PLAYER_BINARY, dir));
  const auto status = pty.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 2);
  ExpectTerminalBack(pty);
  bool reported = false;
  for (int row = ScreenRows; row < 60; ++row)
    reported = reported || pty.RowText(row).rfind("Runtime error 002 at ", 0) == 0;
  EXPECT_TRUE(reported) << pty.Screen().ScreenText();
}

TEST(SlideshowInTerminal, ShowsTheStillsInTurnUntilAKey) {
  ScopedTempDir dir;
  const ScreenFrame a = RandomFrame(3), b = RandomFrame(4);
  WriteBytes("a.asc", FilmBytes({a}));
  WriteBytes("b.asc", FilmBytes({b}));
  PtyScreen pty(LargeTerminal(SLIDESHOW_BINARY, dir));
  ASSERT_TRUE(pty.WaitFor([&](PtyScreen& s) { return Shows(s, a); }));
  ASSERT_TRUE(pty.WaitFor([&](PtyScreen& s) { return Shows(s, b); }));
  pty.Send(" ");
  const auto status = pty.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  ExpectTerminalBack(pty);
  EXPECT_TRUE(Shows(pty, b));
}

// A FIFO named as the film has no writer: opening it must not wait for
// one, so a key still ends the player. (The show takes regular files only.)
TEST(PlayerInTerminal, AFifoWithoutAWriterDoesNotHangAndAKeyEndsIt) {
  ScopedTempDir dir;
  ASSERT_EQ(::mkfifo("pipe.asc", 0600), 0);
  PtyScreen::Options options = LargeTerminal(PLAYER_BINARY, dir);
  options.args = {"pipe.asc"};
  PtyScreen pty(options);
  // The key comes once the screen is set up; a blocking open would never see it.
  ASSERT_TRUE(pty.WaitFor([](PtyScreen& s) { return !s.Screen().CursorVisible(); })) << pty.Output();
  pty.Send("q");
  const auto status = pty.WaitForExit(std::chrono::milliseconds(5000));
  ASSERT_TRUE(status.has_value()) << "still running after a key";
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  ExpectTerminalBack(pty);
}
