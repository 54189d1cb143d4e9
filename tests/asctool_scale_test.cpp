// SPDX-License-Identifier: GPL-2.0-or-later
// Fitting pictures into 320x200: where the picture lands, and what the
// resampling does to its light.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "decode.h"
#include "golden.h"
#include "scale.h"
#include "srgb_codes.h"

namespace {

RgbImage Uniform(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
    image.rgb[i] = r;
    image.rgb[i + 1] = g;
    image.rgb[i + 2] = b;
  }
  return image;
}

std::uint8_t At(const ImagePlanes& p, int channel, int x, int y) {
  return p.plane(channel)[y * PictureWidth + x];
}

struct PlacementCase {
  const char* name;
  int width, height;
  double aspect;
  FitMode mode;
  Placement want;
};

// Named in test listings by the case's own name, not by its bytes.
void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }

class PlacementTest : public testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, PutsThePictureWhereExpected) {
  const PlacementCase& c = GetParam();
  const Placement got = PlacementFor(c.width, c.height, c.aspect, c.mode);
  EXPECT_EQ(got.left, c.want.left);
  EXPECT_EQ(got.top, c.want.top);
  EXPECT_EQ(got.right, c.want.right);
  EXPECT_EQ(got.bottom, c.want.bottom);
  EXPECT_DOUBLE_EQ(got.x0, c.want.x0);
  EXPECT_DOUBLE_EQ(got.y0, c.want.y0);
  EXPECT_DOUBLE_EQ(got.x1, c.want.x1);
  EXPECT_DOUBLE_EQ(got.y1, c.want.y1);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PlacementTest,
    testing::Values(
        // 4:3 into 16:10: bars left and right, 320*200/240 = 266.7 wide
        PlacementCase{"FitTall", 320, 240, 1.0, FitMode::Fit, {0, 0, 320, 240, 26, 0, 293, 200}},
        // 32:10: half height, bars above and below
        PlacementCase{"FitWide", 640, 200, 1.0, FitMode::Fit, {0, 0, 640, 200, 0, 50, 320, 150}},
        // Anamorphic 720x480 shown as 640x480 behaves like 4:3
        PlacementCase{
            "FitNonSquarePixels", 720, 480, 8.0 / 9.0, FitMode::Fit, {0, 0, 720, 480, 26, 0, 293, 200}},
        // Enlarged to fit as well
        PlacementCase{"FitSmall", 32, 20, 1.0, FitMode::Fit, {0, 0, 32, 20, 0, 0, 320, 200}},
        // 640x480 at half size is 320x240: the middle 400 rows are kept
        PlacementCase{"FillCropsCentre", 640, 480, 1.0, FitMode::Fill, {0, 40, 640, 440, 0, 0, 320, 200}},
        PlacementCase{"FillWide", 640, 100, 1.0, FitMode::Fill, {240, 0, 400, 100, 0, 0, 320, 200}},
        PlacementCase{
            "StretchIgnoresProportions", 100, 300, 1.0, FitMode::Stretch, {0, 0, 100, 300, 0, 0, 320, 200}},
        PlacementCase{"ExactSizeFit", 320, 200, 1.0, FitMode::Fit, {0, 0, 320, 200, 0, 0, 320, 200}},
        PlacementCase{"ExactSizeFill", 320, 200, 1.0, FitMode::Fill, {0, 0, 320, 200, 0, 0, 320, 200}}),
    [](const testing::TestParamInfo<PlacementCase>& param) { return std::string(param.param.name); });

