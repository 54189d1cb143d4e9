// SPDX-License-Identifier: GPL-2.0-or-later
// The block picture: where it goes, which symbols and colours each terminal
// cell gets, what is sent again when the frame changes, and what the
// terminal's environment says it can draw.
#include "block_canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "pty_screen.h"

namespace {

// Frame rows [row0, row1) x columns [column0, column1) get the attribute, as spaces.
void Fill(ScreenFrame& frame, int row0, int row1, int column0, int column1, std::uint8_t attribute) {
  for (int r = row0; r < row1; ++r)
    for (int c = column0; c < column1; ++c) PutCell(frame, r, c, {' ', attribute});
}

ScreenFrame TopBlueBottomRed() {
  ScreenFrame frame{};
  Fill(frame, 0, 25, 0, ScreenColumns, 0x10);
  Fill(frame, 25, ScreenRows, 0, ScreenColumns, 0x40);
  return frame;
}

std::uint32_t Packed(const Rgb& c) { return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b; }

// The characters that bytes put on the screen, escape sequences left out.
int PrintedCharacters(std::string_view bytes) {
  int printed = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == 0x1b) {
      ++i;
      if (i < bytes.size() && bytes[i] == '[') {
        while (i + 1 < bytes.size() && !(bytes[i + 1] >= 0x40 && bytes[i + 1] <= 0x7e)) ++i;
        ++i;
      }
      continue;
    }
    if ((byte & 0xC0) != 0x80) ++printed;
  }
  return printed;
}

TEST(BlockLayout, WholeScreenAsLargeAsFitsCentredInItsShape) {
  const struct {
    int rows, columns, cellWidth, cellHeight;
    ScreenShape shape;
  } cases[] = {
      {24, 80, 0, 0, ScreenShape::Square},       {40, 120, 0, 0, ScreenShape::Square},
      {60, 200, 0, 0, ScreenShape::Square},      {12, 40, 0, 0, ScreenShape::Square},
      {24, 80, 0, 0, ScreenShape::FourThirds},   {50, 300, 9, 18, ScreenShape::Square},
      {40, 100, 10, 24, ScreenShape::Square},    {30, 80, 8, 16, ScreenShape::FourThirds},
      {24, 80, 2000, 2000, ScreenShape::Square},  // out of reason: as unknown
      {5000, 5000, 0, 0, ScreenShape::Square},    // no more cells than screen pixels
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + " cell " +
                 std::to_string(c.cellWidth) + "x" + std::to_string(c.cellHeight));
    BlockCanvas canvas({BlockColors::TrueColor, BlockSymbols::Quadrants, c.shape});
    canvas.SetCellSize(c.cellWidth, c.cellHeight);
    const BlockLayout layout = canvas.Layout(c.rows, c.columns);
    const int rows = c.rows;
    EXPECT_GE(layout.top, 0);
    EXPECT_GE(layout.left, 0);
    EXPECT_LE(layout.top + layout.rows, rows);
    EXPECT_LE(layout.left + layout.columns, c.columns);
    EXPECT_TRUE(layout.rows == std::min(rows, 400) || layout.columns == std::min(c.columns, 640));
    EXPECT_LE(layout.columns, 640);
    EXPECT_LE(layout.rows, 400);
    EXPECT_LE(std::abs(2 * layout.left + layout.columns - c.columns), 1);
    EXPECT_LE(std::abs(2 * layout.top + layout.rows - rows), 1);
    const bool sensible = SensibleCellSize(c.cellWidth, c.cellHeight);
    const double cellAspect = sensible ? static_cast<double>(c.cellHeight) / c.cellWidth : 2.0;
    const double shown = layout.columns / (layout.rows * cellAspect);
    const double wanted = 640.0 / ShownScreenHeight(c.shape);
    EXPECT_NEAR(shown / wanted, 1.0, 0.06) << layout.columns << "x" << layout.rows;
  }
  // Where the picture is narrower than the terminal, the sides are what is left.
  const BlockLayout small = FitBlocks(23, 80, 0, 0, ScreenShape::Square);
  EXPECT_EQ(small.rows, 23);
  EXPECT_EQ(small.columns, 74);
  EXPECT_EQ(small.left, 3);
  EXPECT_EQ(small.top, 0);
}

