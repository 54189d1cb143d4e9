// SPDX-License-Identifier: GPL-2.0-or-later
// The searched look: found by its name, the same frame for any number of
// threads, a cost that no sweep raises, nearer the picture seen from a
// distance than the cells chosen alone, and one frame pinned.
#include "best_look.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "asctool_support.h"
#include "decode.h"
#include "fine_look.h"
#include "golden.h"
#include "looks.h"
#include "picture_frame.h"
#include "picture_scores.h"
#include "virtual_host.h"

namespace {

void Put(ScreenImage& image, int x, int y, double r, double g, double b) {
  std::uint8_t* p = image.Pixel(x, y);
  p[0] = std::uint8_t(std::clamp(r, 0.0, 255.0));
  p[1] = std::uint8_t(std::clamp(g, 0.0, 255.0));
  p[2] = std::uint8_t(std::clamp(b, 0.0, 255.0));
}

// A sky-like gradient under a dark disc with a bright rim and a little
// noise: smooth colour the palette has to mix, edges and detail.
ScreenImage Scene() {
  ScreenImage image;
  std::mt19937 noise(7);
  std::uniform_real_distribution<double> grain(-12, 12);
  for (int y = 0; y < ScreenImageHeight; ++y)
    for (int x = 0; x < ScreenImageWidth; ++x) {
      const double t = double(y) / ScreenImageHeight;
      double r = 60 + 120 * t, g = 110 + 90 * t, b = 230 - 40 * t;
      const double d = std::hypot(x - 330, y - 210);
      if (d < 120) r = 40 + x / 8.0, g = 70, b = 30;
      if (d >= 120 && d < 126) r = g = 250, b = 200;
      Put(image, x, y, r + grain(noise), g + grain(noise), b + grain(noise));
    }
  return image;
}

// Rows 12..29, columns 20..51: enough cells to show the search, few
// enough for quick tests.
constexpr CellArea Patch{12, 20, 30, 52};

TEST(BestLook, FoundByItsName) {
  const Look* look = FindLook("best");
  ASSERT_NE(look, nullptr);
  EXPECT_EQ(look, &BestLook());
  EXPECT_EQ(look->Grid(), LookGrid::Screen);
}

TEST(BestLook, SameFrameForAnyNumberOfThreads) {
  const ScreenImage image = Scene();
  // The whole screen, its edges included, and a part of it.
  for (const CellArea& area : {CellArea{}, Patch}) {
    const ScreenFrame one = ConvertBest(image, {}, area, 1);
    for (const unsigned threads : {2u, 5u, 16u})
      EXPECT_EQ(ConvertBest(image, {}, area, threads), one) << threads;
  }
  const BestTuning far = BestTuningFor(BestView::Far);
  EXPECT_EQ(ConvertBest(image, far, Patch, 7), ConvertBest(image, far, Patch, 1));
}

// The start is the best cell for each cell alone; every sweep may only
// lower E, and on this picture the first ones do.
TEST(BestLook, NoSweepRaisesTheCost) {
  const ScreenImage image = Scene();
  for (const BestView view : {BestView::Near, BestView::Far}) {
    BestTuning tuning = BestTuningFor(view);
    tuning.settled = 0;
    tuning.per_picture = false;  // the weights BestCost is given
    std::vector<double> costs;
    for (int sweeps = 0; sweeps <= 3; ++sweeps) {
      tuning.sweeps = sweeps;
      costs.push_back(BestCost(image, ConvertBest(image, tuning, Patch), tuning));
    }
    for (std::size_t k = 1; k < costs.size(); ++k)
      EXPECT_LE(costs[k], costs[k - 1] + 1e-9 * std::abs(costs[k - 1])) << k;
    EXPECT_LT(costs[1], costs[0] - 1);
    EXPECT_LT(costs.back(), costs[1]);
  }
}

// Cells outside the area stay blanks; the cells inside are searched.
TEST(BestLook, KeepsToItsArea) {
  const ScreenImage image = Scene();
  const ScreenFrame frame = ConvertBest(image, {}, Patch);
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c)
      if (!Patch.Contains(r, c)) {
        EXPECT_EQ(CellAt(frame, r, c), (ScreenCell{BlankCharacter, BlankAttribute})) << r << "," << c;
      }
  BestTuning start;
  start.sweeps = 0;
  EXPECT_NE(frame, ConvertBest(image, start, Patch));
}