TEST(ScaleToPicture, PassesA320By200PictureThroughUnchanged) {
  RgbImage image = Uniform(PictureWidth, PictureHeight, 0, 0, 0);
  std::mt19937 random(7);
  for (auto& byte : image.rgb) byte = static_cast<std::uint8_t>(random());
  for (FitMode mode : {FitMode::Fit, FitMode::Fill, FitMode::Stretch}) {
    const auto planes = std::make_unique<ImagePlanes>();
    ScaleToPicture(image, mode, *planes);
    for (int y = 0; y < PictureHeight; ++y)
      for (int x = 0; x < PictureWidth; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(At(*planes, c, x, y), image.Row(y)[3 * x + c]) << "pixel " << x << "," << y;
  }
}

// A flat colour stays exactly that colour wherever the picture lands, and
// everything outside the placement is black: both for shrinking and enlarging.
TEST(ScaleToPicture, FlatColourFillsThePlacementAndBlackTheBars) {
  struct Case {
    int width, height;
    FitMode mode;
  };
  for (const Case& c :
       {Case{1000, 700, FitMode::Fit}, Case{1000, 300, FitMode::Fit}, Case{40, 30, FitMode::Fit},
        Case{33, 17, FitMode::Fill}, Case{999, 1001, FitMode::Stretch}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const RgbImage image = Uniform(c.width, c.height, 37, 200, 90);
    const Placement p = PlacementFor(c.width, c.height, 1.0, c.mode);
    const auto planes = std::make_unique<ImagePlanes>();
    ScaleToPicture(image, c.mode, *planes);
    for (int y = 0; y < PictureHeight; ++y)
      for (int x = 0; x < PictureWidth; ++x) {
        const bool inside = x >= p.left && x < p.right && y >= p.top && y < p.bottom;
        ASSERT_EQ(At(*planes, 0, x, y), inside ? 37 : 0) << x << "," << y;
        ASSERT_EQ(At(*planes, 1, x, y), inside ? 200 : 0) << x << "," << y;
        ASSERT_EQ(At(*planes, 2, x, y), inside ? 90 : 0) << x << "," << y;
      }
  }
}

// At the monitor's 4:3 each screen pixel is seen 1.2 times as tall as wide:
// a 4:3 picture of square pixels fills the screen, a 16:10 one gets bars
// above and below, and the picture fed a row at a time lands where the
// whole one does.
TEST(ScaleToPicture, FitsForTheScreensShape) {
  struct Case {
    ScreenShape shape;
    int width, height;
    FitMode mode;
    int left, top, right, bottom;  // on 320x200
  };
  const Case cases[] = {
      {ScreenShape::FourThirds, 640, 480, FitMode::Fit, 0, 0, 320, 200},
      {ScreenShape::Square, 640, 480, FitMode::Fit, 26, 0, 293, 200},
      {ScreenShape::FourThirds, 640, 400, FitMode::Fit, 0, 16, 320, 183},  // 200 / 1.2 lines
      {ScreenShape::FourThirds, 320, 200, FitMode::Fit, 0, 16, 320, 183},  // not passed through
      {ScreenShape::FourThirds, 640, 400, FitMode::Fill, 0, 0, 320, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.shape == ScreenShape::FourThirds ? "4:3 " : "16:10 ") << c.width
                                    << "x" << c.height);
    ChooseScreenShape(c.shape);
    const RgbImage image = Uniform(c.width, c.height, 37, 200, 90);
    const auto whole = std::make_unique<ImagePlanes>();
    ScaleToPicture(image, c.mode, *whole);
    const auto rows = std::make_unique<ImagePlanes>();
    PictureScaler scaler(c.mode, *rows);
    DeliverImage(image, scaler);
    const Placement p = scaler.Finish();
    ChooseScreenShape(std::nullopt);
    EXPECT_EQ(p.left, c.left);
    EXPECT_EQ(p.top, c.top);
    EXPECT_EQ(p.right, c.right);
    EXPECT_EQ(p.bottom, c.bottom);
    for (int y = 0; y < PictureHeight; ++y)
      for (int x = 0; x < PictureWidth; ++x) {
        const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
        ASSERT_EQ(At(*whole, 1, x, y), inside ? 200 : 0) << x << "," << y;
        ASSERT_EQ(At(*rows, 1, x, y), inside ? 200 : 0) << x << "," << y;
      }
  }
}

TEST(ScaleToPicture, AveragesInLinearLight) {
  // Black and white columns halved: half the light is sRGB 188, where
  // averaging the encoded values would give 128.
  RgbImage image = Uniform(640, 400, 0, 0, 0);
  for (int y = 0; y < 400; ++y)
    for (int x = 1; x < 640; x += 2)
      for (int c = 0; c < 3; ++c) image.Row(y)[3 * x + c] = 255;
  const auto planes = std::make_unique<ImagePlanes>();
  ScaleToPicture(image, FitMode::Fit, *planes);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(At(*planes, c, 0, 0), 188);
    EXPECT_EQ(At(*planes, c, 319, 199), 188);
  }
}

