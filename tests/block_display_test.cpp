// SPDX-License-Identifier: GPL-2.0-or-later
// The block picture display end to end: the terminal probe program on the
// real host with TEXTPIC_DISPLAY=terminal, run in a pseudo-terminal.
#include <gtest/gtest.h>
#include <termios.h>

#include <csignal>
#include <functional>

#include "block_canvas.h"
#include "pty_screen.h"
#include "virtual_host.h"

namespace {

ScreenFrame TopBlueBottomRed() {
  ScreenFrame frame{};
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c)
      PutCell(frame, r, c, {' ', r < 25 ? std::uint8_t{0x10} : std::uint8_t{0x40}});
  return frame;
}

const Rgb Blue = VgaPalette[1];
const Rgb Red = VgaPalette[4];
const Rgb Outside = EmulatedTerminal::DefaultBackground;

class BlockDisplayTest : public ::testing::Test {
 protected:
  std::unique_ptr<PtyScreen> Start(std::vector<std::pair<std::string, std::string>> env, int rows = 24,
                                   int columns = 80, bool jobControl = false, const char* mode = "show") {
    const ScreenFrame frame = TopBlueBottomRed();
    WriteBytes(dir_.path() + "/picture.bin", std::vector<std::uint8_t>(frame.begin(), frame.end()));
    PtyScreen::Options options;
    options.program = TERMINAL_PROBE;
    options.args = {mode, dir_.path() + "/picture.bin"};
    options.env = std::move(env);
    options.rows = rows;
    options.columns = columns;
    options.jobControl = jobControl;
    return std::make_unique<PtyScreen>(options);
  }

  // The picture in place at 80x24: 77 columns from column 1, 24 rows, moved
  // up by `up` rows as lines are written below it.
  static bool ShowsPictureAt80x24(PtyScreen& s, int up = 0) {
    return s.CellAt(11 - up, 1).background == Blue && s.CellAt(11 - up, 77).background == Blue &&
           s.CellAt(12 - up, 1).background == Red && s.CellAt(23 - up, 77).background == Red &&
           s.CellAt(11 - up, 0).background == Outside && s.CellAt(12 - up, 78).background == Outside;
  }

  static void WaitForPicture(PtyScreen& pty) {
    ASSERT_TRUE(pty.WaitFor([](PtyScreen& s) { return ShowsPictureAt80x24(s); }))
        << pty.Screen().ScreenText();
  }

  // The terminal as it was: modes, cursor, and the palette put back after it was last set.
  static void ExpectTerminalBack(PtyScreen& pty, bool paletteSet = true) {
    const tcflag_t flags = ICANON | ECHO | ISIG;
    EXPECT_EQ(pty.Modes().c_lflag & flags, pty.InitialModes().c_lflag & flags);
    EXPECT_TRUE(pty.Screen().CursorVisible());
    const std::string& out = pty.Output();
    const std::size_t set = out.rfind(VgaPaletteSequence());
    const std::size_t back = out.rfind(PaletteRestoreSequence);
    if (!paletteSet) {
      EXPECT_EQ(set, std::string::npos);
      EXPECT_EQ(back, std::string::npos);
      return;
    }
    ASSERT_NE(set, std::string::npos);
    ASSERT_NE(back, std::string::npos);
    EXPECT_GT(back, set);
    // Autowrap on again after the last time it was turned off.
    EXPECT_GT(out.rfind("\x1b[?7h"), out.rfind("\x1b[?7l"));
  }

  ScopedTempDir dir_;
};

