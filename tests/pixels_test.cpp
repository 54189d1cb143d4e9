// SPDX-License-Identifier: GPL-2.0-or-later
// Pixels inside the terminal: a program in a pseudo-terminal that answers
// as a terminal that draws pictures would; what it writes is decoded (kitty's
// compressed RGB pieces directly, sixels by libsixel's sixel2png) and compared with
// asctool png.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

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
      // Answers out of reason: no cell size, and no key either.
      {"\x1b[6;2000;2000t\x1b[?62;4c", true, false, true, 0, 0, false},
      {"\x1b[6;1000000;1000000t\x1b[?62;4c", true, false, true, 0, 0, false},
      {"\x1b[6;129;8t\x1b[?62;4c", true, false, true, 0, 0, false},  // taller than any cell
      {"\x1b[6;16;65t\x1b[?62;4c", true, false, true, 0, 0, false},  // wider
      {"\x1b[6;128;64t\x1b[?62;4c", true, false, true, 64, 128, false},
      {"\x1b[6;99999999999999999999999;8t\x1b[?62;4c", true, false, true, 0, 0, false},
      {"\x1b[6;16;99999999999999999999999t\x1b[?62;4c", true, false, true, 0, 0, false},
      {"\x1b[?99999999999999999999999;4c", true, false, true, 0, 0, false},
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

