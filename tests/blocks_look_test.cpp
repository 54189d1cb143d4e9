// SPDX-License-Identifier: GPL-2.0-or-later
// The block look: only its nine characters, flat and mixed VGA colours
// given back, photographs scored at a distance, the frame through the
// registry alike for any threads and with rows coming in, and a golden frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "blocks_look.h"
#include "decode.h"
#include "golden.h"
#include "looks.h"
#include "palette.h"
#include "picture_scores.h"
#include "scale.h"

namespace {

std::optional<ScreenImage> Photo(const char* name) {
  const std::string path = std::string(TEXTPIC_PHOTOS) + "/" + name;
  if (!std::filesystem::exists(path)) return std::nullopt;
  ScreenImage screen;
  ScaleToScreen(DecodePicture(path), FitMode::Fill, screen);
  return screen;
}

ScreenImage Flat(Rgb colour) {
  ScreenImage image;
  for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
    image.rgb[i] = colour.r;
    image.rgb[i + 1] = colour.g;
    image.rgb[i + 2] = colour.b;
  }
  return image;
}

double Linear(int code) {
  const double v = code / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

int Encoded(double linear) {
  const double v = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return int(std::lround(255 * v));
}

// A sky to ground gradient with a sun, a dark hill and a saturated square:
// smooth light, edges and colours the palette lacks.
ScreenImage Scene() {
  ScreenImage image;
  for (int y = 0; y < FineHeight; ++y)
    for (int x = 0; x < FineWidth; ++x) {
      std::uint8_t* p = image.Pixel(x, y);
      const double sun = std::hypot(x - 470.0, y - 90.0);
      const bool hill = y > 260 + 40 * std::sin(x / 70.0);
      const bool square = x > 80 && x < 200 && y > 120 && y < 220;
      if (square) {
        p[0] = 200, p[1] = 30, p[2] = 160;
      } else if (sun < 40) {
        p[0] = 255, p[1] = 230, p[2] = 150;
      } else if (hill) {
        p[0] = std::uint8_t(30 + x / 16), p[1] = std::uint8_t(70 + (y - 260) / 4), p[2] = 30;
      } else {
        p[0] = std::uint8_t(40 + y / 2), p[1] = std::uint8_t(90 + y / 3), p[2] = 200;
      }
    }
  return image;
}

TEST(BlocksLook, DrawsWithItsNineCharactersOnly) {
  const std::set<std::uint8_t> nine(BlockCharacters.begin(), BlockCharacters.end());
  ASSERT_EQ(nine.size(), 9u);
  ScreenImage noise;
  std::uint32_t seed = 5;
  for (std::uint8_t& v : noise.rgb) {
    seed = seed * 1664525u + 1013904223u;
    v = std::uint8_t(seed >> 24);
  }
  std::vector<std::pair<std::string, ScreenImage>> pictures{{"noise", noise}, {"scene", Scene()}};
  if (std::optional<ScreenImage> photo = Photo("astronaut.png")) pictures.emplace_back("astronaut", *photo);
  for (const auto& [name, picture] : pictures) {
    const ScreenFrame frame = ConvertBlocks(picture);
    std::set<std::uint8_t> used;
    for (std::size_t i = 0; i < FrameBytes; i += 2) used.insert(frame[i]);
    for (std::uint8_t code : used) {
      EXPECT_TRUE(nine.count(code)) << name << ": code " << int(code);
    }
    // Noise of every colour needs more than flat cells.
    if (name == "noise") {
      EXPECT_GE(used.size(), 5u) << name;
    }
  }
}

TEST(BlocksLook, AFlatVgaColourGivesThatColour) {
  for (int k = 0; k < 16; ++k) {
    const Rgb colour = VgaPalette[std::size_t(k)];
    const ScreenImage shown = ShownPicture(ConvertBlocks(Flat(colour)));
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < shown.rgb.size(); i += 3)
      wrong += Rgb{shown.rgb[i], shown.rgb[i + 1], shown.rgb[i + 2]} != colour;
    EXPECT_EQ(wrong, 0u) << "colour " << k;
  }
}

