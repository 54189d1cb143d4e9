// SPDX-License-Identifier: GPL-2.0-or-later
// The terminal display end to end: a small program on the real host, run in
// a pseudo-terminal, as a user's terminal would show it.
#include <gtest/gtest.h>
#include <termios.h>

#include <csignal>
#include <functional>
#include <random>

#include "pty_screen.h"
#include "virtual_host.h"

namespace {

using namespace std::chrono_literals;

ScreenFrame Picture() {
  std::mt19937 random(42);
  ScreenFrame frame;
  for (auto& byte : frame) byte = static_cast<std::uint8_t>(random());
  return frame;
}

struct Probe {
  std::string mode = "show";
  int rows = 60;
  int columns = 100;
  bool trueColor = false;
  bool jobControl = false;
};

class TerminalHostTest : public ::testing::Test {
 protected:
  std::unique_ptr<PtyScreen> Start(const Probe& probe) {
    WriteBytes(dir_.path() + "/picture.bin", std::vector<std::uint8_t>(picture_.begin(), picture_.end()));
    PtyScreen::Options options;
    options.program = TERMINAL_PROBE;
    options.args = {probe.mode, dir_.path() + "/picture.bin"};
    if (probe.trueColor) options.env = {{"COLORTERM", "truecolor"}};
    options.rows = probe.rows;
    options.columns = probe.columns;
    options.jobControl = probe.jobControl;
    return std::make_unique<PtyScreen>(options);
  }

  // Waits for the picture's top-left rows x columns; in "ticks" mode the
  // top-left cell holds a counter and only its colours are checked.
  bool WaitForPicture(PtyScreen& pty, int rows = ScreenRows, int columns = ScreenColumns,
                      bool counter = false) {
    const bool shown = pty.WaitFor([&](PtyScreen& s) {
      return FirstDifference(s.Screen(), Expected(s, counter), rows, columns).empty();
    });
    if (!shown)
      ADD_FAILURE() << FirstDifference(pty.Screen(), picture_, rows, columns) << "\n"
                    << pty.Screen().ScreenText();
    return shown;
  }

  // The picture, with the counter's cell as the screen shows it.
  ScreenFrame Expected(PtyScreen& pty, bool counter) {
    ScreenFrame want = picture_;
    const std::string shown = pty.CellAt(0, 0).text;
    if (counter && shown.size() == 1) want[0] = static_cast<std::uint8_t>(shown[0]);
    return want;
  }

  static void ExpectModesBack(PtyScreen& pty) {
    const tcflag_t flags = ICANON | ECHO | ISIG;
    EXPECT_EQ(pty.Modes().c_lflag & flags, pty.InitialModes().c_lflag & flags);
    EXPECT_TRUE(pty.Screen().CursorVisible());
  }

  // A key ends the program normally and hands the terminal back.
  static void KeyEndsCleanly(PtyScreen& pty) {
    pty.Send("x");
    const auto status = pty.WaitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    ExpectModesBack(pty);
  }
  ScopedTempDir dir_;
  const ScreenFrame picture_ = Picture();
};

TEST_F(TerminalHostTest, ShowsThePictureAndHandsTheTerminalBackWithTheKeyPending) {
  const struct {
    int rows, columns;
    bool trueColor;
    int reportRow;  // where the probe's line after the picture lands
  } cases[] = {
      {60, 100, false, 50},
      {60, 100, true, 50},
      {50, 80, false, 48},  // from the last row, the report scrolls the picture up
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) +
                 (c.trueColor ? " truecolor" : " ansi16"));
    auto pty = Start({.rows = c.rows, .columns = c.columns, .trueColor = c.trueColor});
    ASSERT_TRUE(WaitForPicture(*pty));
    EXPECT_FALSE(pty->Screen().CursorVisible());
    EXPECT_EQ(pty->Modes().c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(pty->Modes().c_lflag & ISIG, 0u);

    KeyEndsCleanly(*pty);
    EXPECT_TRUE(pty->RowText(c.reportRow).starts_with("pending 1")) << pty->Screen().ScreenText();
    if (c.rows > ScreenRows) {
      EXPECT_EQ(FirstDifference(pty->Screen(), picture_), "");
    }
  }
}