namespace {

// ---- The canvas itself: its size for every terminal, and what it draws ----

struct TerminalSize {
  const char* name;
  int rows, columns, cellWidth, cellHeight;
  ScreenShape shape;
  int width, height, scale;  // the picture, scale 0 when shrunk
};

void PrintTo(const TerminalSize& size, std::ostream* out) { *out << size.name; }

const TerminalSize Sizes[] = {
    {"WholeFactorTwo", 50, 160, 8, 16, ScreenShape::Square, 1280, 800, 2},
    {"FourThirdsWholeFactor", 50, 160, 8, 16, ScreenShape::FourThirds, 640, 480, 1},
    {"FourThirdsTwo", 60, 160, 8, 16, ScreenShape::FourThirds, 1280, 960, 2},
    {"SixHundredWide", 50, 75, 8, 16, ScreenShape::Square, 600, 375, 0},
    {"SixHundredWideFourThirds", 50, 75, 8, 16, ScreenShape::FourThirds, 600, 450, 0},
    {"Short", 19, 100, 10, 20, ScreenShape::Square, 608, 380, 0},  // 1000x380 pixels: the height rules
    {"Tiny", 2, 3, 8, 16, ScreenShape::Square, 24, 15, 0},
    {"CellUnknown", 50, 80, 0, 0, ScreenShape::Square, 640, 400, 1},                 // taken as 8x16
    {"CellUnknownSmall", 24, 80, 0, 0, ScreenShape::Square, 614, 384, 0},            // 640x384
    {"CellsOfTwoThousand", 50, 160, 2000, 2000, ScreenShape::Square, 1280, 800, 2},  // not taken: 8x16
    {"CellsOfAMillion", 50, 160, 1000000, 1000000, ScreenShape::Square, 1280, 800, 2},
    {"CellsNegative", 50, 160, -8, 16, ScreenShape::Square, 1280, 800, 2},
    {"WindowOf65535Pixels", 1, 1, 65535, 65535, ScreenShape::Square, 8, 5, 0},    // one cell, taken as 8x16
    {"HugeTerminal", 65535, 65535, 64, 128, ScreenShape::Square, 5120, 3200, 8},  // the largest factor
    {"NoRows", 0, 0, 8, 16, ScreenShape::Square, 640, 400, 1},                    // as 80x50
};

class PixelCanvasSize : public ::testing::TestWithParam<TerminalSize> {};

TEST_P(PixelCanvasSize, FitsTheTerminalInTheScreensShape) {
  const TerminalSize& t = GetParam();
  PixelCanvas canvas(PixelProtocol::Kitty, t.shape);
  canvas.SetTerminal(t.rows, t.columns, t.cellWidth, t.cellHeight);
  EXPECT_EQ(canvas.width(), t.width);
  EXPECT_EQ(canvas.height(), t.height);
  EXPECT_EQ(canvas.scale(), t.scale);
  // Never larger than the terminal, the shape kept within 2%.
  const bool known = t.cellWidth >= 1 && t.cellWidth <= 64 && t.cellHeight >= 1 && t.cellHeight <= 128;
  const long long rows = t.rows > 0 ? t.rows : 50, columns = t.columns > 0 ? t.columns : 80;
  EXPECT_LE(canvas.width(), columns * (known ? t.cellWidth : 8));
  EXPECT_LE(canvas.height(), rows * (known ? t.cellHeight : 16));
  const double shape = 640.0 / ShownScreenHeight(t.shape);
  if (canvas.height() >= 50) {
    EXPECT_NEAR(double(canvas.width()) / canvas.height() / shape, 1.0, 0.02);
  }
  EXPECT_LE(canvas.PictureRows(), rows);
}

INSTANTIATE_TEST_SUITE_P(Terminals, PixelCanvasSize, ::testing::ValuesIn(Sizes),
                         [](const ::testing::TestParamInfo<TerminalSize>& sized) {
                           return std::string(sized.param.name);
                         });

double LinearOf(std::uint8_t v) {
  const double s = v / 255.0;
  return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

double EncodedOf(double l) {
  return 255 * (l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055);
}

// The screen shrunk to width x height the plain way: each output pixel the
// mean light of the screen pixels it covers, by the share it covers.
std::vector<std::array<double, 3>> Shrunk(const ScreenFrame& frame, int width, int height) {
  const IndexedPicture screen = DrawScreen(frame, 1);
  std::vector<std::array<double, 3>> out;
  const double sx = 640.0 / width, sy = 400.0 / height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::array<double, 3> sum{};
      for (int v = int(y * sy); v < std::min(400, int(std::ceil((y + 1) * sy))); ++v)
        for (int u = int(x * sx); u < std::min(640, int(std::ceil((x + 1) * sx))); ++u) {
          const double share = std::max(0.0, std::min(u + 1.0, (x + 1) * sx) - std::max<double>(u, x * sx)) *
                               std::max(0.0, std::min(v + 1.0, (y + 1) * sy) - std::max<double>(v, y * sy));
          const Rgb& c = VgaPalette[screen.index[static_cast<std::size_t>(v * 640 + u)]];
          sum[0] += share * LinearOf(c.r);
          sum[1] += share * LinearOf(c.g);
          sum[2] += share * LinearOf(c.b);
        }
      for (double& c : sum) c = EncodedOf(c / (sx * sy));
      out.push_back(sum);
    }
  return out;
}

struct Closeness {
  double mean = 0;  // of each channel's difference
  int worst = 0;
  double within = 0;  // the share of pixels within `near` in every channel
};
Closeness Compare(const RgbPicture& shown, const std::vector<std::array<double, 3>>& want, int near) {
  Closeness c;
  std::size_t close = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Rgb& got = shown.pixels[i];
    const int d[3] = {int(std::lround(std::abs(got.r - want[i][0]))),
                      int(std::lround(std::abs(got.g - want[i][1]))),
                      int(std::lround(std::abs(got.b - want[i][2])))};
    c.mean += d[0] + d[1] + d[2];
    c.worst = std::max({c.worst, d[0], d[1], d[2]});
    close += std::max({d[0], d[1], d[2]}) <= near ? 1 : 0;
  }
  c.mean /= 3.0 * double(want.size());
  c.within = double(close) / double(want.size());
  return c;
}

// The picture the terminal shows, cut to the canvas's own size.
RgbPicture Shown(const std::string& output, int cellWidth, int cellHeight, int width, int height,
                 PictureTerminal* all = nullptr) {
  PictureTerminal shown = ShowPictures(output, cellWidth, cellHeight, width, height);
  EXPECT_EQ(shown.error, "");
  if (all != nullptr) *all = shown;
  return shown.canvas;
}

