// SPDX-License-Identifier: GPL-2.0-or-later
#include "shown_text.h"

#include <cstddef>
#include <cstdint>

namespace {

// The length of the valid UTF-8 sequence at text[at] (not overlong, no
// surrogate, at most U+10FFFF) and its code point; 0 when there is none.
std::size_t Sequence(std::string_view text, std::size_t at, std::uint32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  std::uint32_t least = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, least = 0x80, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, least = 0x800, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, least = 0x10000, code = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3Fu);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string ShownText(std::string_view text) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = 0;
    const std::size_t length = Sequence(text, i, code);
    const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
    if (length > 0 && !control) {
      shown.append(text.substr(i, length));
      i += length;
      continue;
    }
    const char* named = nullptr;
    switch (length == 1 ? code : 0xFFFFFFFFu) {
      case 0x1B:
        named = "\\e";
        break;
      case '\n':
        named = "\\n";
        break;
      case '\r':
        named = "\\r";
        break;
      case '\t':
        named = "\\t";
        break;
      default:
        break;
    }
    if (named != nullptr) {
      shown += named;
      ++i;
      continue;
    }
    // A control in UTF-8 shows all its bytes; a stray byte alone.
    for (const std::size_t end = i + (length > 0 ? length : 1); i < end; ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      shown += "\\x";
      shown += Hex[b >> 4];
      shown += Hex[b & 15];
    }
  }
  return shown;
}
