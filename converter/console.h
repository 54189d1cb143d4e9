// SPDX-License-Identifier: GPL-2.0-or-later
// Text written into a ScreenFrame the way a PC console writes it: each
// character at the cursor, CR back to the row's start, LF to the next row,
// and the 50 rows scrolling up when the cursor would leave the bottom.
#pragma once

#include <string_view>

#include "screen.h"

struct ConsoleCursor {
  int row = 0;  // where the screen set-up leaves the cursor
  int column = 0;
};

void ConsoleWrite(ScreenFrame& screen, ConsoleCursor& cursor, std::string_view text);