TEST(BlockSymbols, TwoFlatColoursGiveSpacesAndOneHalfBlockWhereTheyMeet) {
  const ScreenFrame frame = TopBlueBottomRed();
  const struct {
    BlockColors colors;
    std::uint32_t blue, red;
  } cases[] = {
      {BlockColors::TrueColor, Packed(VgaPalette[1]), Packed(VgaPalette[4])},
      {BlockColors::Indexed16, 1, 4},
      {BlockColors::Indexed256, 19, 124},  // the cube's 0,0,175 and 175,0,0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.colors));
    // 23 rows: the colours meet half way down row 11.
    const std::vector<BlockCell> cells = ChooseBlocks(frame, 23, 74, {c.colors, BlockSymbols::Sextants});
    ASSERT_EQ(cells.size(), 23u * 74u);
    for (int r = 0; r < 23; ++r)
      for (int col = 0; col < 74; ++col) {
        const BlockCell& got = cells[static_cast<std::size_t>(r * 74 + col)];
        const BlockCell want = r < 11    ? BlockCell{U' ', c.blue, c.blue}
                               : r == 11 ? BlockCell{U'\u2584', c.red, c.blue}
                                         : BlockCell{U' ', c.red, c.red};
        ASSERT_EQ(got, want) << "row " << r << " column " << col;
      }
  }
}

TEST(BlockSymbols, QuadrantsSextantsAndHalvesByWhatTheTerminalDraws) {
  // One terminal cell for the whole screen; the top right in red on blue.
  const struct {
    int redRows;  // frame rows from the top that are red on the right
    BlockSymbols symbols;
    char32_t want;
  } cases[] = {
      {25, BlockSymbols::Quadrants, U'\u259D'},     // upper right quadrant
      {25, BlockSymbols::Sextants, U'\u259D'},      // a quadrant is no sextant
      {50, BlockSymbols::Halves, U'\u2590'},        // right half
      {17, BlockSymbols::Sextants, U'\U0001FB01'},  // upper right sextant
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.redRows) + " " + std::to_string(static_cast<int>(c.symbols)));
    ScreenFrame frame{};
    Fill(frame, 0, ScreenRows, 0, ScreenColumns, 0x10);
    Fill(frame, 0, c.redRows, 40, 80, 0x40);
    const std::vector<BlockCell> cells = ChooseBlocks(frame, 1, 1, {BlockColors::Indexed16, c.symbols});
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(cells[0].symbol), static_cast<std::uint32_t>(c.want));
    EXPECT_EQ(cells[0].background, 1u);
    if (c.want != U' ') {
      EXPECT_EQ(cells[0].foreground, 4u);
    }
  }
}