// A flat picture of the light half way between two VGA colours is drawn
// with the medium shade or a half block of that pair, so that from a
// distance it shows the mix; the light the rounding leaves over turns a
// few cells to others.
TEST(BlocksLook, AHalfMixOfTwoColoursGivesTheShadeOrAHalfOfThePair) {
  struct Pair {
    int a, b;
  };
  for (const Pair& pair : {Pair{0, 15}, Pair{1, 14}, Pair{4, 2}, Pair{0, 12}, Pair{5, 10}}) {
    const Rgb a = VgaPalette[std::size_t(pair.a)], b = VgaPalette[std::size_t(pair.b)];
    auto mix = [](int x, int y) { return std::uint8_t(Encoded((Linear(x) + Linear(y)) / 2)); };
    const ScreenFrame frame = ConvertBlocks(Flat({mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)}));
    std::size_t other = 0;
    for (int row = 0; row < ScreenRows; ++row)
      for (int column = 0; column < ScreenColumns; ++column) {
        const ScreenCell cell = CellAt(frame, row, column);
        const std::set<int> colours{ForegroundIndex(cell.attribute), BackgroundIndex(cell.attribute)};
        const bool half = cell.character == 0xB1 || (cell.character >= 0xDC && cell.character <= 0xDF);
        other += !(half && colours == std::set<int>{pair.a, pair.b});
      }
    EXPECT_LE(other, FrameBytes / 2 / 10) << "colours " << pair.a << " and " << pair.b;
  }
}

// The targets at viewing distance, means of photographs of several kinds,
// and none of them far below.
TEST(BlocksLook, PhotographsMatchFromADistance) {
  PictureScores mean;
  int scored = 0;
  for (const char* name : {"astronaut.png", "coffee.png", "chelsea.png", "camera.png"}) {
    const std::optional<ScreenImage> photo = Photo(name);
    if (!photo) continue;
    const PictureScores scores = ScoreFrame(ConvertBlocks(*photo), *photo);
    EXPECT_GE(scores.psnr_blurred, 23.5) << name;
    EXPECT_GE(scores.psnr, 11.0) << name;
    mean.psnr += scores.psnr;
    mean.psnr_blurred += scores.psnr_blurred;
    ++scored;
  }
  if (scored == 0) GTEST_SKIP() << "the photographs of python3-skimage are missing";
  EXPECT_GE(mean.psnr_blurred / scored, 25.0);
  EXPECT_GE(mean.psnr / scored, 12.0);
}

TEST(BlocksLook, TheRegistrysLookGivesTheSameFrameAnyWay) {
  const ScreenImage scene = Scene();
  const Look& look = *FindLook("blocks");
  const LookPicture picture{nullptr, &scene};
  const ScreenFrame alone = ConvertBlocks(scene);
  EXPECT_EQ(look.Convert(picture), alone);
  EXPECT_EQ(look.Convert(picture, {}, 4), alone);
  EXPECT_EQ(look.StartFilm()->Convert(picture, {}, 2), alone);
  // Rows published while the conversion waits for them.
  FineRowsReady ready;
  std::thread rows([&] {
    for (int y = 0; y <= FineHeight; y += 40) ready.Publish(y);
  });
  EXPECT_EQ(look.Convert(picture, {}, 1, &ready), alone);
  rows.join();
}

TEST(BlocksLook, CellsOutsideTheAreaAreBlanksAndTakeNoLight) {
  const ScreenImage scene = Scene();
  const CellArea area{5, 10, 45, 70};
  const ScreenFrame frame = ConvertBlocks(scene, {}, area);
  for (int row = 0; row < ScreenRows; ++row)
    for (int column = 0; column < ScreenColumns; ++column)
      if (!area.Contains(row, column)) {
        EXPECT_EQ(CellAt(frame, row, column), (ScreenCell{BlankCharacter, BlankAttribute}))
            << row << "," << column;
      }
  // What lies outside the area does not reach into it.
  ScreenImage changed = scene;
  for (int y = 0; y < 8 * area.top; ++y) std::fill_n(changed.Pixel(0, y), 3 * FineWidth, std::uint8_t{255});
  EXPECT_EQ(ConvertBlocks(changed, {}, area), frame);
}

TEST(BlocksGolden, FrameOfAScene) {
  EXPECT_TRUE(MatchesGolden("blocks-scene.asc", [] {
    const ScreenFrame frame = ConvertBlocks(Scene());
    return std::string(frame.begin(), frame.end());
  }()));
}

}  // namespace
