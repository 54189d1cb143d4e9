// SPDX-License-Identifier: GPL-2.0-or-later
#include "key.h"

#include <algorithm>

namespace {

bool IsFinal(unsigned char c) { return c >= 0x40 && c <= 0x7e; }

Key ArrowOr(char final) {
  switch (final) {
    case 'A':
      return Key::Of(Key::Code::Up);
    case 'B':
      return Key::Of(Key::Code::Down);
    case 'C':
      return Key::Of(Key::Code::Right);
    case 'D':
      return Key::Of(Key::Code::Left);
    default:
      return Key::Of(Key::Code::Other);
  }
}

}  // namespace

std::optional<Key> KeyParser::Next(bool moreMayCome) {
  if (pending_.empty()) return std::nullopt;
  const auto take = [this](std::size_t n, Key key) {
    pending_.erase(0, n);
    return key;
  };
  const unsigned char first = static_cast<unsigned char>(pending_[0]);
  if (first != 0x1b) {
    if (first < 0x80) return take(1, Key::Of(static_cast<char>(first)));
    // A UTF-8 character: its lead byte tells its length; none is a key we use.
    std::size_t length = first >= 0xf0 ? 4 : first >= 0xe0 ? 3 : first >= 0xc0 ? 2 : 1;
    if (pending_.size() < length && moreMayCome) return std::nullopt;
    return take(std::min(length, pending_.size()), Key::Of(Key::Code::Other));
  }
  if (pending_.size() == 1) {
    if (moreMayCome) return std::nullopt;
    return take(1, Key::Of(Key::Code::Escape));
  }
  const char second = pending_[1];
  if (second == '[') {
    // CSI: parameters and intermediates up to a final byte; modifiers
    // (ESC [ 1 ; 5 C) leave an arrow an arrow.
    for (std::size_t i = 2; i < pending_.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(pending_[i]);
      if (IsFinal(c)) {
        // ESC [ 5 ~ and ESC [ 6 ~ (with modifiers after a ;) are PageUp and PageDown.
        if (c == '~' && (pending_[2] == '5' || pending_[2] == '6') && (i == 3 || pending_[3] == ';'))
          return take(i + 1, Key::Of(pending_[2] == '5' ? Key::Code::PageUp : Key::Code::PageDown));
        return take(i + 1, ArrowOr(static_cast<char>(c)));
      }
      if (c < 0x20 || c > 0x3f) return take(i, Key::Of(Key::Code::Other));
    }
    if (moreMayCome) return std::nullopt;
    return take(pending_.size(), Key::Of(Key::Code::Other));
  }
  if (second == 'O') {
    // SS3: the arrows in the application cursor mode.
    if (pending_.size() < 3) {
      if (moreMayCome) return std::nullopt;
      return take(pending_.size(), Key::Of(Key::Code::Other));
    }
    return take(3, ArrowOr(pending_[2]));
  }
  // Esc and then some other key, or Alt with a key: Esc, and the key after it.
  return take(1, Key::Of(Key::Code::Escape));
}