TEST(BlockCanvas, ShowsTheFrameAndRewritesOnlyTheCellsAChangeCovers) {
  for (const BlockColors colors : {BlockColors::TrueColor, BlockColors::Indexed16}) {
    SCOPED_TRACE(static_cast<int>(colors));
    const BlockStyle style{colors, BlockSymbols::Quadrants};
    BlockCanvas canvas(style);
    EmulatedTerminal terminal(24, 80);
    const ScreenFrame before = TopBlueBottomRed();
    const std::string first = canvas.Render(before, 24, 80);
    ASSERT_TRUE(first.starts_with("\x1b[?2026h"));
    ASSERT_TRUE(first.ends_with("\x1b[?2026l"));
    terminal.Feed(first);
    EXPECT_EQ(canvas.Render(before, 24, 80), "");  // nothing changed

    ScreenFrame after = before;
    PutCell(after, 10, 10, {0xDB, 0x0E});  // a yellow full block
    const BlockLayout layout = canvas.Layout(24, 80);
    const std::vector<BlockCell> old = ChooseBlocks(before, layout.rows, layout.columns, style);
    const std::vector<BlockCell> now = ChooseBlocks(after, layout.rows, layout.columns, style);
    int changed = 0;
    for (std::size_t i = 0; i < old.size(); ++i) changed += old[i] == now[i] ? 0 : 1;
    const std::string update = canvas.Render(after, 24, 80);
    EXPECT_GT(changed, 0);
    EXPECT_LE(changed, 4);  // a frame cell is smaller than a terminal cell here
    EXPECT_EQ(PrintedCharacters(update), changed);
    terminal.Feed(update);

    // What the terminal shows is what a fresh drawing of the new frame shows.
    EmulatedTerminal fresh(24, 80);
    BlockCanvas again(style);
    fresh.Feed(again.Render(after, 24, 80));
    for (int r = 0; r < 24; ++r)
      for (int c = 0; c < 80; ++c) {
        const auto a = terminal.CellAt(r, c), b = fresh.CellAt(r, c);
        ASSERT_TRUE(a.text == b.text && a.background == b.background &&
                    (a.text == " " || a.foreground == b.foreground))
            << r << "," << c;
      }
    // The picture's colours are the screen's, the sides the terminal's own.
    // 77 columns by 24 rows from column 1.
    EXPECT_EQ(terminal.CellAt(0, 1).background, VgaPalette[1]);
    EXPECT_EQ(terminal.CellAt(23, 77).background, VgaPalette[4]);
    EXPECT_EQ(terminal.CellAt(0, 0).background, EmulatedTerminal::DefaultBackground);
    EXPECT_EQ(terminal.CellAt(0, 78).background, EmulatedTerminal::DefaultBackground);
  }
}

TEST(BlockCanvas, CaptionOnTheLastRowComesAndGoes) {
  BlockCanvas canvas({BlockColors::Indexed16, BlockSymbols::Quadrants});
  EmulatedTerminal terminal(24, 80);
  const ScreenFrame frame = TopBlueBottomRed();
  terminal.Feed(canvas.Render(frame, 24, 80));
  EXPECT_EQ(terminal.CellAt(23, 40).background, VgaPalette[4]);
  canvas.SetCaption("frame 3 of 9\x07");
  const std::string shown = canvas.Render(frame, 24, 80);
  terminal.Feed(shown);
  EXPECT_EQ(terminal.RowText(23), "frame 3 of 9?" + std::string(67, ' '));
  EXPECT_EQ(terminal.CellAt(23, 0).background, VgaPalette[7]);
  EXPECT_EQ(terminal.CellAt(23, 79).background, VgaPalette[7]);
  EXPECT_EQ(PrintedCharacters(shown), 80);  // the rest of the picture stays as it was
  // A new frame under the caption leaves it be.
  ScreenFrame changed = frame;
  PutCell(changed, 49, 40, {' ', 0x20});
  terminal.Feed(canvas.Render(changed, 24, 80));
  EXPECT_EQ(terminal.RowText(23), "frame 3 of 9?" + std::string(67, ' '));
  canvas.SetCaption("");
  const std::string gone = canvas.Render(changed, 24, 80);
  terminal.Feed(gone);
  EXPECT_EQ(PrintedCharacters(gone), 77);
  EXPECT_EQ(terminal.CellAt(23, 0).background, EmulatedTerminal::DefaultBackground);
  EXPECT_EQ(terminal.CellAt(23, 20).background, VgaPalette[4]);
  EXPECT_EQ(terminal.CellAt(23, 79).background, EmulatedTerminal::DefaultBackground);
  const auto green = terminal.CellAt(23, 39);  // the new frame's green shows
  EXPECT_TRUE(green.background == VgaPalette[2] || (green.text != " " && green.foreground == VgaPalette[2]));
}