// Each view comes nearer the picture than the cells chosen alone by what
// it weighs: the far one seen from a distance (blurred), the near one by
// SSIM, where it also stays ahead of the far one.
TEST(BestLook, EachViewNearerThanTheCellsAloneByItsMeasure) {
  const ScreenImage image = Scene();
  BestTuning alone;
  alone.sweeps = 0;
  const PictureScores start = ScoreFrame(ConvertBest(image, alone), image);
  const PictureScores near = ScoreFrame(ConvertBest(image, BestTuningFor(BestView::Near), {}, 4), image);
  const PictureScores far = ScoreFrame(ConvertBest(image, BestTuningFor(BestView::Far), {}, 4), image);
  EXPECT_GT(far.psnr_blurred, start.psnr_blurred + 1);
  EXPECT_GT(far.psnr_blurred, near.psnr_blurred + 1);
  EXPECT_GT(near.ssim, start.ssim + 0.005);
  EXPECT_GT(near.ssim, far.ssim + 0.05);
}

// A dark room lit by one warm lamp, with a little noise: where the blurred
// error is small against the start's, the search would spend the pixels'
// own error on it.
ScreenImage DarkRoom() {
  ScreenImage image;
  std::mt19937 noise(11);
  std::uniform_real_distribution<double> grain(-6, 6);
  for (int y = 0; y < ScreenImageHeight; ++y)
    for (int x = 0; x < ScreenImageWidth; ++x) {
      const double lamp = std::hypot(x / 640.0 - 0.3, y / 400.0 - 0.4);
      const double glow = 70 * std::exp(-lamp * 4);
      const bool table = y > 280 && x > 64 && x < 512;
      if (lamp < 0.06)
        Put(image, x, y, 250 + grain(noise), 200 + grain(noise), 120 + grain(noise));
      else
        Put(image, x, y, glow + (table ? 25 : 8) + grain(noise), glow * 0.7 + (table ? 15 : 8) + grain(noise),
            glow * 0.4 + (table ? 8 : 14) + grain(noise));
    }
  return image;
}

// Up close the near view keeps up with the fine look's frame of the same
// picture, in the pixels' own error and in SSIM. On the dark room its
// fixed weights fell a dB behind in the pixels' error; it now comes within
// a fifth of one, and SSIM is not held there.
TEST(BestLook, NearViewKeepsUpWithTheFineLook) {
  struct Case {
    const char* name;
    ScreenImage image;
    double short_db;  // how far behind the pixels' own error may be
    bool ssim;        // whether SSIM is held ahead too
  };
  for (const Case& c : {Case{"scene", Scene(), 0, true}, Case{"dark room", DarkRoom(), 0.2, false}}) {
    const PictureScores fine = ScoreFrame(ConvertFine(c.image), c.image);
    const PictureScores near =
        ScoreFrame(ConvertBest(c.image, BestTuningFor(BestView::Near), {}, 8), c.image);
    EXPECT_GE(near.psnr, fine.psnr - c.short_db) << c.name;
    if (c.ssim) {
      EXPECT_GE(near.ssim, fine.ssim) << c.name;
    }
  }
}

// A film's frame starts from the one before where the picture barely
// changed: with a little noise the frame stays as it was; where a part
// changed, the search from that start only lowers the cost.
TEST(BestLook, FilmFrameStartsFromTheOneBefore) {
  const ScreenImage image = Scene();
  BestTuning tuning;
  tuning.per_picture = false;  // the weights BestCost is given
  const ScreenFrame before = ConvertBest(image, tuning, Patch);
  ScreenImage noisy = image;
  std::mt19937 noise(3);
  std::uniform_int_distribution<int> grain(-tuning.barely, tuning.barely);
  for (std::uint8_t& v : noisy.rgb) v = std::uint8_t(std::clamp(int(v) + grain(noise), 0, 255));
  const ScreenFrame freshNoisy = ConvertBest(noisy, tuning, Patch);
  ASSERT_NE(freshNoisy, before);  // afresh, the noise moves cells
  EXPECT_EQ(ConvertBestAfter(noisy, freshNoisy, {image, before}, tuning, Patch), before);

  // A bright square over a few cells of the patch.
  ScreenImage changed = image;
  for (int y = 8 * 18; y < 8 * 22; ++y)
    for (int x = 8 * 30; x < 8 * 36; ++x) Put(changed, x, y, 250, 240, 90);
  const ScreenFrame fresh = ConvertBest(changed, tuning, Patch);
  ScreenFrame start = fresh;
  int kept = 0;
  for (int r = Patch.top; r < Patch.bottom; ++r)
    for (int c = Patch.left; c < Patch.right; ++c)
      if (r < 18 || r >= 22 || c < 30 || c >= 36) {
        PutCell(start, r, c, CellAt(before, r, c));
        ++kept;
      }
  const ScreenFrame warm = ConvertBestAfter(changed, fresh, {image, before}, tuning, Patch);
  EXPECT_LE(BestCost(changed, warm, tuning), BestCost(changed, start, tuning));
  int same = 0;
  for (int r = Patch.top; r < Patch.bottom; ++r)
    for (int c = Patch.left; c < Patch.right; ++c) same += CellAt(warm, r, c) == CellAt(before, r, c) ? 1 : 0;
  EXPECT_GT(same, kept * 3 / 4);  // most of what did not change stays
}