TEST(ScaleToPicture, FillKeepsTheCentre) {
  // A quarter red, a half green, a quarter blue: the crop keeps the green half.
  RgbImage image = Uniform(640, 200, 0, 0, 0);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 640; ++x) {
      const int channel = x < 160 ? 0 : x < 480 ? 1 : 2;
      image.Row(y)[3 * x + channel] = 255;
    }
  const auto planes = std::make_unique<ImagePlanes>();
  ScaleToPicture(image, FitMode::Fill, *planes);
  for (int y = 0; y < PictureHeight; y += 7)
    for (int x = 0; x < PictureWidth; ++x) {
      ASSERT_EQ(At(*planes, 0, x, y), 0) << x;
      ASSERT_EQ(At(*planes, 1, x, y), 255) << x;
      ASSERT_EQ(At(*planes, 2, x, y), 0) << x;
    }
}

}  // namespace

namespace {

// Row by row, a picture must land exactly as it does whole: the streamed
// fitting is what convert and film use.
TEST(PictureScaler, GivesWhatScaleToPictureGives) {
  struct Case {
    int width, height;
    double aspect;
    FitMode mode;
  };
  std::mt19937 random(11);
  for (const Case& c : {Case{320, 200, 1.0, FitMode::Fit}, Case{640, 360, 1.0, FitMode::Fit},
                        Case{1001, 757, 1.0, FitMode::Fill}, Case{37, 23, 1.0, FitMode::Fit},
                        Case{200, 900, 1.0, FitMode::Fit}, Case{720, 480, 8.0 / 9.0, FitMode::Fill},
                        Case{333, 222, 1.0, FitMode::Stretch}, Case{1, 1, 1.0, FitMode::Fit}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    RgbImage image = Uniform(c.width, c.height, 0, 0, 0);
    image.pixel_aspect = c.aspect;
    for (auto& byte : image.rgb) byte = static_cast<std::uint8_t>(random());
    const auto whole = std::make_unique<ImagePlanes>();
    const auto rows = std::make_unique<ImagePlanes>();
    ScaleToPicture(image, c.mode, *whole);
    PictureScaler scaler(c.mode, *rows);
    DeliverImage(image, scaler);
    EXPECT_TRUE(whole->planes == rows->planes);
  }
}

}  // namespace

namespace {

// The screen fitted row by row, by whole rows and by planes, against the
// whole picture fitted at once; the bars must come out black whatever the
// screen held before.
void ExpectRowsGiveWhatWholeGives(const RgbImage& image, FitMode mode) {
  ScreenImage whole;
  ScaleToScreen(image, mode, whole);
  ScreenImage rows;
  std::fill(rows.rgb.begin(), rows.rgb.end(), std::uint8_t{0xaa});
  PictureScaler byRows(mode, rows);
  DeliverImage(image, byRows);
  byRows.Finish();
  EXPECT_TRUE(whole.rgb == rows.rgb);

  ScreenImage planar;
  std::fill(planar.rgb.begin(), planar.rgb.end(), std::uint8_t{0x55});
  PictureScaler byPlanes(mode, planar);
  byPlanes.Begin(image.width, image.height, image.pixel_aspect);
  std::vector<std::uint8_t> r(static_cast<std::size_t>(image.width)), g(r.size()), b(r.size());
  for (int y = 0; y < image.height; ++y) {
    for (std::size_t x = 0; x < r.size(); ++x) {
      r[x] = image.Row(y)[3 * x];
      g[x] = image.Row(y)[3 * x + 1];
      b[x] = image.Row(y)[3 * x + 2];
    }
    byPlanes.PlanarRow(r.data(), g.data(), b.data(), image.width);
  }
  byPlanes.Finish();
  EXPECT_TRUE(whole.rgb == planar.rgb);
}

// Into the 640x400 screen likewise: sizes that move each pixel whole
// (copied, with bars or a crop) and sizes that resample.
TEST(PictureScaler, GivesWhatScaleToScreenGives) {
  struct Case {
    int width, height;
    FitMode mode;
  };
  std::mt19937 random(12);
  for (const Case& c :
       {Case{640, 360, FitMode::Fit}, Case{640, 360, FitMode::Fill}, Case{640, 360, FitMode::Stretch},
        Case{640, 500, FitMode::Fill}, Case{1000, 400, FitMode::Fill}, Case{640, 400, FitMode::Fit},
        Case{641, 400, FitMode::Fill}, Case{320, 200, FitMode::Fit}, Case{1280, 720, FitMode::Fit},
        Case{640, 200, FitMode::Stretch}, Case{633, 400, FitMode::Fit}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    RgbImage image = Uniform(c.width, c.height, 0, 0, 0);
    for (auto& byte : image.rgb) byte = static_cast<std::uint8_t>(random());
    ExpectRowsGiveWhatWholeGives(image, c.mode);
  }
}

// A picture placed at exactly twice its size on either axis (or both) is
// enlarged by a way of its own: the same bytes as the whole picture's
// fitting, which resamples every size alike, on pictures of every kind,
// in both shapes of the screen.
TEST(PictureScaler, EnlargingTwiceGivesWhatScaleToScreenGives) {
  // A photograph at 320x200.
  RgbImage photograph;
  {
    const auto planes = std::make_unique<ImagePlanes>();
    ScaleToPicture(DecodePicture(std::string(TEXTPIC_PHOTOS) + "/chelsea.png"), FitMode::Stretch, *planes);
    photograph = Uniform(PictureWidth, PictureHeight, 0, 0, 0);
    for (std::size_t i = 0; i < photograph.rgb.size(); ++i)
      photograph.rgb[i] = planes->plane(static_cast<int>(i % 3))[i / 3];
  }
  const auto picture = [&photograph](const std::string& kind, int width, int height) {
    RgbImage image = Uniform(width, height, 0, 0, 0);
    std::mt19937 random(13);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) {
          std::uint8_t& v = image.rgb[3 * (static_cast<std::size_t>(y) * width + x) + c];
          if (kind == "noise") v = static_cast<std::uint8_t>(random());
          if (kind == "flat") v = static_cast<std::uint8_t>(70 + 60 * c);
          // Black and white meeting at one column and one row, and a
          // single lit pixel: the taps at an edge and at the ends.
          if (kind == "edges")
            v = (x < width / 3) != (y < height / 2) || (x == 0 && y == height - 1) ? 255 : 0;
          if (kind == "photograph")
            v = photograph.rgb[3 * (static_cast<std::size_t>(y % PictureHeight) * PictureWidth +
                                    static_cast<std::size_t>(x % PictureWidth)) +
                               c];
        }
    return image;
  };
  struct Case {
    ScreenShape shape;
    int width, height;
    double aspect;
    FitMode mode;
    const char* twice;
  };
  const Case cases[] = {
      {ScreenShape::Square, 320, 200, 1.0, FitMode::Fit, "both axes"},
      {ScreenShape::Square, 320, 180, 1.0, FitMode::Fit, "both axes, with bars"},
      {ScreenShape::Square, 300, 200, 1.0, FitMode::Fit, "both axes, with bars left and right"},
      {ScreenShape::Square, 320, 37, 1.0, FitMode::Stretch, "across"},
      {ScreenShape::Square, 111, 200, 1.0, FitMode::Stretch, "down"},
      {ScreenShape::Square, 320, 1, 1.0, FitMode::Stretch, "across, one row"},
      {ScreenShape::FourThirds, 320, 200, 1.0, FitMode::Fit, "across"},
      {ScreenShape::FourThirds, 320, 200, 5.0 / 6.0, FitMode::Fit, "both axes"},
      {ScreenShape::FourThirds, 320, 240, 1.0, FitMode::Fill, "across, cropped down"},
      {ScreenShape::Square, 321, 200, 1.0, FitMode::Fill, "down; across cropped by half a pixel"},
  };
  for (const char* kind : {"noise", "flat", "edges", "photograph"})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << kind << ", " << (c.shape == ScreenShape::FourThirds ? "4:3 " : "16:10 ") << c.width
                   << "x" << c.height << " (" << c.twice << ")");
      ChooseScreenShape(c.shape);
      RgbImage image = picture(kind, c.width, c.height);
      image.pixel_aspect = c.aspect;
      ExpectRowsGiveWhatWholeGives(image, c.mode);
      ChooseScreenShape(std::nullopt);
    }
}

