// SPDX-License-Identifier: GPL-2.0-or-later
// The PC's character set: each screen character byte as the Unicode character
// a terminal should show for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The code point shown for a character byte. 0 and 255 (blank on the PC) are
// a space; 1..31 and 127 are the pictures the PC shows, not control codes.
char32_t Cp437CodePoint(std::uint8_t code);

// The same character as UTF-8 (1 to 3 bytes), in static storage.
std::string_view Cp437Utf8(std::uint8_t code);

// Any code point as UTF-8, added to `out`.
void AppendUtf8(std::string& out, char32_t code);