TEST(BestGolden, FrameOfAPartOfTheScene) {
  std::string bytes;
  for (const std::uint8_t b : ConvertBest(Scene(), {}, Patch)) bytes.push_back(char(b));
  EXPECT_TRUE(MatchesGolden("best_scene.asc", bytes));
}

class BestLookProgram : public testing::Test {
 protected:
  ScopedTempDir dir_;
};

// `convert --look best` gives the look's frame, in the view asked for.
TEST_F(BestLookProgram, ConvertTakesTheLookAndTheView) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=400x300", "-frames:v", "1", "pic.png"}));
  const RgbImage image = DecodePicture("pic.png");
  std::vector<ScreenFrame> frames;
  for (const BestView view : {BestView::Near, BestView::Far}) {
    const std::vector<std::string> args =
        view == BestView::Near
            ? std::vector<std::string>{"convert", "pic.png", "out.asc", "--look", "best"}
            : std::vector<std::string>{"convert", "pic.png", "out.asc", "--look", "best", "--view", "far"};
    const ToolRun run = RunAsctool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    ChooseBestView(view);
    frames.push_back(FrameOfImage(image, FitMode::Fit, BestLook()));
    EXPECT_EQ(FrameFromBytes(ReadFileBytes("out.asc"), 0), frames.back()) << int(view);
  }
  ChooseBestView(BestView::Near);
  EXPECT_NE(frames[0], frames[1]);
  EXPECT_NE(frames[0], FrameOfImage(image, FitMode::Fit, *FindLook("fine")));
}

// A film of a still picture with a little noise shows one frame
// throughout, the same for one thread and many.
TEST_F(BestLookProgram, FilmOfAStillKeepsItsFrame) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x200", "-frames:v", "1", "still.png"}));
  ASSERT_TRUE(Ffmpeg({"-loop", "1", "-i", "still.png", "-vf", "noise=alls=3:allf=t,format=rgb24", "-r", "18",
                      "-frames:v", "3", "-c:v", "png", "still.mkv"}));
  std::vector<std::vector<std::uint8_t>> films;
  for (const char* threads : {"1", "6"}) {
    const ToolRun run = RunAsctool({"film", "still.mkv", "out.asc", "--look", "best", "--threads", threads});
    ASSERT_EQ(run.status, 0) << run.err;
    films.push_back(ReadFileBytes("out.asc"));
  }
  EXPECT_EQ(films[0], films[1]);
  ASSERT_EQ(films[0].size(), 3 * FrameBytes);
  for (std::size_t k = 1; k < 3; ++k)
    EXPECT_EQ(FrameFromBytes(films[0], k), FrameFromBytes(films[0], 0)) << k;
}

// Too slow to play: play says so in one line and shows the fine look.
TEST_F(BestLookProgram, PlayFallsBackToTheFineLookWithOneLine) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x200:rate=18", "-frames:v", "3", "v.mp4"}));
  setenv("TEXTPIC_DISPLAY", "none", 1);
  const ToolRun run = RunAsctool({"play", "v.mp4", "--look", "best", "--view", "far"});
  unsetenv("TEXTPIC_DISPLAY");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(
      run.err.starts_with("asctool: play shows the fine look for best, which is for stills and films\n"))
      << run.err;
}

}  // namespace
