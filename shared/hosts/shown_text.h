// SPDX-License-Identifier: GPL-2.0-or-later
// Text from outside (file names, settings, a program's own name) as it may
// reach a terminal in a message.
#pragma once

#include <string>
#include <string_view>

// Every byte that is not part of printable UTF-8 escaped: the C0 and C1
// controls and DEL as \e, \n, \r, \t or \xNN (a C1 control in UTF-8 as its
// two bytes), and so is a byte of no valid sequence (0x9B alone is the
// 8-bit CSI), so that no name can move the cursor, clear the screen or set
// a window title.
std::string ShownText(std::string_view text);