TEST_F(BlockDisplayTest, ShowsTheWholeScreenAndLeavesThePromptBelowIt) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool palette;
  } cases[] = {
      {"16 colours, the palette set", {{"TEXTPIC_DISPLAY", "terminal"}}, true},
      {"24-bit", {{"TEXTPIC_DISPLAY", "terminal"}, {"COLORTERM", "truecolor"}}, false},
      {"256 colours in a multiplexer", {{"TEXTPIC_DISPLAY", "terminal"}, {"TERM", "screen-256color"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pty = Start(c.env);
    if (std::string(c.name).starts_with("256")) {
      // The cube's nearest colours, 0,0,175 and 175,0,0 (the emulator's own cube differs from xterm's).
      ASSERT_TRUE(pty->WaitFor([](PtyScreen& s) {
        return s.Output().find("48;5;19m") != std::string::npos &&
               s.Output().find("48;5;124m") != std::string::npos;
      })) << pty->Output();
    } else {
      WaitForPicture(*pty);
    }
    EXPECT_FALSE(pty->Screen().CursorVisible());
    pty->Send("x");
    const auto status = pty->WaitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
    ExpectTerminalBack(*pty, c.palette);
    // The report on the line below the picture, which moved up for it and for the prompt.
    EXPECT_TRUE(pty->RowText(22).starts_with("pending 1")) << pty->Screen().ScreenText();
    EXPECT_EQ(pty->RowText(23), std::string(80, ' '));
    if (c.palette) {
      EXPECT_TRUE(ShowsPictureAt80x24(*pty, 2)) << pty->Screen().ScreenText();
    }
  }
}

TEST_F(BlockDisplayTest, EveryEndingPutsThePaletteBack) {
  const struct {
    const char* name;
    const char* mode;
    std::function<void(PtyScreen&)> end;
    bool exited;
    int codeOrSignal;
  } cases[] = {
      {"key", "show", [](PtyScreen& p) { p.Send("x"); }, true, 0},
      {"Ctrl-C", "show", [](PtyScreen& p) { p.Send("\x03"); }, true, 255},
      {"SIGTERM", "show", [](PtyScreen& p) { p.Signal(SIGTERM); }, false, SIGTERM},
      {"SIGHUP", "ticks", [](PtyScreen& p) { p.Signal(SIGHUP); }, false, SIGHUP},
      {"SIGQUIT", "show", [](PtyScreen& p) { p.Signal(SIGQUIT); }, false, SIGQUIT},
      {"return from main", "leave", [](PtyScreen& p) { p.Send("q"); }, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pty = Start({{"TEXTPIC_DISPLAY", "terminal"}}, 24, 80, false, c.mode);
    WaitForPicture(*pty);
    c.end(*pty);
    const auto status = pty->WaitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->exited, c.exited);
    EXPECT_EQ(c.exited ? status->code : status->signal, c.codeOrSignal);
    ExpectTerminalBack(*pty);
    if (std::string(c.mode) == "show" && c.exited && c.codeOrSignal == 0) {
      EXPECT_TRUE(pty->RowText(22).starts_with("pending 1")) << pty->Screen().ScreenText();
    } else {
      // The picture stays, moved up a line: the cursor at the start of the line below it.
      EXPECT_TRUE(ShowsPictureAt80x24(*pty, 1)) << pty->Screen().ScreenText();
      EXPECT_EQ(pty->RowText(23), std::string(80, ' '));
      EXPECT_EQ(pty->Screen().Cursor(), std::make_pair(23, 0));
    }
  }
}

TEST_F(BlockDisplayTest, CtrlZPutsThePaletteBackAndResumingSetsItAgain) {
  auto pty = Start({{"TEXTPIC_DISPLAY", "terminal"}}, 24, 80, true, "ticks");
  WaitForPicture(*pty);
  pty->Send("\x1a");
  ASSERT_TRUE(pty->WaitFor([](PtyScreen& s) {
    for (int r = 0; r < 24; ++r)
      if (s.RowText(r).find("[stopped]") != std::string::npos) return true;
    return false;
  })) << pty->Screen().ScreenText();
  ExpectTerminalBack(*pty);

  pty->InjectOutput("\x1b[H\x1b[2J");  // the shell clears the screen meanwhile
  pty->Send("\n");                     // and continues the job
  WaitForPicture(*pty);
  EXPECT_TRUE(pty->WaitFor([](PtyScreen& s) {
    return s.Output().rfind(VgaPaletteSequence()) > s.Output().rfind(PaletteRestoreSequence);
  }));
  pty->Send("x");
  ASSERT_TRUE(pty->WaitForExit().has_value());
  ExpectTerminalBack(*pty);
}

TEST_F(BlockDisplayTest, RefitsOnEveryResize) {
  auto pty = Start({{"TEXTPIC_DISPLAY", "terminal"}});
  WaitForPicture(*pty);
  pty->Resize(40, 120);  // 120 columns by 38 rows, from row 1
  ASSERT_TRUE(pty->WaitFor([](PtyScreen& s) {
    return s.CellAt(1, 0).background == Blue && s.CellAt(1, 119).background == Blue &&
           s.CellAt(38, 0).background == Red && s.CellAt(0, 0).background == Outside &&
           s.CellAt(39, 0).background == Outside;
  })) << pty->Screen().ScreenText();
  pty->Resize(12, 40);  // 38 columns by 12 rows, from column 1
  ASSERT_TRUE(pty->WaitFor([](PtyScreen& s) {
    return s.CellAt(0, 1).background == Blue && s.CellAt(11, 38).background == Red &&
           s.CellAt(0, 0).background == Outside && s.CellAt(0, 39).background == Outside;
  })) << pty->Screen().ScreenText();
  pty->Send("x");
  ASSERT_TRUE(pty->WaitForExit().has_value());
  ExpectTerminalBack(*pty);
  EXPECT_TRUE(pty->RowText(10).starts_with("pending 1")) << pty->Screen().ScreenText();
}

TEST_F(BlockDisplayTest, FitsToTheCellSizeTheTerminalTellsWithinReason) {
  const struct {
    const char* answer;  // as if the terminal answered its cell's size so
    int left, columns;
  } cases[] = {
      {"\x1b[6;16;16t", 21, 38},     // square cells: 38 columns by 24 rows
      {"\x1b[6;2000;2000t", 1, 77},  // out of reason: taken as 1:2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer + 1);
    auto pty = Start({{"TEXTPIC_DISPLAY", "terminal"}});
    pty->Send(c.answer);  // waits for the program's query in its input
    ASSERT_TRUE(pty->WaitFor([&c](PtyScreen& s) {
      return s.CellAt(0, c.left).background == Blue &&
             s.CellAt(23, c.left + c.columns - 1).background == Red &&
             s.CellAt(0, c.left - 1).background == Outside &&
             s.CellAt(0, c.left + c.columns).background == Outside;
    })) << pty->Screen().ScreenText();
    pty->Send("x");
    ASSERT_TRUE(pty->WaitForExit().has_value());
  }
}

TEST_F(BlockDisplayTest, DisplayNames) {
  const struct {
    const char* value;
    bool blocks;  // else one screen cell per terminal cell
  } cases[] = {{"terminal", true}, {"", true}, {"text", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("TEXTPIC_DISPLAY=") + c.value);
    auto pty = Start({{"TEXTPIC_DISPLAY", c.value}});
    if (c.blocks) {
      WaitForPicture(*pty);
    } else {
      ASSERT_TRUE(pty->WaitForText(23, "screen needs 80x50, terminal is 80x24"))
          << pty->Screen().ScreenText();
      // The notice may come before the rest of the first drawing has been read.
      EXPECT_TRUE(pty->WaitFor([](PtyScreen& s) {
        return s.CellAt(0, 0).background == Blue && s.CellAt(22, 79).background == Blue;
      })) << pty->Screen().ScreenText();
      EXPECT_EQ(pty->Output().find("\x1b]4;"), std::string::npos);
    }
    pty->Send("x");
    ASSERT_TRUE(pty->WaitForExit().has_value());
  }
}

}  // namespace