// A picture cut short (a damaged file) leaves the rows it never reached
// black, whatever the screen held before: copied whole, moved whole with
// bars, shrunk, or enlarged twice (an output row there takes the source
// rows on both sides of it). One that never began is all black.
TEST(PictureScaler, RowsThatNeverCameAreBlack) {
  struct Case {
    int width, height, rows;
    int reached;  // output rows of the picture that are whole
  };
  for (const Case& c : {Case{640, 400, 150, 150}, Case{640, 360, 150, 150}, Case{1280, 720, 300, 150},
                        Case{640, 360, 0, 0}, Case{320, 200, 77, 153}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << c.rows << " rows");
    const RgbImage image = Uniform(c.width, c.height, 200, 100, 50);
    ScreenImage screen;
    std::fill(screen.rgb.begin(), screen.rgb.end(), std::uint8_t{0xaa});
    PictureScaler scaler(FitMode::Fit, screen);
    scaler.Begin(c.width, c.height, 1.0);
    for (int y = 0; y < c.rows; ++y) scaler.Row(image.Row(y));
    const Placement placed = scaler.Finish();
    // Rows reached are the picture's colour; the rest, bars included, black.
    const int reached = placed.top + c.reached;
    for (int y = 0; y < ScreenImageHeight; ++y) {
      const std::uint8_t* pixel = screen.rgb.data() + static_cast<std::size_t>(y) * ScreenImageWidth * 3;
      const bool lit = y >= placed.top && y < reached;
      ASSERT_EQ(pixel[0], lit ? 200 : 0) << "row " << y;
      ASSERT_EQ(pixel[5], lit ? 50 : 0) << "row " << y;
    }
  }
  ScreenImage screen;
  std::fill(screen.rgb.begin(), screen.rgb.end(), std::uint8_t{0xaa});
  PictureScaler never(FitMode::Fit, screen);
  const Placement placed = never.Finish();
  EXPECT_EQ(placed.right - placed.left, 0);
  EXPECT_TRUE(std::all_of(screen.rgb.begin(), screen.rgb.end(), [](std::uint8_t v) { return v == 0; }));
}

}  // namespace