bool HaveSixelDecoder() { return ::access("/usr/bin/sixel2png", X_OK) == 0; }

// A terminal 600 pixels wide: the whole screen shrunk into it, nothing cut off.
TEST(PixelCanvasShrunk, SixelsOfTheWholeScreenInATerminalTooNarrow) {
  if (!HaveSixelDecoder()) GTEST_SKIP() << "no sixel decoder: sixel2png (libsixel-bin) is not installed";
  const ScreenFrame frame = PatternFrame(8);
  PixelCanvas canvas(PixelProtocol::Sixel, ScreenShape::Square);
  canvas.SetTerminal(50, 75, 8, 16);
  ASSERT_EQ(canvas.width(), 600);
  PictureTerminal all;
  // The decoder's canvas is larger than the picture: what lies beyond stays black.
  const RgbPicture shown = Shown(canvas.Render(frame), 8, 16, 640, 400, &all);
  EXPECT_EQ(all.largest, 600L * 375);
  for (int y = 0; y < 400; ++y)
    for (int x = y < 375 ? 600 : 0; x < 640; ++x) ASSERT_EQ(shown.At(x, y), (Rgb{0, 0, 0})) << x << "," << y;
  RgbPicture picture{600, 375, {}};
  for (int y = 0; y < 375; ++y)
    for (int x = 0; x < 600; ++x) picture.pixels.push_back(shown.At(x, y));
  const Closeness c = Compare(picture, Shrunk(frame, 600, 375), 40);
  // Colours in percent, the mixed ones the nearest of 256.
  EXPECT_LT(c.mean, 7.0) << "worst " << c.worst << " within " << c.within;
  EXPECT_GT(c.within, 0.99);
}

// Each band of sixels is six rows; 400 = 66 * 6 + 4, so the last band's two
// rows beyond the picture must paint nothing: their bits are 0, which the
// introducer (P2 = 1) leaves transparent, and the raster attributes give
// the exact height.
TEST(PixelCanvasSixels, TheLastBandPaintsNoRowBeyondThePicture) {
  struct Case {
    int rows, columns, cellWidth, cellHeight;
    int height;  // of the picture
  };
  const Case cases[] = {
      {50, 80, 8, 16, 400}, {50, 75, 8, 16, 375}, {60, 160, 8, 16, 800}, {40, 75, 8, 16, 375}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    PixelCanvas canvas(PixelProtocol::Sixel, ScreenShape::Square);
    canvas.SetTerminal(c.rows, c.columns, c.cellWidth, c.cellHeight);
    ASSERT_EQ(canvas.height(), c.height);
    const std::string out = canvas.Render(PatternFrame(3));
    const std::size_t start = out.find("\x1bP");
    ASSERT_NE(start, std::string::npos);
    const std::string body = out.substr(start, out.find("\x1b\\", start) - start);
    EXPECT_EQ(body.substr(0, 8), "\x1bP0;1;0q");
    EXPECT_NE(body.find("\"1;1;" + std::to_string(canvas.width()) + ";" + std::to_string(c.height)),
              std::string::npos);
    const std::size_t bands = static_cast<std::size_t>(std::count(body.begin(), body.end(), '-')) + 1;
    EXPECT_EQ(bands, static_cast<std::size_t>((c.height + 5) / 6));
    const int rowsInLast = c.height - 6 * static_cast<int>(bands - 1);
    const std::string last = body.substr(body.rfind('-') + 1);
    for (const char ch : last) {
      if (ch >= '?' && ch <= '~') {
        ASSERT_EQ((ch - '?') >> rowsInLast, 0) << "a bit below the picture: " << ch;
      }
    }
  }
}

