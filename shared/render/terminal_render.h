// SPDX-License-Identifier: GPL-2.0-or-later
// Turning screen frames into the bytes a colour terminal needs to show them.
// Pure: nothing here touches a terminal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "screen.h"

enum class ColorMode { Ansi16, TrueColor };

// TrueColor when COLORTERM says "truecolor" or "24bit", else Ansi16.
ColorMode ColorModeFromEnvironment();

// The SGR sequence that sets an attribute's foreground and background:
// the exact VGA colours in TrueColor, the matching ANSI colours (30..37,
// 90..97 / 40..47, 100..107) in Ansi16. Other pen settings are left alone.
std::string AttributeSgr(std::uint8_t attribute, ColorMode mode);
// AttributeSgr of every attribute, by attribute.
std::array<std::string, 256> AttributeSgrTable(ColorMode mode);

// The part of a terminal of the given size that shows the picture. A terminal
// smaller than the screen shows the top-left part of it and a notice on its
// last row.
struct TerminalLayout {
  int pictureRows;
  int pictureColumns;
  bool notice;
};
TerminalLayout LayoutFor(int terminalRows, int terminalColumns);

// The notice for a terminal too small for the screen, before cutting to width.
std::string SizeNotice(int terminalRows, int terminalColumns);

// Keeps what the terminal shows and sends only what changed. Assumes the
// terminal's autowrap is off and nothing else writes to it between calls
// (call Invalidate when something may have).
class TerminalCanvas {
 public:
  explicit TerminalCanvas(ColorMode mode);

  // The bytes of one presentation making a terminal of the given size show
  // `frame`, wrapped in synchronized output; empty when it already does. A
  // change of size redraws everything.
  std::string Render(const ScreenFrame& frame, int terminalRows, int terminalColumns);

  // The terminal's content is unknown: the next Render redraws everything.
  void Invalidate() { valid_ = false; }

  ColorMode mode() const { return mode_; }

 private:
  void MoveTo(int row, int column);
  void SetPen(std::uint8_t attribute);
  void WriteCell(int row, int column, ScreenCell cell);
  void DrawRow(const ScreenFrame& frame, int row, int columns, bool everything);
  std::size_t GapCost(const ScreenFrame& frame, int row, int from, int to, std::uint8_t target) const;

  ColorMode mode_;
  std::array<std::string, 256> sgr_;  // AttributeSgr for every attribute
  ScreenFrame shown_{};
  bool valid_ = false;
  int rows_ = 0;
  int columns_ = 0;
  int pen_ = -1;         // the attribute the terminal's pen holds; -1 for none of ours
  int cursor_row_ = -1;  // -1: position unknown
  int cursor_column_ = -1;
  std::string out_;
};

// The whole frame as standalone coloured text: 50 lines of CP437 characters
// in UTF-8 with their SGR, each line ending in SGR 0 and "\n".
std::string RenderFrameText(const ScreenFrame& frame, ColorMode mode);

// `body` inside synchronized output, so the terminal shows it at once;
// nothing for nothing.
std::string Synchronized(std::string_view body);

// `value` in decimal, as escape sequences take their numbers, added to `out`.
void AppendNumber(std::string& out, std::uint32_t value);
