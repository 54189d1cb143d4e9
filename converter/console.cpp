// SPDX-License-Identifier: GPL-2.0-or-later
#include "console.h"

#include <algorithm>

namespace {

constexpr std::size_t RowBytes = 2 * ScreenColumns;

// Rows 1..49 move up one; the new bottom row is blank in light grey.
void ScrollUp(ScreenFrame& screen) {
  std::copy(screen.begin() + RowBytes, screen.end(), screen.begin());
  for (std::size_t at = FrameBytes - RowBytes; at < FrameBytes; at += 2) {
    screen[at] = BlankCharacter;
    screen[at + 1] = BlankAttribute;
  }
}

void LineFeed(ScreenFrame& screen, ConsoleCursor& cursor) {
  if (cursor.row + 1 < ScreenRows) {
    ++cursor.row;
  } else {
    ScrollUp(screen);
  }
}

}  // namespace

void ConsoleWrite(ScreenFrame& screen, ConsoleCursor& cursor, std::string_view text) {
  for (const char byte : text) {
    if (byte == '\r') {
      cursor.column = 0;
    } else if (byte == '\n') {
      LineFeed(screen, cursor);
    } else {
      // A character keeps the cell's attribute, as the console's teletype does.
      screen[CellOffset(cursor.row, cursor.column)] = static_cast<std::uint8_t>(byte);
      if (++cursor.column == ScreenColumns) {
        cursor.column = 0;
        LineFeed(screen, cursor);
      }
    }
  }
}