namespace {

// A tiny picture enlarged to the screen's 640x400, pinned to the byte: the
// interpolation's taps sit at the centres of the pixels, so a shift of
// half a source pixel, or a wrong weight, changes it. A picture one pixel
// high is the same in every row, one pixel wide in every column, so one
// row (or column) each pins the whole; a 3x2 fitted with its bars pins both
// axes at once through the rows and columns it crosses.
struct EnlargeCase {
  const char* golden;
  int width, height;
  FitMode mode;
};

void PrintTo(const EnlargeCase& c, std::ostream* out) { *out << c.golden; }

class EnlargeTest : public testing::TestWithParam<EnlargeCase> {};

TEST_P(EnlargeTest, GivesTheGoldenPixels) {
  const EnlargeCase& c = GetParam();
  RgbImage image;
  image.width = c.width;
  image.height = c.height;
  const std::uint8_t values[] = {0, 255, 40, 200, 90, 10, 250, 128, 30, 0, 60, 220, 255, 255, 0, 15, 180, 75};
  for (int i = 0; i < 3 * c.width * c.height; ++i) image.rgb.push_back(values[i % 18]);
  const auto screen = std::make_unique<ScreenImage>();
  ScaleToScreen(image, c.mode, *screen);
  std::string pinned;
  const auto take = [&](int x, int y) {
    pinned.append(reinterpret_cast<const char*>(screen->Pixel(x, y)), 3);
  };
  if (c.height == 1 || c.mode == FitMode::Fit)
    for (int x = 0; x < ScreenImageWidth; ++x) take(x, c.mode == FitMode::Fit ? 200 : 0);
  if (c.width == 1 || c.mode == FitMode::Fit)
    for (int y = 0; y < ScreenImageHeight; ++y) take(c.mode == FitMode::Fit ? 320 : 0, y);
  EXPECT_TRUE(MatchesGolden(c.golden, pinned));
  // The rest of the rows (columns) repeat the one pinned.
  for (int y = 1; c.height == 1 && y < ScreenImageHeight; y += 37)
    EXPECT_EQ(std::memcmp(screen->Pixel(0, y), screen->Pixel(0, 0), 3 * ScreenImageWidth), 0) << y;
  for (int x = 1; c.width == 1 && x < ScreenImageWidth; x += 41)
    for (int y = 0; y < ScreenImageHeight; ++y)
      EXPECT_EQ(std::memcmp(screen->Pixel(x, y), screen->Pixel(0, y), 3), 0);
}

INSTANTIATE_TEST_SUITE_P(TinyPictures, EnlargeTest,
                         testing::Values(EnlargeCase{"enlarge-across.rgb", 4, 1, FitMode::Stretch},
                                         EnlargeCase{"enlarge-down.rgb", 1, 3, FitMode::Stretch},
                                         EnlargeCase{"enlarge-fit.rgb", 3, 2, FitMode::Fit}));

}  // namespace