// Kitty at a fractional scale gets RGB of the shrunk screen, and a change
// re-sends only its part, the picture staying what a fresh one would be.
TEST(PixelCanvasShrunk, KittyAtAFractionalScaleAndItsChanges) {
  struct Case {
    ScreenShape shape;
    int rows, columns;
    int width, height;
  };
  const Case cases[] = {{ScreenShape::Square, 50, 75, 600, 375},
                        {ScreenShape::FourThirds, 30, 60, 480, 360},
                        {ScreenShape::Square, 12, 37, 296, 185}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    PixelCanvas canvas(PixelProtocol::Kitty, c.shape);
    canvas.SetTerminal(c.rows, c.columns, 8, 16);
    ASSERT_EQ(canvas.width(), c.width);
    ASSERT_EQ(canvas.height(), c.height);
    ScreenFrame frame = PatternFrame(4);
    std::string out = canvas.Render(frame);
    for (int row = 20; row < 23; ++row)
      for (int column = 30; column < 33; ++column) PutCell(frame, row, column, {'#', 0x1E});
    const std::string change = canvas.Render(frame);
    out += change;
    PictureTerminal all;
    const RgbPicture shown = Shown(out, 8, 16, c.width, c.height, &all);
    EXPECT_EQ(all.images, 2);
    EXPECT_EQ(all.largest, long{c.width} * c.height);
    EXPECT_LT(all.smallest, long{c.width} * c.height / 50);
    // Light averaged as the terminal gets it, to a step of rounding.
    const Closeness close = Compare(shown, Shrunk(frame, c.width, c.height), 2);
    EXPECT_EQ(close.within, 1.0) << "worst " << close.worst;
  }
}

// At 4:3 and a whole factor each line is a screen line, repeated where the
// window repeats it: what DrawShownScreen draws.
TEST(PixelCanvasShape, FourThirdsAtAWholeFactorIsTheShownScreen) {
  for (const PixelProtocol protocol : {PixelProtocol::Kitty, PixelProtocol::Sixel}) {
    if (protocol == PixelProtocol::Sixel && !HaveSixelDecoder()) continue;
    PixelCanvas canvas(protocol, ScreenShape::FourThirds);
    canvas.SetTerminal(60, 160, 8, 16);
    const ScreenFrame frame = PatternFrame(2);
    const RgbPicture shown = Shown(canvas.Render(frame), 8, 16, 1280, 960);
    const IndexedPicture want = DrawShownScreen(frame, 2, ScreenShape::FourThirds);
    ASSERT_EQ(want.height, 960);
    std::size_t differ = 0;
    for (int y = 0; y < 960; ++y)
      for (int x = 0; x < 1280; ++x)
        differ += NearestVga(shown.At(x, y)) == VgaPalette[want.index[static_cast<std::size_t>(y * 1280 + x)]]
                      ? 0
                      : 1;
    EXPECT_EQ(differ, 0u);
  }
}

// Nonsense from the terminal never makes a picture larger than the terminal.
TEST(PixelCanvasSafety, HostileSizesDrawNoMoreThanTheTerminalHolds) {
  struct Case {
    int rows, columns, cellWidth, cellHeight;
  };
  const Case cases[] = {{50, 160, 2000, 2000}, {50, 160, 1000000, 1000000},
                        {65535, 65535, 1, 1},  {1, 1, 65535, 65535},
                        {-5, -5, -1, -1},      {65535, 65535, 64, 128}};
  for (const PixelProtocol protocol : {PixelProtocol::Kitty, PixelProtocol::Sixel}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns) + " cells of " +
                   std::to_string(c.cellWidth) + "x" + std::to_string(c.cellHeight));
      PixelCanvas canvas(protocol);
      canvas.SetTerminal(c.rows, c.columns, c.cellWidth, c.cellHeight);
      EXPECT_LE(canvas.width(), 5120);
      EXPECT_LE(canvas.height(), 3840);
      const std::string out = canvas.Render(PatternFrame(1));
      EXPECT_FALSE(out.empty());
      EXPECT_LT(out.size(), std::size_t{64} << 20);
    }
  }
}

