// SPDX-License-Identifier: GPL-2.0-or-later
#include "terminal_render.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "cp437.h"
#include "palette.h"

namespace {

constexpr std::string_view SyncBegin = "\x1b[?2026h";
constexpr std::string_view SyncEnd = "\x1b[?2026l";
constexpr std::string_view PenReset = "\x1b[0m";
// Rewriting more unchanged cells than this to avoid a cursor move never pays.
constexpr int MaxGapRewrite = 12;

std::size_t NumberLength(int value) {
  std::size_t n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

std::size_t CursorMoveLength(int row, int column) {
  // CSI row H, or CSI row ; column H
  return 3 + NumberLength(row + 1) + (column == 0 ? 0 : 1 + NumberLength(column + 1));
}

void AppendCursorMove(std::string& out, int row, int column) {
  out += "\x1b[";
  AppendNumber(out, row + 1);
  if (column != 0) {
    out += ';';
    AppendNumber(out, column + 1);
  }
  out += 'H';
}

void AppendRgb(std::string& out, const Rgb& c) {
  AppendNumber(out, c.r);
  out += ';';
  AppendNumber(out, c.g);
  out += ';';
  AppendNumber(out, c.b);
}

}  // namespace

ColorMode ColorModeFromEnvironment() {
  const char* value = std::getenv("COLORTERM");
  if (value == nullptr) return ColorMode::Ansi16;
  const std::string_view v = value;
  return v == "truecolor" || v == "24bit" ? ColorMode::TrueColor : ColorMode::Ansi16;
}

std::string AttributeSgr(std::uint8_t attribute, ColorMode mode) {
  const int fg = ForegroundIndex(attribute);
  const int bg = BackgroundIndex(attribute);
  std::string out = "\x1b[";
  if (mode == ColorMode::TrueColor) {
    out += "38;2;";
    AppendRgb(out, VgaPalette[static_cast<std::size_t>(fg)]);
    out += ";48;2;";
    AppendRgb(out, VgaPalette[static_cast<std::size_t>(bg)]);
  } else {
    const int fgAnsi = AnsiColorOfVga(fg);
    const int bgAnsi = AnsiColorOfVga(bg);
    AppendNumber(out, fgAnsi < 8 ? 30 + fgAnsi : 90 + fgAnsi - 8);
    out += ';';
    AppendNumber(out, bgAnsi < 8 ? 40 + bgAnsi : 100 + bgAnsi - 8);
  }
  out += 'm';
  return out;
}

TerminalLayout LayoutFor(int terminalRows, int terminalColumns) {
  if (terminalRows >= ScreenRows && terminalColumns >= ScreenColumns)
    return {ScreenRows, ScreenColumns, false};
  return {std::clamp(terminalRows - 1, 0, ScreenRows), std::clamp(terminalColumns, 0, ScreenColumns), true};
}

std::string SizeNotice(int terminalRows, int terminalColumns) {
  std::string out = "screen needs 80x50, terminal is ";
  AppendNumber(out, std::max(terminalColumns, 0));
  out += 'x';
  AppendNumber(out, std::max(terminalRows, 0));
  return out;
}

std::array<std::string, 256> AttributeSgrTable(ColorMode mode) {
  std::array<std::string, 256> sgr;
  for (int a = 0; a < 256; ++a)
    sgr[static_cast<std::size_t>(a)] = AttributeSgr(static_cast<std::uint8_t>(a), mode);
  return sgr;
}

TerminalCanvas::TerminalCanvas(ColorMode mode) : mode_(mode), sgr_(AttributeSgrTable(mode)) {}

void TerminalCanvas::MoveTo(int row, int column) {
  if (row == cursor_row_ && column == cursor_column_) return;
  AppendCursorMove(out_, row, column);
  cursor_row_ = row;
  cursor_column_ = column;
}

void TerminalCanvas::SetPen(std::uint8_t attribute) {
  if (pen_ == attribute) return;
  out_ += sgr_[attribute];
  pen_ = attribute;
}

void TerminalCanvas::WriteCell(int row, int column, ScreenCell cell) {
  SetPen(cell.attribute);
  out_ += Cp437Utf8(cell.character);
  PutCell(shown_, row, column, cell);
  // In the last column the cursor stays put (autowrap off) or waits to wrap:
  // either way the next cell needs a move.
  if (column + 1 >= columns_) {
    cursor_row_ = -1;
    cursor_column_ = -1;
  } else {
    cursor_column_ = column + 1;
  }
}

std::size_t TerminalCanvas::GapCost(const ScreenFrame& frame, int row, int from, int to,
                                    std::uint8_t target) const {
  std::size_t cost = 0;
  int pen = pen_;
  for (int c = from; c < to; ++c) {
    const ScreenCell cell = CellAt(frame, row, c);
    if (pen != cell.attribute) {
      cost += sgr_[cell.attribute].size();
      pen = cell.attribute;
    }
    cost += Cp437Utf8(cell.character).size();
  }
  if (pen != target) cost += sgr_[target].size();
  return cost;
}

void TerminalCanvas::DrawRow(const ScreenFrame& frame, int row, int columns, bool everything) {
  for (int c = 0; c < columns; ++c) {
    const std::size_t at = CellOffset(row, c);
    if (!everything && frame[at] == shown_[at] && frame[at + 1] == shown_[at + 1]) continue;
    const ScreenCell cell = CellAt(frame, row, c);
    if (cursor_row_ == row && cursor_column_ >= 0 && cursor_column_ < c &&
        c - cursor_column_ <= MaxGapRewrite) {
      // A short run of unchanged cells: rewrite it when that is shorter than a move.
      const std::size_t move =
          CursorMoveLength(row, c) + (pen_ != cell.attribute ? sgr_[cell.attribute].size() : 0);
      if (GapCost(frame, row, cursor_column_, c, cell.attribute) <= move) {
        for (int g = cursor_column_; g < c; ++g) WriteCell(row, g, CellAt(frame, row, g));
      }
    }
    MoveTo(row, c);
    WriteCell(row, c, cell);
  }
}

std::string TerminalCanvas::Render(const ScreenFrame& frame, int terminalRows, int terminalColumns) {
  if (terminalRows < 1 || terminalColumns < 1) return {};
  const bool everything = !valid_ || terminalRows != rows_ || terminalColumns != columns_;
  const TerminalLayout layout = LayoutFor(terminalRows, terminalColumns);
  out_.clear();
  if (everything) {
    rows_ = terminalRows;
    columns_ = terminalColumns;
    out_ += PenReset;
    out_ += "\x1b[H\x1b[2J";
    pen_ = -1;
    cursor_row_ = 0;
    cursor_column_ = 0;
  }
  for (int r = 0; r < layout.pictureRows; ++r) DrawRow(frame, r, layout.pictureColumns, everything);
  if (everything && layout.notice) {
    std::string notice = SizeNotice(terminalRows, terminalColumns);
    notice.resize(std::min(notice.size(), static_cast<std::size_t>(terminalColumns)));
    AppendCursorMove(out_, terminalRows - 1, 0);
    out_ += "\x1b[0;7m";
    out_ += notice;
    out_ += PenReset;
    pen_ = -1;
    cursor_row_ = -1;
    cursor_column_ = -1;
  }
  valid_ = true;
  return Synchronized(out_);
}

std::string RenderFrameText(const ScreenFrame& frame, ColorMode mode) {
  const std::array<std::string, 256> sgr = AttributeSgrTable(mode);
  std::string out;
  out.reserve(FrameBytes * 4);
  for (int r = 0; r < ScreenRows; ++r) {
    int pen = -1;
    for (int c = 0; c < ScreenColumns; ++c) {
      const ScreenCell cell = CellAt(frame, r, c);
      if (pen != cell.attribute) {
        out += sgr[cell.attribute];
        pen = cell.attribute;
      }
      out += Cp437Utf8(cell.character);
    }
    out += PenReset;
    out += '\n';
  }
  return out;
}

std::string Synchronized(std::string_view body) {
  if (body.empty()) return {};
  std::string bytes;
  bytes.reserve(SyncBegin.size() + body.size() + SyncEnd.size());
  bytes += SyncBegin;
  bytes += body;
  bytes += SyncEnd;
  return bytes;
}

void AppendNumber(std::string& out, std::uint32_t value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) out += digits[--n];
}
