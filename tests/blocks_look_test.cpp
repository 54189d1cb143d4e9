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

#include "asctool_support.h"
#include "blocks_look.h"
#include "decode.h"
#include "golden.h"
#include "looks.h"
#include "palette.h"
#include "picture_frame.h"
#include "picture_scores.h"
#include "scale.h"
#include "virtual_host.h"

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
  for (int y = 0; y < ScreenImageHeight; ++y)
    for (int x = 0; x < ScreenImageWidth; ++x) {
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

// A flat picture of the light half way between two VGA colours, which the
// palette lacks: one cell throughout (no light is carried, so no noise),
// a shade or half block whose light from a distance comes near the
// picture's.
TEST(BlocksLook, AMixOfTwoColoursIsOneEvenCellOfItsLight) {
  struct Pair {
    int a, b;
  };
  for (const Pair& pair : {Pair{0, 15}, Pair{1, 14}, Pair{4, 2}, Pair{0, 12}, Pair{5, 10}}) {
    const Rgb a = VgaPalette[std::size_t(pair.a)], b = VgaPalette[std::size_t(pair.b)];
    const double mix[3] = {(Linear(a.r) + Linear(b.r)) / 2, (Linear(a.g) + Linear(b.g)) / 2,
                           (Linear(a.b) + Linear(b.b)) / 2};
    const ScreenFrame frame = ConvertBlocks(
        Flat({std::uint8_t(Encoded(mix[0])), std::uint8_t(Encoded(mix[1])), std::uint8_t(Encoded(mix[2]))}));
    const ScreenCell first = CellAt(frame, 0, 0);
    int other = 0;
    for (int row = 0; row < ScreenRows; ++row)
      for (int column = 0; column < ScreenColumns; ++column) other += CellAt(frame, row, column) != first;
    EXPECT_EQ(other, 0) << "colours " << pair.a << " and " << pair.b;
    EXPECT_NE(first.character, 0x20) << "colours " << pair.a << " and " << pair.b;
    const ScreenImage shown = ShownPicture(frame);
    for (std::size_t c = 0; c < 3; ++c) {
      double light = 0;
      for (std::size_t i = c; i < shown.rgb.size(); i += 3) light += Linear(shown.rgb[i]);
      EXPECT_NEAR(light / double(shown.rgb.size() / 3), mix[c], 0.12)
          << "colours " << pair.a << " and " << pair.b;
    }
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
  RowsReady ready;
  std::thread rows([&] {
    for (int y = 0; y <= ScreenImageHeight; y += 40) ready.Publish(y);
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
  for (int y = 0; y < 8 * area.top; ++y)
    std::fill_n(changed.Pixel(0, y), 3 * ScreenImageWidth, std::uint8_t{255});
  EXPECT_EQ(ConvertBlocks(changed, {}, area), frame);
}

int ChangedCells(const ScreenFrame& a, const ScreenFrame& b) {
  int changed = 0;
  for (int row = 0; row < ScreenRows; ++row)
    for (int column = 0; column < ScreenColumns; ++column)
      changed += CellAt(a, row, column) != CellAt(b, row, column);
  return changed;
}

ScreenImage Noisy(const ScreenImage& image, std::uint32_t seed, int amplitude) {
  ScreenImage out = image;
  for (std::uint8_t& v : out.rgb) {
    seed = seed * 1664525u + 1013904223u;
    v = std::uint8_t(std::clamp(int(v) + int(seed >> 24) % (2 * amplitude + 1) - amplitude, 0, 255));
  }
  return out;
}

// A still scene under fresh noise in each frame: the rule keeps nearly
// every cell where a fresh conversion changes many, and the frames stay as
// near the picture; a new picture is taken at once.
TEST(BlocksFilm, NoiseDoesNotMakeAStillSceneShimmer) {
  const Look& look = *FindLook("blocks");
  const std::unique_ptr<LookFilm> film = look.StartFilm();
  const std::unique_ptr<FrameRule> rule = film->NewRule();
  ASSERT_NE(rule, nullptr);
  std::vector<std::pair<std::string, ScreenImage>> scenes{{"scene", Scene()}};
  if (std::optional<ScreenImage> photo = Photo("chelsea.png")) scenes.emplace_back("chelsea", *photo);
  for (const auto& [name, scene] : scenes) {
    rule->Reset();
    std::optional<ScreenFrame> lastFresh, lastShown;
    int freshChanges = 0, shownChanges = 0;
    for (std::uint32_t k = 0; k < 4; ++k) {
      const ScreenImage picture = Noisy(scene, 7 + k, 12);
      const LookPicture taken{nullptr, &picture};
      const ScreenFrame fresh = film->Convert(taken, {});
      const ScreenFrame shown = rule->Next(taken, fresh, 0, ScreenRows);
      if (lastFresh) {
        freshChanges += ChangedCells(fresh, *lastFresh);
        shownChanges += ChangedCells(shown, *lastShown);
      }
      const double freshBlurred = ScoreFrame(fresh, scene).psnr_blurred;
      EXPECT_GE(ScoreFrame(shown, scene).psnr_blurred, freshBlurred - 0.5) << name << " frame " << k;
      lastFresh = fresh, lastShown = shown;
    }
    EXPECT_GT(freshChanges, 300) << name;
    EXPECT_LT(shownChanges * 4, freshChanges) << name;
    // Another picture altogether: the fresh frame, cell for cell.
    const ScreenImage other = Flat(VgaPalette[4]);
    const LookPicture taken{nullptr, &other};
    const ScreenFrame fresh = film->Convert(taken, {});
    EXPECT_EQ(rule->Next(taken, fresh, 0, ScreenRows), fresh) << name;
  }
}

class BlocksProgram : public testing::Test {
 protected:
  ScopedTempDir dir_;
};

// The rule runs in film order, whatever the threads: the same film for one
// thread and for four, and a film whose noise the rule has stilled.
TEST_F(BlocksProgram, AFilmIsTheSameForAnyThreadsAndStill) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=duration=1:size=480x270:rate=12", "-vf",
                      "noise=alls=16:allf=t", "-c:v", "libx264", "-pix_fmt", "yuv420p", "clip.mp4"}));
  std::vector<std::vector<std::uint8_t>> films;
  for (const char* threads : {"1", "4"}) {
    const ToolRun run = RunAsctool({"film", "clip.mp4", "out.asc", "--look", "blocks", "--threads", threads});
    ASSERT_EQ(run.status, 0) << run.err;
    films.push_back(ReadFileBytes("out.asc"));
  }
  ASSERT_GE(films[0].size(), 4 * FrameBytes);
  EXPECT_TRUE(films[0] == films[1]);
  // Frames written again for a held tick show no change; count the others.
  int shown = 0, steps = 0;
  for (std::size_t k = 1; k < films[0].size() / FrameBytes; ++k) {
    const int changed = ChangedCells(FrameFromBytes(films[0], k), FrameFromBytes(films[0], k - 1));
    shown += changed;
    steps += changed > 0;
  }
  ASSERT_TRUE(Ffmpeg({"-i", "clip.mp4", "-frames:v", "2", "frame%d.png"}));
  const ScreenFrame first = FrameOfImage(DecodePicture("frame1.png"), FitMode::Fit, *FindLook("blocks"));
  const ScreenFrame second = FrameOfImage(DecodePicture("frame2.png"), FitMode::Fit, *FindLook("blocks"));
  const int fresh = ChangedCells(first, second);
  EXPECT_GT(fresh, 300);
  EXPECT_LT(shown, steps * fresh / 2) << shown << " cells changed in " << steps << " steps";
}

TEST(BlocksGolden, FrameOfAScene) {
  EXPECT_TRUE(MatchesGolden("blocks-scene.asc", [] {
    const ScreenFrame frame = ConvertBlocks(Scene());
    return std::string(frame.begin(), frame.end());
  }()));
}

}  // namespace