TEST_F(TerminalHostTest, SmallTerminalShowsPartAndANoticeWipedAtTheEnd) {
  auto pty = Start({.rows = 30, .columns = 70});
  ASSERT_TRUE(WaitForPicture(*pty, 29, 70));
  EXPECT_EQ(pty->RowText(29).substr(0, 37), "screen needs 80x50, terminal is 70x30");

  pty->Send("x");
  ASSERT_TRUE(pty->WaitForExit().has_value());
  // The report went where the notice was, then scrolled up a line.
  EXPECT_EQ(pty->RowText(28), "pending 1" + std::string(61, ' '));
  ExpectModesBack(*pty);
}

TEST_F(TerminalHostTest, FollowsTheTerminalsSize) {
  auto pty = Start({});
  ASSERT_TRUE(WaitForPicture(*pty));
  pty->Resize(30, 70);
  ASSERT_TRUE(pty->WaitForText(29, "screen needs 80x50, terminal is 70x30"));
  ASSERT_TRUE(WaitForPicture(*pty, 29, 70));
  pty->Resize(60, 100);
  ASSERT_TRUE(WaitForPicture(*pty));
  EXPECT_TRUE(pty->WaitFor([](PtyScreen& s) { return s.RowText(59) == std::string(100, ' '); }));
  KeyEndsCleanly(*pty);
}

TEST_F(TerminalHostTest, EveryEndingRestoresTheTerminalAndLeavesThePicture) {
  const struct {
    const char* name;
    const char* mode;
    std::function<void(PtyScreen&)> end;
    bool exited;
    int codeOrSignal;
    const char* report;  // the line below the picture
  } cases[] = {
      {"Ctrl-C", "show", [](PtyScreen& p) { p.Send("\x03"); }, true, 255, ""},
      {"SIGTERM", "show", [](PtyScreen& p) { p.Signal(SIGTERM); }, false, SIGTERM, ""},
      {"SIGHUP", "ticks", [](PtyScreen& p) { p.Signal(SIGHUP); }, false, SIGHUP, ""},
      {"return from main", "leave", [](PtyScreen& p) { p.Send("q"); }, true, 0, ""},
      {"run-time error", "error", [](PtyScreen& p) { p.Send("q"); }, true, 201, "Runtime error 201 at "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pty = Start({.mode = c.mode});
    ASSERT_TRUE(WaitForPicture(*pty, ScreenRows, ScreenColumns, c.mode == std::string("ticks")));
    c.end(*pty);
    const auto status = pty->WaitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->exited, c.exited);
    EXPECT_EQ(c.exited ? status->code : status->signal, c.codeOrSignal);
    ExpectModesBack(*pty);
    const std::string below = pty->RowText(ScreenRows);
    if (*c.report == 0) {
      EXPECT_EQ(below, std::string(100, ' '));
    } else {
      EXPECT_TRUE(below.starts_with(c.report)) << below;
    }
    EXPECT_EQ(FirstDifference(pty->Screen(), Expected(*pty, true)), "");
  }
}

TEST_F(TerminalHostTest, CtrlZHandsTheTerminalBackAndResumingRedraws) {
  auto pty = Start({.mode = "ticks", .jobControl = true});
  ASSERT_TRUE(WaitForPicture(*pty, ScreenRows, ScreenColumns, true));

  pty->Send("\x1a");
  ASSERT_TRUE(pty->WaitForText(ScreenRows + 1, "[stopped]")) << pty->Screen().ScreenText();
  ExpectModesBack(*pty);

  pty->InjectOutput("\x1b[H\x1b[2J");  // the shell clears the screen meanwhile
  pty->Send("\n");                     // and continues the job
  ASSERT_TRUE(WaitForPicture(*pty, ScreenRows, ScreenColumns, true));
  EXPECT_TRUE(pty->WaitFor([](PtyScreen& s) {
    return !s.Screen().CursorVisible() && (s.Modes().c_lflag & (ICANON | ECHO)) == 0;
  }));
  const std::string counter = pty->CellAt(0, 0).text;
  EXPECT_TRUE(pty->WaitFor([&](PtyScreen& s) { return s.CellAt(0, 0).text != counter; }));

  KeyEndsCleanly(*pty);
}

}  // namespace
