// SPDX-License-Identifier: GPL-2.0-or-later
// asctool's exports of the sample frame, pinned to the byte: terminal text in
// both colour modes, the PNG, and the GIF of a small film made from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "asctool_support.h"
#include "golden.h"

namespace fs = std::filesystem;

namespace {

class GoldenExport : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("textpic-golden-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    sample_ = ReadWhole(GoldenPath("sample.asc"));
    ASSERT_EQ(sample_.size(), 8000u);
    Write("sample.asc", sample_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }

  fs::path dir_;
  std::string sample_;
};

}  // namespace

TEST_F(GoldenExport, AnsiTextInBothColourModes) {
  const ToolRun ansi16 = RunAsctool({"ansi", "--text", Path("sample.asc")});
  ASSERT_EQ(ansi16.status, 0) << ansi16.err;
  EXPECT_TRUE(MatchesGolden("sample-ansi16.txt", ansi16.out));
  const ToolRun truecolor = RunAsctool({"ansi", "--text", "--truecolor", Path("sample.asc")});
  ASSERT_EQ(truecolor.status, 0) << truecolor.err;
  EXPECT_TRUE(MatchesGolden("sample-truecolor.txt", truecolor.out));
}

TEST_F(GoldenExport, Png) {
  const ToolRun png = RunAsctool({"png", Path("sample.asc"), Path("sample.png")});
  ASSERT_EQ(png.status, 0) << png.err;
  EXPECT_TRUE(MatchesGolden("sample.png", ReadWhole(Path("sample.png"))));
}

TEST_F(GoldenExport, GifOfASmallFilm) {
  // Three frames: the sample, its colours turned about, and a partial frame
  // over the second (the first 1000 bytes of the sample).
  std::string turned = sample_;
  for (std::size_t i = 1; i < turned.size(); i += 2) {
    const auto a = static_cast<unsigned char>(turned[i]);
    turned[i] = static_cast<char>((a << 4 | a >> 4) & 0xFF);
  }
  Write("film.asc", sample_ + turned + sample_.substr(0, 1000));
  const ToolRun gif = RunAsctool({"gif", Path("film.asc"), Path("film.gif")});
  ASSERT_EQ(gif.status, 0) << gif.err;
  EXPECT_TRUE(MatchesGolden("film.gif", ReadWhole(Path("film.gif"))));
}
