// SPDX-License-Identifier: GPL-2.0-or-later
// Keys as the interactive programs read them, and the reading of a terminal's
// input bytes (arrows come as escape sequences, which a lone Esc starts too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct Key {
  enum class Code { Character, Up, Down, Left, Right, PageUp, PageDown, Escape, Interrupt, Other };
  Code code = Code::Other;
  char character = 0;  // for Character: the byte typed (control keys included)

  static Key Of(char c) { return {Code::Character, c}; }
  static Key Of(Code code) { return {code, 0}; }
  friend bool operator==(const Key&, const Key&) = default;
};

// Bytes in, keys out. A sequence cut short waits for the rest unless the
// caller says no more is coming (the short wait after a lone Esc is over).
class KeyParser {
 public:
  void Feed(std::string_view bytes) { pending_.append(bytes); }
  std::optional<Key> Next(bool moreMayCome);
  // Bytes are held that may still turn out to be part of a sequence.
  bool Waiting() const { return !pending_.empty(); }

 private:
  std::string pending_;
};
