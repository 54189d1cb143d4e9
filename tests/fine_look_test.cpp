// SPDX-License-Identifier: GPL-2.0-or-later
// The fine look on pictures made here: near the picture where the classic
// look is far from it, exact where the screen can be exact, the same on
// any thread, and still where a film stands still.
#include "fine_look.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>
#include <thread>

#include "asctool_support.h"
#include "decode.h"
#include "fine_glyphs.h"
#include "fine_set_sums.h"
#include "looks.h"
#include "font8x8.h"
#include "palette.h"
#include "picture_frame.h"
#include "picture_scores.h"
#include "screen_pixels.h"
#include "virtual_host.h"

namespace {

RgbImage ToRgbImage(const ScreenImage& screen) {
  RgbImage image;
  image.width = ScreenImageWidth;
  image.height = ScreenImageHeight;
  image.rgb = screen.rgb;
  return image;
}

void Put(ScreenImage& image, int x, int y, double r, double g, double b) {
  std::uint8_t* p = image.Pixel(x, y);
  p[0] = std::uint8_t(std::clamp(r, 0.0, 255.0));
  p[1] = std::uint8_t(std::clamp(g, 0.0, 255.0));
  p[2] = std::uint8_t(std::clamp(b, 0.0, 255.0));
}

// Hue across, light down: smooth colour the palette has to mix.
ScreenImage Gradient() {
  ScreenImage image;
  for (int y = 0; y < ScreenImageHeight; ++y)
    for (int x = 0; x < ScreenImageWidth; ++x) {
      const double h = 6.0 * x / ScreenImageWidth, light = 1.0 - double(y) / ScreenImageHeight;
      const auto channel = [h](double offset) {
        const double d = std::fmod(h + offset, 6.0);
        return d < 1 ? d : d < 3 ? 1.0 : d < 4 ? 4 - d : 0.0;
      };
      Put(image, x, y, 255 * light * channel(0), 255 * light * channel(4), 255 * light * channel(2));
    }
  return image;
}

// Discs, bars and thin lines on light grey: graphics, edges and detail.
ScreenImage Shapes() {
  ScreenImage image;
  for (int y = 0; y < ScreenImageHeight; ++y)
    for (int x = 0; x < ScreenImageWidth; ++x) {
      double r = 200, g = 200, b = 190;
      if (std::hypot(x - 160, y - 200) < 110) r = 220, g = 60, b = 40;
      if (std::hypot(x - 420, y - 150) < 80) r = 40, g = 90, b = 200;
      if (y > 300 && x > 300 && x < 600) r = 30, g = 140, b = 60;
      if (x % 37 == 0 || (x + y) % 53 == 0) r = g = b = 20;
      Put(image, x, y, r, g, b);
    }
  return image;
}

TEST(FineLook, NearerThePictureThanTheClassicLook) {
  struct Case {
    const char* name;
    ScreenImage image;
    PictureScores floor;
  };
  const Case cases[] = {{"gradient", Gradient(), {15.5, 16.0, 0.55}},
                        {"shapes", Shapes(), {14.5, 18.5, 0.55}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PictureScores fine = ScoreFrame(ConvertFine(c.image), c.image);
    const PictureScores classic =
        ScoreFrame(FrameOfImage(ToRgbImage(c.image), FitMode::Fit, *FindLook("classic")), c.image);
    EXPECT_GT(fine.psnr, classic.psnr + 3);
    EXPECT_GT(fine.psnr_blurred, classic.psnr_blurred + 1);
    EXPECT_GT(fine.ssim, classic.ssim + 0.1);
    EXPECT_GE(fine.psnr, c.floor.psnr);
    EXPECT_GE(fine.psnr_blurred, c.floor.psnr_blurred);
    EXPECT_GE(fine.ssim, c.floor.ssim);
  }
}

TEST(FineLook, WhatTheScreenCanShowComesBackExactly) {
  // Every character and colour pair, drawn by the screen renderer.
  const ScreenImage drawn = ShownPicture(PatternFrame(5));
  EXPECT_EQ(ShownPicture(ConvertFine(drawn)).rgb, drawn.rgb);

  // Cells of flat palette colours among cells of colours between them,
  // whose leftover light passes through: the palette-coloured cells stay exact.
  ScreenImage mixed;
  std::mt19937 random(7);
  std::vector<int> exact(ScreenRows * ScreenColumns, -1);
  for (int cell = 0; cell < ScreenRows * ScreenColumns; ++cell) {
    const bool flat = random() % 3 != 0;
    const Rgb colour = flat ? VgaPalette[random() % 16]
                            : Rgb{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
    if (flat) exact[std::size_t(cell)] = 1;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        Put(mixed, cell % ScreenColumns * 8 + x, cell / ScreenColumns * 8 + y, colour.r, colour.g, colour.b);
  }
  const ScreenImage shown = ShownPicture(ConvertFine(mixed));
  int wrong = 0;
  for (int cell = 0; cell < ScreenRows * ScreenColumns; ++cell) {
    if (exact[std::size_t(cell)] < 0) continue;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const int px = cell % ScreenColumns * 8 + x, py = cell / ScreenColumns * 8 + y;
        for (int k = 0; k < 3; ++k) wrong += shown.Pixel(px, py)[k] != mixed.Pixel(px, py)[k];
      }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(FineLook, SameFrameOnOneThreadAndMany) {
  const ScreenImage image = Shapes();
  const ScreenFrame alone = ConvertFine(image);
  std::vector<ScreenFrame> frames(8);
  std::vector<std::thread> threads;
  for (ScreenFrame& f : frames) threads.emplace_back([&f, &image] { f = ConvertFine(image); });
  for (std::thread& t : threads) t.join();
  for (const ScreenFrame& f : frames) EXPECT_EQ(f, alone);
  EXPECT_EQ(FrameOfImage(ToRgbImage(image), FitMode::Fit, *FindLook("fine")), alone);
}

// A still scene with a little noise in every frame, as a camera gives.
ScreenImage Noisy(const ScreenImage& image, unsigned seed) {
  ScreenImage out = image;
  std::mt19937 random(seed);
  for (std::uint8_t& v : out.rgb) v = std::uint8_t(std::clamp(int(v) + int(random() % 7) - 3, 0, 255));
  return out;
}

// The work of one conversion shared among threads gives the same frame,
// bars (cells never searched) and all.
TEST(FineLook, SameFrameWithItsWorkShared) {
  const CellArea bars{3, 5, 47, 71};
  for (const ScreenImage& picture : {Shapes(), Noisy(Gradient(), 5)}) {
    for (const unsigned shared : {2u, 7u}) {
      EXPECT_EQ(ConvertFine(picture, {}, {}, shared), ConvertFine(picture));
      EXPECT_EQ(ConvertFine(picture, {}, bars, shared), ConvertFine(picture, {}, bars));
    }
  }
}

// What a converting thread remembers of earlier frames changes no frame:
// still areas, a moving patch, bars that come and go, another tuning, the
// work shared, and a frame seen before.
TEST(FineLook, SameFramesWithAMemoryOfTheOnesBefore) {
  const ScreenImage shapes = Shapes();
  ScreenImage moved = shapes;
  for (int y = 100; y < 180; ++y)
    for (int x = 200; x < 330; ++x) Put(moved, x, y, 255.0 - x, y, 90);
  for (int k = 0; k < 8; ++k) {  // a cell's last row, another's last column
    Put(moved, 8 * 60 + k, 8 * 40 + 7, 0, 0, 0);
    Put(moved, 8 * 70 + 7, 8 * 10 + k, 0, 0, 0);
  }
  const ScreenImage noisy = Noisy(shapes, 3);
  FineTuning fewer;
  fewer.candidates = 5;
  struct Step {
    const ScreenImage* image;
    CellArea area;
    FineTuning tuning;
    unsigned threads;
  };
  const CellArea bars{3, 5, 47, 71};
  FineMemory memory;
  for (const Step& s : {Step{&shapes, {}, {}, 1}, Step{&moved, {}, {}, 1}, Step{&shapes, bars, {}, 1},
                        Step{&moved, {}, {}, 1}, Step{&noisy, {}, {}, 3}, Step{&moved, {}, fewer, 1},
                        Step{&shapes, {}, {}, 1}, Step{&shapes, {}, {}, 1}}) {
    EXPECT_EQ(ConvertFine(*s.image, s.tuning, s.area, s.threads, &memory),
              ConvertFine(*s.image, s.tuning, s.area));
  }

  // Shared by a film's workers at once.
  const std::vector<const ScreenImage*> film{&shapes, &moved, &noisy, &shapes, &moved, &moved};
  std::vector<ScreenFrame> frames(film.size());
  FineMemory shared;
  std::vector<std::thread> workers;
  for (std::size_t k = 0; k < film.size(); ++k)
    workers.emplace_back([&, k] { frames[k] = ConvertFine(*film[k], {}, {}, 1, &shared); });
  for (std::thread& w : workers) w.join();
  for (std::size_t k = 0; k < film.size(); ++k) EXPECT_EQ(frames[k], ConvertFine(*film[k])) << k;
}

int ChangedCells(const ScreenFrame& a, const ScreenFrame& b) {
  int changed = 0;
  for (std::size_t i = 0; i < FrameBytes; i += 2) changed += a[i] != b[i] || a[i + 1] != b[i + 1];
  return changed;
}

// A film taken in turn builds each frame on the one before: the same
// frames whatever order the threads start and finish in, a first frame and
// a cut as each converted alone, a frame of a nearly still scene mostly as
// the frame before and about as near its picture, and a skipped number
// passed over as if it had never been.
TEST(FineTrail, FramesTakenInTurnAreTheSameOnAnyThreadsAndBuildOnTheOneBefore) {
  const ScreenImage shapes = Shapes(), gradient = Gradient();
  const CellArea bars{3, 5, 47, 71};
  struct Frame {
    ScreenImage image;
    CellArea area;
  };
  const std::vector<Frame> film{{shapes, {}},
                                {Noisy(shapes, 1), {}},
                                {Noisy(shapes, 2), bars},
                                {Noisy(shapes, 3), {}},
                                {gradient, {}},
                                {Noisy(gradient, 4), {}},
                                {shapes, {}}};
  std::vector<ScreenFrame> inOrder(film.size());
  {
    FineTrail trail;
    for (std::size_t k = 0; k < film.size(); ++k) inOrder[k] = trail.Convert(k, film[k].image, film[k].area);
  }
  for (const unsigned threads : {1u, 3u}) {
    FineTrail trail;
    std::vector<ScreenFrame> frames(film.size());
    std::vector<std::thread> workers;
    for (std::size_t k = film.size(); k-- > 0;)  // the last first
      workers.emplace_back(
          [&, k] { frames[k] = trail.Convert(k, film[k].image, film[k].area, k % 2 ? threads : 1); });
    for (std::thread& w : workers) w.join();
    for (std::size_t k = 0; k < film.size(); ++k) EXPECT_EQ(frames[k], inOrder[k]) << k << " " << threads;
  }
  EXPECT_EQ(inOrder[0], ConvertFine(shapes));
  EXPECT_EQ(inOrder[4], ConvertFine(gradient));  // a cut: nothing is near
  for (const std::size_t k : {std::size_t{1}, std::size_t{3}, std::size_t{5}}) {
    EXPECT_LT(ChangedCells(inOrder[k], inOrder[k - 1]),
              ChangedCells(ConvertFine(film[k].image), inOrder[k - 1]))
        << k;
    EXPECT_GT(ScoreFrame(inOrder[k], film[k].image).psnr,
              ScoreFrame(ConvertFine(film[k].image), film[k].image).psnr - 0.3)
        << k;
  }

  // Number 1 skipped while number 2 waits for it: 2 builds on 0.
  FineTrail skipping, without;
  EXPECT_EQ(skipping.Convert(0, shapes), without.Convert(0, shapes));
  ScreenFrame second;
  std::thread waiting([&] { second = skipping.Convert(2, film[3].image); });
  skipping.Skip(1);
  waiting.join();
  EXPECT_EQ(second, without.Convert(1, film[3].image));
  // A number already converted, skipped again, changes nothing.
  skipping.Skip(2);
  EXPECT_EQ(skipping.Convert(3, film[5].image), without.Convert(2, film[5].image));
  // Skips made while an earlier conversion still held turns are stepped
  // over, then forgotten once every turn has gone past them.
  skipping.Skip(5);
  skipping.Skip(6);
  EXPECT_EQ(skipping.SkipsHeld(), 2u);
  skipping.Skip(4);
  EXPECT_EQ(skipping.Convert(7, film[5].image), without.Convert(3, film[5].image));
  EXPECT_EQ(skipping.SkipsHeld(), 0u);
}

// The glyph sums written out for the built-in font are the floats that
// adding each glyph's sixteen half rows in turn gives: the same order, the
// same roundings, whatever the signs and sizes of the pixels.
TEST(FineGlyphSums, SameFloatsAsEachGlyphAddedInTurn) {
  const DistinctGlyphs glyphs = DistinctGlyphsOf(RomFont8x8);
  std::mt19937 random(11);
  std::uniform_real_distribution<float> value(-1, 1);
  std::uniform_int_distribution<int> scale(-12, 12);
  const auto randomHalves = [&] {
    FineHalfSums half;
    for (auto& entries : half) {
      entries[0] = FinePixel{};
      for (std::size_t m = 1; m < 16; ++m)
        for (int k = 0; k < 4; ++k) entries[m][k] = std::ldexp(value(random), scale(random));
    }
    return half;
  };
  const auto expectSums = [&](const FineHalfSums& half, const FineSetSums& sums, int trial) {
    for (int g = 0; g < 256; ++g) {
      const auto& rows = glyphs.rows[std::size_t(g < glyphs.count ? g : 0)];
      const auto entry = [&](int h) {
        return half[std::size_t(h)][(rows[std::size_t(h / 2)] >> (h % 2 ? 0 : 4)) & 15];
      };
      FinePixel part[4];
      for (int j = 0; j < 4; ++j) {
        part[j] = entry(j);
        for (int h = j + 4; h < 16; h += 4) part[j] += entry(h);
      }
      const FinePixel want = (part[0] + part[1]) + (part[2] + part[3]);
      const auto at = std::size_t(g / 4), lane = std::size_t(g % 4);
      const FinePixel got{sums.x[at][lane], sums.y[at][lane], sums.z[at][lane], sums.luma[at][lane]};
      for (int k = 0; k < 4; ++k)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[k]), std::bit_cast<std::uint32_t>(want[k]))
            << "glyph " << g << " channel " << k << " trial " << trial;
    }
  };
  for (int trial = 0; trial < 40; ++trial) {
    const FineHalfSums half = randomHalves();
    FineSetSums sums;
    SumGlyphs(half, sums);
    expectSums(half, sums, trial);
  }
#if defined(__x86_64__) && defined(__GNUC__)
  // Two cells at once: each half of the wide vectors as its cell alone.
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no wide vector unit here";
  for (int trial = 0; trial < 10; ++trial) {
    const std::array<FineHalfSums, 2> halves{randomHalves(), randomHalves()};
    FineHalfSumsPair both;
    for (std::size_t h = 0; h < 16; ++h)
      for (std::size_t m = 0; m < 16; ++m)
        for (int k = 0; k < 8; ++k) both[h][m][k] = halves[std::size_t(k / 4)][h][m][k % 4];
    std::array<FineSetSums, 2> sums;
    SumGlyphsPair(both, sums[0], sums[1]);
    expectSums(halves[0], sums[0], trial);
    expectSums(halves[1], sums[1], trial);
  }
#endif
}

TEST(FineFilm, StillSceneStaysStillAndACutIsShownWhole) {
  const ScreenImage scene = Gradient();
  FineFilm film;
  ScreenFrame previousFresh = ConvertFine(scene);
  ScreenFrame previousShown = film.Next(scene, previousFresh);
  EXPECT_EQ(previousShown, previousFresh);  // the first frame is the fresh one
  int freshChanges = 0, shownChanges = 0;
  for (unsigned k = 1; k <= 4; ++k) {
    const ScreenImage frame = Noisy(scene, k);
    const ScreenFrame fresh = ConvertFine(frame);
    const ScreenFrame shown = film.Next(frame, fresh);
    freshChanges += ChangedCells(fresh, previousFresh);
    shownChanges += ChangedCells(shown, previousShown);
    // Kept cells are nearly as good: the frame scores about as well.
    EXPECT_GT(ScoreFrame(shown, frame).psnr, ScoreFrame(fresh, frame).psnr - 0.3);
    previousFresh = fresh;
    previousShown = shown;
  }
  EXPECT_LT(shownChanges * 5, freshChanges);

  // A different picture: hardly anything of the old one is nearly as good.
  const ScreenImage cut = Shapes();
  const ScreenFrame fresh = ConvertFine(cut);
  const ScreenFrame shown = film.Next(cut, fresh);
  EXPECT_GT(ScoreFrame(shown, cut).psnr, ScoreFrame(fresh, cut).psnr - 0.3);
}

// The rule between frames is the same whoever measured the costs before:
// here each cell is measured afresh, frame after frame, while in the film
// a still cell keeps what was measured on it. Noise over half the scene
// makes the other half's fresh cells change while its pixels stand still.
TEST(FineFilm, KeepsTheCellsTheRuleSaysWhatEverWasMeasuredBefore) {
  const ScreenImage scene = Shapes();
  FineFilm film;
  std::optional<ScreenFrame> shownBefore;
  for (unsigned k = 0; k < 6; ++k) {
    ScreenImage frame = k % 3 == 2 ? Gradient() : scene;
    const ScreenImage noise = Noisy(frame, k);
    std::copy_n(noise.rgb.begin(), noise.rgb.size() / 2, frame.rgb.begin());
    if (k == 4)  // the still half changed in the cells' last rows alone
      for (int y = ScreenImageHeight / 2 + 7; y < ScreenImageHeight; y += 8)
        for (int x = 0; x < ScreenImageWidth; ++x) Put(frame, x, y, 0, 0, 0);
    const ScreenFrame fresh = ConvertFine(frame);
    ScreenFrame expected = fresh;
    if (shownBefore) {
      for (int row = 0; row < ScreenRows; ++row)
        for (int column = 0; column < ScreenColumns; ++column) {
          const ScreenCell was = CellAt(*shownBefore, row, column), is = CellAt(fresh, row, column);
          if (was == is) continue;
          if (FineCellCost(frame, row, column, was) <= FineCellCost(frame, row, column, is) * 1.25f + 0.05f)
            PutCell(expected, row, column, was);
        }
    }
    const ScreenFrame shown = film.Next(frame, fresh);
    EXPECT_EQ(shown, expected) << k;
    shownBefore = shown;
  }
}

// With `still`, a cell whose pixels moved within it from those its two
// costs were measured on is decided by those costs while it compares the
// same two cells; otherwise its costs are measured on its pixels as they
// stand. Here noise moves every cell a little, and a cut moves them far.
TEST(FineFilm, NearlyStillCellsAreDecidedByTheCostsMeasuredBefore) {
  constexpr float Still = 40;
  const ScreenImage scene = Shapes();
  const std::vector<ScreenImage> frames{scene,           Noisy(scene, 1), Noisy(scene, 2),
                                        Noisy(scene, 3), Gradient(),      Noisy(Gradient(), 4)};
  const auto near = [](const ScreenImage& a, const ScreenImage& b, int row, int column) {
    long sum = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 24; ++x) {
        const int d = int(a.Pixel(8 * column, 8 * row + y)[x]) - int(b.Pixel(8 * column, 8 * row + y)[x]);
        sum += d * d;
      }
    return sum <= long(Still * 8 * 8 * 3);
  };
  struct Measured {
    const ScreenImage* on = nullptr;
    ScreenCell a{}, b{};
  };
  std::vector<Measured> measured(std::size_t{ScreenRows * ScreenColumns});
  FineFilm film(FineFilm::Margin{.still = Still});
  std::optional<ScreenFrame> shownBefore;
  int keptCosts = 0;
  for (const ScreenImage& frame : frames) {
    const ScreenFrame fresh = ConvertFine(frame);
    ScreenFrame expected = fresh;
    if (shownBefore)
      for (int row = 0; row < ScreenRows; ++row)
        for (int column = 0; column < ScreenColumns; ++column) {
          const ScreenCell was = CellAt(*shownBefore, row, column), is = CellAt(fresh, row, column);
          if (was == is) continue;
          Measured& m = measured[std::size_t(row * ScreenColumns + column)];
          const auto among = [&](ScreenCell c) { return c == m.a || c == m.b; };
          const bool kept = m.on != nullptr && near(frame, *m.on, row, column) && among(was) && among(is);
          keptCosts += kept;
          if (!kept) m.on = &frame;
          m.a = was;
          m.b = is;
          if (FineCellCost(*m.on, row, column, was) <= FineCellCost(*m.on, row, column, is) * 1.25f + 0.05f)
            PutCell(expected, row, column, was);
        }
    const ScreenFrame shown = film.Next(frame, fresh);
    EXPECT_EQ(shown, expected) << &frame - frames.data();
    shownBefore = shown;
  }
  EXPECT_GT(keptCosts, 50);
}

class FineLookProgram : public testing::Test {
 protected:
  ScopedTempDir dir_;
};

TEST_F(FineLookProgram, ConvertIsFineByDefaultAndClassicOnRequest) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=400x300", "-frames:v", "1", "pic.png"}));
  const RgbImage image = DecodePicture("pic.png");
  struct Case {
    std::vector<std::string> look;
    std::string expected;
  };
  for (const Case& c :
       {Case{{}, "fine"}, Case{{"--look", "fine"}, "fine"}, Case{{"--look", "classic"}, "classic"}}) {
    std::vector<std::string> args{"convert", "pic.png", "out.asc"};
    args.insert(args.end(), c.look.begin(), c.look.end());
    const ToolRun run = RunAsctool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(FrameFromBytes(ReadFileBytes("out.asc"), 0),
              FrameOfImage(image, FitMode::Fit, *FindLook(c.expected)))
        << testing::PrintToString(c.look);
  }
  EXPECT_NE(FrameOfImage(image, FitMode::Fit, *FindLook("fine")),
            FrameOfImage(image, FitMode::Fit, *FindLook("classic")));
  const ToolRun bad = RunAsctool({"convert", "pic.png", "out.asc", "--look", "grand"});
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("--look"), std::string::npos) << bad.err;
}