TEST(TerminalTraits, ColoursAndSymbolsFromTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  using enum BlockColors;
  using enum BlockSymbols;
  const struct {
    Env env;
    BlockColors colors;
    BlockSymbols symbols;
    bool setPalette;
    BlockColors lasting;  // for text kept after the program
  } cases[] = {
      {{{"TERM", "xterm-256color"}}, Indexed16, Quadrants, true, Indexed256},
      {{{"TERM", "xterm"}}, Indexed16, Quadrants, true, Indexed16},
      {{{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, TrueColor, Quadrants, false, TrueColor},
      {{{"TERM", "xterm"}, {"COLORTERM", "24bit"}}, TrueColor, Quadrants, false, TrueColor},
      {{{"TERM", "xterm-direct"}}, TrueColor, Quadrants, false, TrueColor},
      {{{"TERM", "xterm-kitty"}, {"KITTY_WINDOW_ID", "1"}}, TrueColor, Sextants, false, TrueColor},
      {{{"TERM", "xterm-256color"}, {"WEZTERM_EXECUTABLE", "/usr/bin/wezterm"}},
       TrueColor,
       Sextants,
       false,
       TrueColor},
      {{{"TERM", "foot"}}, TrueColor, Sextants, false, TrueColor},
      {{{"TERM", "linux"}}, Indexed16, Halves, false, Indexed16},
      {{{"TERM", "screen-256color"}}, Indexed256, Quadrants, false, Indexed256},
      {{{"TERM", "tmux"}}, Indexed16, Quadrants, false, Indexed16},
      {{{"TERM", "rxvt-unicode-256color"}, {"COLORTERM", "rxvt-xpm"}},
       Indexed256,
       Quadrants,
       false,
       Indexed256},
      {{{"TERM", "rxvt-unicode"}}, Indexed16, Quadrants, false, Indexed16},
      {{{"TERM", "dumb"}}, Indexed16, Quadrants, false, Indexed16},
      {{}, Indexed16, Quadrants, false, Indexed16},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& [k, v] : c.env) trace += k + "=" + v + " ";
    SCOPED_TRACE(trace);
    const TerminalTraits traits = TerminalTraitsFrom([&c](const char* name) -> const char* {
      const auto at = c.env.find(name);
      return at != c.env.end() ? at->second.c_str() : nullptr;
    });
    EXPECT_EQ(traits.colors, c.colors);
    EXPECT_EQ(traits.symbols, c.symbols);
    EXPECT_EQ(traits.setPalette, c.setPalette);
    EXPECT_EQ(traits.lasting, c.lasting);
  }
}

TEST(TerminalTraits, PaletteSetsEachAnsiColourToTheVgaColourItStandsFor) {
  const std::string palette = VgaPaletteSequence();
  // ANSI 1 is red, VGA 4; ANSI 3 yellow shows VGA 6's brown; ANSI 4 blue is VGA 1.
  for (const char* entry :
       {"\x1b]4;0;rgb:00/00/00\x1b\\", "\x1b]4;1;rgb:aa/00/00\x1b\\", "\x1b]4;3;rgb:aa/55/00\x1b\\",
        "\x1b]4;4;rgb:00/00/aa\x1b\\", "\x1b]4;8;rgb:55/55/55\x1b\\", "\x1b]4;11;rgb:ff/ff/55\x1b\\",
        "\x1b]4;15;rgb:ff/ff/ff\x1b\\"})
    EXPECT_NE(palette.find(entry), std::string::npos) << entry + 1;
  std::size_t entries = 0;
  for (std::size_t at = palette.find("\x1b]4;"); at != std::string::npos;
       at = palette.find("\x1b]4;", at + 1))
    ++entries;
  EXPECT_EQ(entries, 16u);
}

}  // namespace