namespace {

// The code of a linear value by its definition: the midpoints at or below
// it, counted.
std::uint8_t CountedCode(float linear) {
  const auto& midpoints = SrgbCodes::Get().Midpoints();
  if (!(linear >= 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::upper_bound(midpoints.begin(), midpoints.end(), linear) -
                                   midpoints.begin());
}

float FloatOf(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Every float from 0 to 1 takes the code it counts to, many at once (the
// processor's wide path, and one at a time for the rest of a run that is
// not a whole step). The codes are walked up in order beside the floats,
// as a non-negative float orders as its bits do.
TEST(SrgbCodes, EveryFloatUpToOneTakesTheCodeItCountsTo) {
  const SrgbCodes& codes = SrgbCodes::Get();
  const auto& midpoints = codes.Midpoints();
  const std::uint32_t one = 0x3f800000;
  constexpr std::size_t Run = (1 << 16) - 3;  // not a multiple of any step
  std::vector<float> in(Run);
  std::vector<std::uint8_t> out(Run), want(Run);
  std::size_t code = 0;
  for (std::uint32_t bits = 0; bits <= one;) {
    const std::size_t n = std::min<std::size_t>(Run, one - bits + 1);
    for (std::size_t i = 0; i < n; ++i, ++bits) {
      in[i] = FloatOf(bits);
      while (code < midpoints.size() && in[i] >= midpoints[code]) ++code;
      want[i] = static_cast<std::uint8_t>(code);
    }
    codes.Encode(in.data(), out.data(), n);
    // One at a time the same sums as the wide path's tail: a sample of them.
    for (std::size_t i = 0; i < n; ++i)
      if (out[i] != want[i] || (i % 61 == 0 && codes(in[i]) != want[i]))
        FAIL() << "bits " << std::hex << (bits - n + i) << ": " << int(out[i]) << ", one at a time "
               << int(codes(in[i])) << ", counted " << int(want[i]);
  }
  EXPECT_EQ(code, 255u);
}

// Past 1 (a sum a rounding above it, infinity) is 255, below 0 is 0, and
// each code's own light gives it back.
TEST(SrgbCodes, ClampsAndGivesEveryCodeBack) {
  const SrgbCodes& codes = SrgbCodes::Get();
  const float values[] = {std::nextafter(1.0f, 2.0f),
                          1.5f,
                          1e30f,
                          std::numeric_limits<float>::infinity(),
                          -0.0f,
                          -1e-30f,
                          -0.5f,
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::denorm_min()};
  for (const float v : values) {
    SCOPED_TRACE(v);
    EXPECT_EQ(codes(v), v > 1 ? 255 : 0);
    std::uint8_t wide[40];
    std::vector<float> same(40, v);
    codes.Encode(same.data(), wide, 40);
    EXPECT_TRUE(std::all_of(wide, wide + 40, [&](std::uint8_t c) { return c == codes(v); }));
  }
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(codes(codes.Linear()[static_cast<std::size_t>(v)]), v);
    EXPECT_EQ(CountedCode(codes.Linear()[static_cast<std::size_t>(v)]), v);
  }
}

}  // namespace
