// SPDX-License-Identifier: GPL-2.0-or-later
// Character set and rendering, checked by feeding the bytes to a terminal
// emulator and reading the cells back.
#include "terminal_render.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>

#include "cp437.h"
#include "palette.h"
#include "pty_screen.h"

namespace {

ScreenFrame RandomFrame(std::uint32_t seed) {
  std::mt19937 random(seed);
  ScreenFrame frame;
  for (auto& byte : frame) byte = static_cast<std::uint8_t>(random());
  return frame;
}

// Changes `count` distinct random cells (both bytes, so each really differs).
ScreenFrame ChangeCells(ScreenFrame frame, int count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::set<int> picked;
  while (static_cast<int>(picked.size()) < count) picked.insert(static_cast<int>(random() % 4000));
  for (int cell : picked) {
    frame[2 * static_cast<std::size_t>(cell)] ^= static_cast<std::uint8_t>(1 + random() % 255);
    frame[2 * static_cast<std::size_t>(cell) + 1] ^= static_cast<std::uint8_t>(1 + random() % 255);
  }
  return frame;
}

::testing::AssertionResult Shows(const EmulatedTerminal& term, const ScreenFrame& frame,
                                 int rows = ScreenRows, int columns = ScreenColumns) {
  const std::string difference = FirstDifference(term, frame, rows, columns);
  if (difference.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << difference;
}

// Whether nothing was drawn in the emulator outside the top-left rows x columns.
::testing::AssertionResult UntouchedOutside(const EmulatedTerminal& term, int rows, int columns) {
  for (int r = 0; r < term.rows(); ++r)
    for (int c = 0; c < term.columns(); ++c) {
      if (r < rows && c < columns) continue;
      const auto got = term.CellAt(r, c);
      if (got.text != " " || got.background != EmulatedTerminal::DefaultBackground)
        return ::testing::AssertionFailure() << "drawn outside the terminal at " << r << "," << c;
    }
  return ::testing::AssertionSuccess();
}

const ColorMode BothModes[] = {ColorMode::Ansi16, ColorMode::TrueColor};

}  // namespace

TEST(Cp437, KnownCodes) {
  const struct {
    int code;
    const char* utf8;
  } cases[] = {
      {0, " "},   {1, "☺"},   {2, "☻"},   {3, "♥"},   {7, "•"},   {10, "◙"},  {13, "♪"},  {27, "←"},
      {31, "▼"},  {32, " "},  {65, "A"},  {126, "~"}, {127, "⌂"}, {128, "Ç"}, {155, "¢"}, {158, "₧"},
      {169, "⌐"}, {176, "░"}, {179, "│"}, {196, "─"}, {201, "╔"}, {219, "█"}, {223, "▀"}, {224, "α"},
      {225, "ß"}, {230, "µ"}, {249, "∙"}, {250, "·"}, {254, "■"}, {255, " "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Cp437Utf8(static_cast<std::uint8_t>(c.code)), c.utf8) << "code " << c.code;
}

TEST(Cp437, EveryCodeHasItsOwnCharacterExceptTheBlanks) {
  std::set<char32_t> seen;
  for (int code = 0; code < 256; ++code) {
    const char32_t c = Cp437CodePoint(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(c >= 0x20 && c != 0x7F && (c < 0x80 || c >= 0xA0)) << "control code at " << code;
    seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 254u);  // 0 and 255 share the space with 32
}

TEST(AttributeSgr, MapsVgaColoursToAnsiAndRgb) {
  const struct {
    int attribute;
    ColorMode mode;
    const char* sgr;
  } cases[] = {
      {0x07, ColorMode::Ansi16, "\x1b[37;40m"},
      {0x1E, ColorMode::Ansi16, "\x1b[93;44m"},   // yellow on blue
      {0x61, ColorMode::Ansi16, "\x1b[34;43m"},   // blue on brown
      {0x4F, ColorMode::Ansi16, "\x1b[97;41m"},   // white on red
      {0x8C, ColorMode::Ansi16, "\x1b[91;100m"},  // bright background from bit 7
      {0xB9, ColorMode::Ansi16, "\x1b[94;106m"},
      {0x1E, ColorMode::TrueColor, "\x1b[38;2;255;255;85;48;2;0;0;170m"},
      {0xC6, ColorMode::TrueColor, "\x1b[38;2;170;85;0;48;2;255;85;85m"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AttributeSgr(static_cast<std::uint8_t>(c.attribute), c.mode), c.sgr)
        << "attribute " << c.attribute;
}

TEST(ColorMode, FromColorTerm) {
  const struct {
    const char* value;
    ColorMode mode;
  } cases[] = {{nullptr, ColorMode::Ansi16},
               {"truecolor", ColorMode::TrueColor},
               {"24bit", ColorMode::TrueColor},
               {"yes", ColorMode::Ansi16}};
  const char* outside = std::getenv("COLORTERM");
  const bool wasSet = outside != nullptr;
  const std::string saved = wasSet ? outside : "";
  for (const auto& c : cases) {
    if (c.value != nullptr)
      ::setenv("COLORTERM", c.value, 1);
    else
      ::unsetenv("COLORTERM");
    EXPECT_EQ(ColorModeFromEnvironment(), c.mode) << (c.value ? c.value : "unset");
  }
  if (wasSet)
    ::setenv("COLORTERM", saved.c_str(), 1);
  else
    ::unsetenv("COLORTERM");
}

TEST(TerminalCanvas, FullScreenShowsEveryCharacterAndAttribute) {
  ScreenFrame frame;
  for (int i = 0; i < 4000; ++i) {
    frame[2 * static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    frame[2 * static_cast<std::size_t>(i) + 1] = static_cast<std::uint8_t>(i * 7 + i / 256);
  }
  for (ColorMode mode : BothModes) {
    EmulatedTerminal term(ScreenRows, ScreenColumns);
    TerminalCanvas canvas(mode);
    const std::string bytes = canvas.Render(frame, ScreenRows, ScreenColumns);
    EXPECT_TRUE(bytes.starts_with("\x1b[?2026h"));
    EXPECT_TRUE(bytes.ends_with("\x1b[?2026l"));
    term.Feed(bytes);
    EXPECT_TRUE(Shows(term, frame));
  }
}

TEST(TerminalCanvas, SendsOnlyChanges) {
  for (ColorMode mode : BothModes) {
    SCOPED_TRACE(mode == ColorMode::Ansi16 ? "ansi16" : "truecolor");
    EmulatedTerminal term(ScreenRows, ScreenColumns);
    TerminalCanvas canvas(mode);
    ScreenFrame frame = RandomFrame(1);
    const std::string full = canvas.Render(frame, ScreenRows, ScreenColumns);
    term.Feed(full);
    EXPECT_EQ(canvas.Render(frame, ScreenRows, ScreenColumns), "");

    // A film frame: a tenth of the cells change.
    for (std::uint32_t step = 0; step < 5; ++step) {
      frame = ChangeCells(frame, 400, 100 + step);
      const std::string diff = canvas.Render(frame, ScreenRows, ScreenColumns);
      // Each changed cell costs at most a cursor move, a pen change and a character.
      const std::size_t perCell = 8 + AttributeSgr(0xFF, mode).size() + 3;
      EXPECT_LE(diff.size(), 400 * perCell);
      EXPECT_LT(diff.size(), full.size() / 2);
      term.Feed(diff);
      ASSERT_TRUE(Shows(term, frame)) << "after step " << step;
    }

    // The terminal lost its content: everything is sent again.
    term.Feed("\x1b[2J");
    canvas.Invalidate();
    term.Feed(canvas.Render(frame, ScreenRows, ScreenColumns));
    EXPECT_TRUE(Shows(term, frame));
  }
}

// A cell whose character stays but whose colours change must still be sent:
// foreground alone, background alone, and the bright-background bit alone.
TEST(TerminalCanvas, AttributeOnlyChangesAreSent) {
  for (ColorMode mode : BothModes) {
    SCOPED_TRACE(mode == ColorMode::Ansi16 ? "ansi16" : "truecolor");
    EmulatedTerminal term(ScreenRows, ScreenColumns);
    TerminalCanvas canvas(mode);
    ScreenFrame frame = RandomFrame(7);
    term.Feed(canvas.Render(frame, ScreenRows, ScreenColumns));
    for (const std::uint8_t flip : {std::uint8_t{0x0F}, std::uint8_t{0x70}, std::uint8_t{0x80}}) {
      SCOPED_TRACE(static_cast<int>(flip));
      ScreenFrame next = frame;
      for (int cell = 3; cell < 4000; cell += 97) next[2 * static_cast<std::size_t>(cell) + 1] ^= flip;
      const std::string diff = canvas.Render(next, ScreenRows, ScreenColumns);
      EXPECT_FALSE(diff.empty());
      term.Feed(diff);
      ASSERT_TRUE(Shows(term, next));
      frame = next;
    }
  }
}

TEST(TerminalCanvas, ContiguousAndNearbyChangesNeedOneCursorMove) {
  TerminalCanvas canvas(ColorMode::Ansi16);
  ScreenFrame frame = BlankFrame();
  canvas.Render(frame, ScreenRows, ScreenColumns);
  // Runs at columns 5..14 and 17..20 on row 10, with a short unchanged gap.
  for (int c : {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 18, 19, 20})
    PutCell(frame, 10, c, ScreenCell{'#', 0x07});
  const std::string diff = canvas.Render(frame, ScreenRows, ScreenColumns);
  EXPECT_EQ(diff, "\x1b[?2026h\x1b[11;6H##########  ####\x1b[?2026l");
}

TEST(TerminalCanvas, SmallTerminalShowsWhatFitsAndANotice) {
  const struct {
    int rows, columns;
    int pictureRows, pictureColumns;
    const char* notice;
  } cases[] = {
      {30, 70, 29, 70, "screen needs 80x50, terminal is 70x30"},
      {50, 79, 49, 79, "screen needs 80x50, terminal is 79x50"},
      {49, 80, 48, 80, "screen needs 80x50, terminal is 80x49"},
      {20, 120, 19, 80, "screen needs 80x50, terminal is 120x20"},
      {60, 60, 50, 60, "screen needs 80x50, terminal is 60x60"},
      {5, 30, 4, 30, "screen needs 80x50, terminal i"},
      {1, 10, 0, 10, "screen nee"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    // The emulator is bigger than the terminal the canvas is told about, so
    // anything written past the terminal's edges stays visible.
    EmulatedTerminal term(c.rows + 10, c.columns + 20);
    TerminalCanvas canvas(ColorMode::TrueColor);
    ScreenFrame frame = RandomFrame(7);
    term.Feed(canvas.Render(frame, c.rows, c.columns));
    EXPECT_TRUE(Shows(term, frame, c.pictureRows, c.pictureColumns));
    std::string want = c.notice;
    want.resize(static_cast<std::size_t>(c.columns), ' ');
    EXPECT_EQ(term.RowText(c.rows - 1).substr(0, want.size()), want);
    EXPECT_TRUE(UntouchedOutside(term, c.rows, c.columns));

    frame = ChangeCells(frame, 4000, 8);
    term.Feed(canvas.Render(frame, c.rows, c.columns));
    EXPECT_TRUE(Shows(term, frame, c.pictureRows, c.pictureColumns));
    EXPECT_EQ(term.RowText(c.rows - 1).substr(0, want.size()), want);
    EXPECT_TRUE(UntouchedOutside(term, c.rows, c.columns));
  }
}

TEST(TerminalCanvas, NewSizeRedrawsEverything) {
  TerminalCanvas canvas(ColorMode::Ansi16);
  const ScreenFrame frame = RandomFrame(3);
  EmulatedTerminal term(30, 70);
  canvas.Render(frame, 60, 100);
  term.Feed(canvas.Render(frame, 30, 70));
  EXPECT_TRUE(Shows(term, frame, 29, 70));
  EXPECT_EQ(term.RowText(29).substr(0, 20), "screen needs 80x50, ");

  term.Resize(60, 100);
  term.Feed(canvas.Render(frame, 60, 100));
  EXPECT_TRUE(Shows(term, frame));
  EXPECT_EQ(term.RowText(59), std::string(100, ' '));
}

TEST(RenderFrameText, FiftyStandaloneLines) {
  const ScreenFrame frame = RandomFrame(11);
  for (ColorMode mode : BothModes) {
    const std::string text = RenderFrameText(frame, mode);
    EmulatedTerminal term(ScreenRows, ScreenColumns);
    std::size_t start = 0;
    int row = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = text.substr(start, end - start);
      EXPECT_TRUE(line.ends_with("\x1b[0m")) << "line " << row;
      // Each line starts from a reset pen: it must set its own colours.
      term.Feed("\x1b[0m\x1b[" + std::to_string(row + 1) + "H" + line);
      ++row;
    }
    EXPECT_EQ(row, ScreenRows);
    EXPECT_EQ(start, text.size());
    EXPECT_TRUE(Shows(term, frame));
  }
}
