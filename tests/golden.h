// SPDX-License-Identifier: GPL-2.0-or-later
// Outputs pinned to the byte: each is compared with its file in tests/data,
// so any change of a frame, listing, text or picture fails a test. After a
// deliberate change, run the tests once with TEXTPIC_UPDATE_GOLDEN=1 to write
// the files anew, and review the difference.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

inline std::string GoldenPath(const std::string& name) {
  return std::string(TEXTPIC_GOLDEN_DIR) + "/" + name;
}

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline ::testing::AssertionResult MatchesGolden(const std::string& name, const std::string& bytes) {
  const std::string path = GoldenPath(name);
  const char* update = std::getenv("TEXTPIC_UPDATE_GOLDEN");
  if (update != nullptr && *update == '1') {
    std::ofstream(path, std::ios::binary) << bytes;
    return ::testing::AssertionSuccess();
  }
  const std::string want = ReadWhole(path);
  if (want.empty() && !bytes.empty()) return ::testing::AssertionFailure() << path << " is missing";
  if (want == bytes) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < want.size() && at < bytes.size() && want[at] == bytes[at]) ++at;
  return ::testing::AssertionFailure() << name << " differs from " << path << " at byte " << at << " ("
                                       << bytes.size() << " bytes, golden " << want.size() << ")";
}
