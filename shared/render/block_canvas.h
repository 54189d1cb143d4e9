// SPDX-License-Identifier: GPL-2.0-or-later
// The whole screen as a picture made of terminal cells: each cell a block
// symbol (half blocks, quadrants, sextants) in two colours that match the
// screen pixels under it, fitted to the terminal in the screen's shape.
// Pure: nothing here touches a terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "palette.h"
#include "screen.h"
#include "screen_shape.h"

// How the terminal is told colours. Indexed16 uses ANSI 0..15 for the VGA
// colours (exact once the terminal's palette holds VGA's); Indexed256 the
// nearest of the 6x6x6 cube and grey ramp, which no one redefines.
enum class BlockColors { TrueColor, Indexed256, Indexed16 };
// The symbols the terminal draws: each set includes the ones before it.
enum class BlockSymbols { Halves, Quadrants, Sextants };

struct BlockStyle {
  BlockColors colors = BlockColors::Indexed16;
  BlockSymbols symbols = BlockSymbols::Quadrants;
  ScreenShape shape = ScreenShape::Square;
};

// What the terminal can do, judged from its environment, looked up by name
// (std::getenv in use; a table in tests).
struct TerminalTraits {
  BlockColors colors;
  BlockSymbols symbols;
  // The 16 ANSI colours may be set to VGA's (OSC 4) and put back (OSC 104).
  bool setPalette;
  // For text that outlives the program, which cannot count on a palette set for it.
  BlockColors lasting;
};
using EnvironmentLookup = std::function<const char*(const char*)>;
TerminalTraits TerminalTraitsFrom(const EnvironmentLookup& lookup);
TerminalTraits TerminalTraitsFromEnvironment();

// Sets ANSI colours 0..15 to the VGA colours they stand for, and puts the
// terminal's own palette back.
std::string VgaPaletteSequence();
inline constexpr std::string_view PaletteRestoreSequence = "\x1b]104\x1b\\";

// Where the picture goes: the largest area of whole cells within rows x
// columns that has the screen's shape, centred, and at most a cell for each
// screen pixel. A cell's pixel size of 0
// means unknown, taken as 1 wide by 2 high; sizes out of reason count as
// unknown too.
struct BlockLayout {
  int top = 0;
  int left = 0;
  int rows = 0;
  int columns = 0;
};
BlockLayout FitBlocks(int rows, int columns, int cellWidth, int cellHeight, ScreenShape shape);
bool SensibleCellSize(int cellWidth, int cellHeight);

// One terminal cell of the picture. Colours are 0xRRGGBB in TrueColor, else
// the VGA index (Indexed16) or the terminal's colour number (Indexed256).
// A cell of one colour is a space with foreground equal to background.
struct BlockCell {
  char32_t symbol = U' ';
  std::uint32_t foreground = 0;
  std::uint32_t background = 0;
  friend bool operator==(const BlockCell&, const BlockCell&) = default;
};

// The frame drawn as rows x columns cells, row-major.
std::vector<BlockCell> ChooseBlocks(const ScreenFrame& frame, int rows, int columns, const BlockStyle& style);
// The same for the cells of a range only, the others left as `cells` holds them.
struct CellRange {
  int row0, row1, column0, column1;  // half open
};
void ChooseBlocksIn(const ScreenFrame& frame, int rows, int columns, const BlockStyle& style,
                    const CellRange& range, std::vector<BlockCell>& cells);

// The SGR that gives a cell its colours.
std::string BlockCellSgr(const BlockCell& cell, BlockColors colors);

// The frame as standalone terminal text fitted into rows x columns: one line
// per picture row, no positioning, each ending in SGR 0 and "\n".
std::string RenderBlockText(const ScreenFrame& frame, int rows, int columns, int cellWidth, int cellHeight,
                            const BlockStyle& style);

// Keeps what the terminal shows and sends only the cells that changed. A
// caption goes on the terminal's last row, over the picture while it is up.
// Assumes autowrap is off and nothing else writes to
// the terminal between calls (call Invalidate when something may have).
class BlockCanvas {
 public:
  explicit BlockCanvas(const BlockStyle& style) : style_(style) {}

  // A cell's size in pixels, 0 for unknown. A change redraws everything.
  void SetCellSize(int cellWidth, int cellHeight);
  // Text on the last row, none when empty; drawn by the next Render.
  void SetCaption(std::string_view text);

  // The bytes of one presentation, in synchronized output; empty when the
  // terminal already shows `frame`. A change of size redraws everything.
  std::string Render(const ScreenFrame& frame, int terminalRows, int terminalColumns);
  void Invalidate() { valid_ = false; }

  // Where the picture lies in a terminal of that size.
  BlockLayout Layout(int terminalRows, int terminalColumns) const;
  bool HasCaption() const { return !caption_.empty(); }
  const BlockStyle& style() const { return style_; }

 private:
  void MoveTo(int row, int column);
  void WriteCell(int row, int column, const BlockCell& cell);
  void DrawCaption();

  BlockStyle style_;
  int cell_width_ = 0;
  int cell_height_ = 0;
  std::string caption_;
  std::string caption_shown_;
  bool valid_ = false;
  int rows_ = 0;
  int columns_ = 0;
  BlockLayout layout_{};
  std::vector<BlockCell> shown_;
  std::vector<BlockCell> cells_;      // what the last frame came to
  ScreenFrame frame_{};               // the last frame
  std::int64_t pen_foreground_ = -1;  // -1: not known to be ours
  std::int64_t pen_background_ = -1;
  int cursor_row_ = -1;
  int cursor_column_ = -1;
  std::string out_;
};
