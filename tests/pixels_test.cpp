// Pixels inside the terminal: a program in a pseudo-terminal that answers
// as a terminal that draws pictures would; what it writes is decoded (kitty's
// compressed RGB pieces directly, sixels by libsixel's sixel2png) and compared with
// asctool png.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "asctool_support.h"
#include "display_support.h"
#include "pixel_canvas.h"
#include "pty_screen.h"
#include "virtual_host.h"

namespace {

using namespace std::chrono_literals;

const std::string Probe = TERMINAL_PROBE;
const std::string Query = "\x1b[c";

struct TerminalKind {
  const char* name;
  std::string answers;  // to the queries
  int rows, columns;
  int cellWidth, cellHeight;
  bool sizeInWinsize;  // the cell size from TIOCGWINSZ, not from an answer
  int scale;           // what the picture should take
};

void PrintTo(const TerminalKind& kind, std::ostream* out) { *out << kind.name; }

class PixelsTest : public ::testing::TestWithParam<TerminalKind> {
 protected:
  ScopedTempDir dir_;
};

RgbPicture Png(const std::string& frameFile, int scale, const std::string& out) {
  const ToolRun run = RunAsctool({"png", frameFile, out, "--scale", std::to_string(scale)});
  EXPECT_EQ(run.status, 0) << run.err;
  return ReadPng(out);
}

Rgb NearestVga(Rgb pixel) {
  const auto distance = [&](const Rgb& c) {
    return std::abs(c.r - pixel.r) + std::abs(c.g - pixel.g) + std::abs(c.b - pixel.b);
  };
  return *std::min_element(VgaPalette.begin(), VgaPalette.end(),
                           [&](const Rgb& a, const Rgb& b) { return distance(a) < distance(b); });
}

// The picture with the probe's counter (a digit in the top-left cell) at
// every value; the one the terminal shows is among them.
std::vector<RgbPicture> WithCounter(const ScreenFrame& picture, int scale) {
  std::vector<RgbPicture> all;
  for (char digit = '0'; digit <= '9'; ++digit) {
    ScreenFrame frame = picture;
    frame[0] = static_cast<std::uint8_t>(digit);
    const std::string name = std::string("counter") + digit;
    WriteBytes(name + ".asc", FilmBytes({frame}));
    all.push_back(Png(name + ".asc", scale, name + ".png"));
  }
  return all;
}

TEST_P(PixelsTest, DrawsTheScreenAsAsctoolDoesAndResendsOnlyTheChange) {
  const TerminalKind& kind = GetParam();
  const bool sixel = kind.answers.find(";4") != std::string::npos;
  if (sixel && ::access("/usr/bin/sixel2png", X_OK) != 0)
    GTEST_SKIP() << "no sixel decoder: sixel2png (Debian package libsixel-bin) is not installed";
  const ScreenFrame picture = PatternFrame(5);
  WriteBytes("picture.bin", std::vector<std::uint8_t>(picture.begin(), picture.end()));
  PtyChild probe(Probe, {"ticks", dir_.path() + "/picture.bin"}, {{"TEXTPIC_DISPLAY", "pixels"}}, kind.rows,
                 kind.columns, kind.sizeInWinsize ? kind.columns * kind.cellWidth : 0,
                 kind.sizeInWinsize ? kind.rows * kind.cellHeight : 0);
  ASSERT_TRUE(probe.ReadUntil(Query)) << probe.Output();
  probe.Send(kind.answers);
  // Some ticks' counting, then a key.
  const std::string start = sixel ? "\x1bP" : "\x1b_Ga=T";
  const auto count = [&] {
    int n = 0;
    for (std::size_t at = probe.Output().find(start); at != std::string::npos;
         at = probe.Output().find(start, at + 1))
      ++n;
    return n;
  };
  EXPECT_TRUE(Eventually([&] {
    probe.Read(20ms);
    return count() >= 4;
  }));
  probe.Send("x");
  ASSERT_EQ(probe.Wait(), 0);

  const int width = 640 * kind.scale, height = 400 * kind.scale;
  PictureTerminal shown = ShowPictures(probe.Output(), kind.cellWidth, kind.cellHeight, width, height);
  // Sixels carry colours in percent: 0xAA comes back as 171. Each pixel is
  // taken as the VGA colour nearest to it.
  for (Rgb& pixel : shown.canvas.pixels) pixel = NearestVga(pixel);
  EXPECT_EQ(shown.error, "");
  ASSERT_GE(shown.images, 3);
  EXPECT_EQ(shown.largest, long{width} * height);  // the first, whole
  // The counter's cell, grown to whole terminal cells and sixel bands.
  EXPECT_LE(shown.smallest, long{kind.cellWidth} * 2 * (kind.cellHeight + 6) * 2);
  std::string closest;
  bool matched = false;
  for (const RgbPicture& expected : WithCounter(picture, kind.scale)) {
    const std::string difference = PictureDifference(shown.canvas, expected, 0, 0, width, height);
    matched = matched || difference.empty();
    if (closest.empty() || difference.size() < closest.size()) closest = difference;
  }
  EXPECT_TRUE(matched) << closest;
  // The cursor is left on the line below the picture, or the last line.
  const int pictureRows = (height + kind.cellHeight - 1) / kind.cellHeight;
  const std::string below = "\x1b[" + std::to_string(std::min(kind.rows, pictureRows + 1)) + ";1H";
  const std::string& out = probe.Output();
  EXPECT_NE(out.find(below, out.rfind("\x1b\\")), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, PixelsTest,
    ::testing::Values(TerminalKind{"Kitty", "\x1b_Gi=31;OK\x1b\\\x1b[6;16;8t\x1b[?62;22c", 50, 160, 8, 16,
                                   false, 2},
                      TerminalKind{"Sixel", "\x1b[?62;4;22c", 50, 150, 9, 18, true, 2},
                      TerminalKind{"SixelSmall", "\x1b[6;20;10t\x1b[?63;1;4c", 30, 100, 10, 20, false, 1}),
    [](const ::testing::TestParamInfo<TerminalKind>& kind) { return std::string(kind.param.name); });

// A terminal that does not answer, or answers that it draws no pictures,
// gets characters.
TEST(PixelsFallback, CharactersWhereTheTerminalDrawsNoPictures) {
  ScopedTempDir dir;
  const ScreenFrame picture = PatternFrame(6);
  WriteBytes("picture.bin", std::vector<std::uint8_t>(picture.begin(), picture.end()));
  for (const std::string answers : {"", "\x1b[?62;22c", "\x1b_Gi=31;ENOTSUPPORTED:x\x1b\\\x1b[?1;2c"}) {
    SCOPED_TRACE(answers.empty() ? "no answer" : answers.substr(1));
    PtyChild probe(Probe, {"show", dir.path() + "/picture.bin"}, {{"TEXTPIC_DISPLAY", "pixels"}}, 60, 100);
    ASSERT_TRUE(probe.ReadUntil(Query)) << probe.Output();
    probe.Send(answers);
    EmulatedTerminal terminal(60, 100);
    ASSERT_TRUE(Eventually(
        [&] {
          probe.Read(20ms);
          EmulatedTerminal fresh(60, 100);
          fresh.Feed(probe.Output());
          return FirstDifference(fresh, picture).empty();
        },
        5s));
    EXPECT_EQ(probe.Output().find("\x1bP"), std::string::npos);
    probe.Send("x");
    EXPECT_EQ(probe.Wait(), 0);
    // The key came after the answers: nothing typed was lost to them.
    EXPECT_NE(probe.Output().find("pending 1"), std::string::npos)
        << probe.Output().substr(probe.Output().size() - 40);
  }
}

}  // namespace

namespace {

TEST(PixelsAnswers, ReadsWhatTheTerminalSaysAndKeepsKeysTypedMeanwhile) {
  struct Case {
    std::string bytes;
    bool complete, kitty, sixel;
    int cellWidth, cellHeight;
    bool typed;
  };
  const Case cases[] = {
      {"\x1b_Gi=31;OK\x1b\\\x1b[6;16;8t\x1b[?62;22c", true, true, false, 8, 16, false},
      {"\x1b[?62;4;22c", true, false, true, 0, 0, false},
      {"\x1b[?64;14;44c", true, false, false, 0, 0, false},  // 14 and 44 are not 4
      {"\x1b[?4c", true, false, true, 0, 0, false},
      {"\x1b_Gi=31;ENOENT:no\x1b\\\x1b[?1;2c", true, false, false, 0, 0, false},
      {"q\x1b[6;20;10t", false, false, false, 10, 20, true},  // a key, and no attributes yet
      {"\x1b[?62;", false, false, false, 0, 0, false},        // an answer half come
      {"\x1b_Gi=31;O", false, false, false, 0, 0, false},
      {"\x1b[?1;2cx", true, false, false, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(1));
    const TerminalAnswers a = ReadAnswers(c.bytes);
    EXPECT_EQ(a.complete, c.complete);
    EXPECT_EQ(a.kitty, c.kitty);
    EXPECT_EQ(a.sixel, c.sixel);
    EXPECT_EQ(a.cellWidth, c.cellWidth);
    EXPECT_EQ(a.cellHeight, c.cellHeight);
    EXPECT_EQ(a.typed, c.typed);
  }
}

}  // namespace
