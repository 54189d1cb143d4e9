// SPDX-License-Identifier: GPL-2.0-or-later
// Keys from a terminal's input bytes.
#include <gtest/gtest.h>

#include "key.h"

namespace {

using Code = Key::Code;

std::vector<Key> Parse(std::string_view bytes, bool moreMayCome) {
  KeyParser parser;
  parser.Feed(bytes);
  std::vector<Key> keys;
  while (const std::optional<Key> key = parser.Next(moreMayCome)) keys.push_back(*key);
  return keys;
}

TEST(KeyParser, ReadsCharactersArrowsAndEscape) {
  struct Case {
    std::string bytes;
    std::vector<Key> keys;
  };
  const std::vector<Case> cases{
      {"q ", {Key::Of('q'), Key::Of(' ')}},
      {"\x03", {Key::Of('\x03')}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D",
       {Key::Of(Code::Up), Key::Of(Code::Down), Key::Of(Code::Right), Key::Of(Code::Left)}},
      {"\x1bOC\x1bOD", {Key::Of(Code::Right), Key::Of(Code::Left)}},  // application cursor keys
      {"\x1b[1;5C", {Key::Of(Code::Right)}},                          // with Ctrl
      {"\x1b[5~l", {Key::Of(Code::PageUp), Key::Of('l')}},            // Page Up, then l
      {"\x1b[6~\x1b[6;5~", {Key::Of(Code::PageDown), Key::Of(Code::PageDown)}},
      {"\x1b[15~\x1b[56~", {Key::Of(Code::Other), Key::Of(Code::Other)}},  // F5, and no key
      {"\x1b\x1b[D", {Key::Of(Code::Escape), Key::Of(Code::Left)}},
      {"\xc3\xa9i", {Key::Of(Code::Other), Key::Of('i')}},  // a UTF-8 character is one key
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.bytes, true), c.keys) << testing::PrintToString(c.bytes);
}

TEST(KeyParser, ALoneEscapeWaitsUntilNothingMoreComes) {
  KeyParser parser;
  parser.Feed("\x1b");
  EXPECT_EQ(parser.Next(true), std::nullopt);
  EXPECT_TRUE(parser.Waiting());
  parser.Feed("[");
  EXPECT_EQ(parser.Next(true), std::nullopt);  // still half a sequence
  parser.Feed("C");
  EXPECT_EQ(parser.Next(true), Key::Of(Code::Right));
  parser.Feed("\x1b");
  EXPECT_EQ(parser.Next(false), Key::Of(Code::Escape));
  EXPECT_FALSE(parser.Waiting());
  parser.Feed("\x1b[");
  EXPECT_EQ(parser.Next(false), Key::Of(Code::Other));  // cut short for good
  EXPECT_FALSE(parser.Waiting());
}

}  // namespace