// The real program in a terminal that answers nonsense: it shows the
// picture within the terminal and ends on a key as ever.
TEST(PixelsHostile, TheProgramSurvivesAnswersAndSizesOutOfReason) {
  if (!HaveSixelDecoder()) GTEST_SKIP() << "no sixel decoder: sixel2png (libsixel-bin) is not installed";
  ScopedTempDir dir;
  const ScreenFrame picture = PatternFrame(5);
  WriteBytes("picture.bin", std::vector<std::uint8_t>(picture.begin(), picture.end()));
  struct Case {
    const char* name;
    std::string answers;
    int rows, columns, pixelWidth, pixelHeight;  // the terminal's, as TIOCGWINSZ tells them
    int cellWidth, cellHeight;                   // what the picture is laid out by
    int width, height;                           // of the picture
  };
  const Case cases[] = {
      {"cells of 2000", "\x1b[6;2000;2000t\x1b[?62;4c", 50, 80, 0, 0, 8, 16, 640, 400},
      {"cells of a million", "\x1b[6;1000000;1000000t\x1b[?62;4c", 50, 80, 0, 0, 8, 16, 640, 400},
      {"digits past an int", "\x1b[6;99999999999999999999;99999999999999999999t\x1b[?62;4c", 50, 80, 0, 0, 8,
       16, 640, 400},
      // 65535 pixels a side over 50x75 cells: cells of 873x1310, out of reason.
      {"window of 65535 pixels", "\x1b[?62;4c", 50, 75, 65535, 65535, 8, 16, 600, 375},
      {"600 pixels wide", "\x1b[?62;4c", 50, 75, 600, 800, 8, 16, 600, 375},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyChild probe(Probe, {"show", dir.path() + "/picture.bin"}, {{"TEXTPIC_DISPLAY", "pixels"}}, c.rows,
                   c.columns, c.pixelWidth, c.pixelHeight);
    ASSERT_TRUE(probe.ReadUntil(Query)) << probe.Output();
    probe.Send(c.answers);
    ASSERT_TRUE(probe.ReadUntil("\x1b\\")) << probe.Output().substr(0, 200);
    probe.Send("x");
    ASSERT_EQ(probe.Wait(), 0);
    PictureTerminal shown = ShowPictures(probe.Output(), c.cellWidth, c.cellHeight, c.width, c.height);
    EXPECT_EQ(shown.error, "");
    EXPECT_EQ(shown.largest, long{c.width} * c.height);
  }
}

// A picture there is no memory for is not drawn, and the program goes on
// as it would without it (it does not abort). The largest picture, a factor
// of 8 for a terminal of 65535x65535 cells of 64x128, under an address
// space too small for it.
TEST(PixelsHostile, WithoutMemoryForThePictureNothingIsDrawnAndTheProgramGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit a limited address space";
#else
  ScopedTempDir dir;
  const ScreenFrame picture = PatternFrame(5);
  WriteBytes("picture.bin", std::vector<std::uint8_t>(picture.begin(), picture.end()));
  PtyChild probe("/bin/sh",
                 {"-c", "ulimit -v 60000 && exec \"$0\" \"$@\"", Probe, "show", dir.path() + "/picture.bin"},
                 {{"TEXTPIC_DISPLAY", "pixels"}}, 65535, 65535);
  ASSERT_TRUE(probe.ReadUntil(Query)) << probe.Output();
  probe.Send("\x1b_Gi=31;OK\x1b\\\x1b[6;128;64t\x1b[?62;22c");
  probe.Read(500ms);
  probe.Send("x");
  ASSERT_EQ(probe.Wait(), 0) << probe.Output().substr(probe.Output().size() -
                                                      std::min<std::size_t>(200, probe.Output().size()));
  EXPECT_EQ(probe.Output().find("\x1b_Ga=T"), std::string::npos);
  EXPECT_NE(probe.Output().find("pending 1"), std::string::npos);
#endif
}

}  // namespace