TEST_F(FineLookProgram, FilmOfAStillSceneKeepsItsCells) {
  // The same scene three times, with fresh noise in each.
  std::vector<std::string> args{"film"};
  for (int k = 0; k < 3; ++k) {
    const std::string name = "still" + std::to_string(k) + ".png";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x400", "-frames:v", "1", "-vf",
                        "noise=alls=8:all_seed=" + std::to_string(k + 1), name}));
    args.push_back(name);
  }
  args.push_back("film.asc");
  const ToolRun run = RunAsctool(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::uint8_t> film = ReadFileBytes("film.asc");
  ASSERT_EQ(film.size(), 3 * FrameBytes);
  int kept = 0, fresh = 0;
  for (int k = 1; k < 3; ++k) {
    const ScreenFrame alone =
        FrameOfImage(DecodePicture("still" + std::to_string(k) + ".png"), FitMode::Fit, *FindLook("fine"));
    kept += ChangedCells(FrameFromBytes(film, std::size_t(k)), FrameFromBytes(film, std::size_t(k - 1)));
    fresh += ChangedCells(alone, FrameFromBytes(film, 0));
  }
  EXPECT_GT(fresh, 200);
  EXPECT_LT(kept * 5, fresh);
}

// The search's kernels for the wide vector unit and for any x86-64 give
// the same frames: the C library is told to hide the wide unit.
TEST_F(FineLookProgram, SameFramesWithoutTheWideVectorUnit) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x400", "-frames:v", "1", "-vf",
                      "noise=alls=20:all_seed=3", "pic.png"}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=duration=1:size=480x270:rate=25", "-c:v", "libx264",
                      "-pix_fmt", "yuv420p", "clip.mp4"}));
  const auto outputs = [&](const char* tunables) {
    struct Tunables {
      explicit Tunables(const char* value) {
        if (value != nullptr) setenv("GLIBC_TUNABLES", value, 1);
      }
      ~Tunables() { unsetenv("GLIBC_TUNABLES"); }
      Tunables(const Tunables&) = delete;
      Tunables& operator=(const Tunables&) = delete;
    } scoped(tunables);
    std::vector<std::vector<std::uint8_t>> bytes;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"convert", "pic.png", "out.asc"},
          std::vector<std::string>{"film", "clip.mp4", "out.asc", "--threads", "1"},
          std::vector<std::string>{"film", "clip.mp4", "out.asc", "--threads", "4"}}) {
      const ToolRun run = RunAsctool(args);
      EXPECT_EQ(run.status, 0) << run.err;
      bytes.push_back(ReadFileBytes("out.asc"));
    }
    return bytes;
  };
  const auto wide = outputs(nullptr);
  const auto narrow = outputs("glibc.cpu.hwcaps=-AVX2");
  ASSERT_EQ(wide.size(), narrow.size());
  for (std::size_t k = 0; k < wide.size(); ++k) {
    EXPECT_FALSE(wide[k].empty()) << k;
    EXPECT_TRUE(wide[k] == narrow[k]) << k;
  }
}

}  // namespace
