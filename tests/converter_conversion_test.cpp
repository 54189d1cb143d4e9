// SPDX-License-Identifier: GPL-2.0-or-later
// The cell walk: error passing, the whole conversion, and its reentrancy.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "conversion.h"
#include "converter_reference.h"
#include "sample.h"

namespace {

TEST(PassErrorOn, AThirdDownAndAThirdRight) {
  const struct {
    const char* name;
    int row, column;
    CellError residual;
    bool down, right;
    CellError share;
  } cases[] = {
      {"thirds truncate toward zero", 0, 0, {7, -7, -5}, true, true, {2, -2, -1}},
      {"small residuals pass nothing", 3, 3, {2, -2, 1}, true, true, {0, 0, 0}},
      {"last column passes down only", 0, 79, {9, 9, 9}, true, false, {3, 3, 3}},
      {"last row passes right only", 49, 0, {9, 9, 9}, false, true, {3, 3, 3}},
      {"bottom-right passes nothing", 49, 79, {9, 9, 9}, false, false, {3, 3, 3}},
      {"wraps in 16 bits", 10, 10, {-32768, 32767, 0}, true, true, {-10922, 10922, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_unique<ConversionState>(), wanted = std::make_unique<ConversionState>();
    ErrorGrid* grid = &state->errorGrid;
    ErrorGrid* expected = &wanted->errorGrid;
    for (int ch = 0; ch < 3; ++ch) {
      for (int r = 0; r < ScreenRows; ++r) {
        for (int col = 0; col < ScreenColumns; ++col) (*grid)[ch][r][col] = (*expected)[ch][r][col] = 30000;
      }
    }
    // The entry below is set, the one on the right added to; nothing else changes.
    const std::int16_t share[3] = {c.share.red, c.share.green, c.share.blue};
    for (int ch = 0; ch < 3; ++ch) {
      if (c.down) (*expected)[ch][c.row + 1][c.column] = share[ch];
      if (c.right) (*expected)[ch][c.row][c.column + 1] = static_cast<std::int16_t>(30000 + share[ch]);
    }
    PassErrorOn(*grid, c.row, c.column, c.residual);
    EXPECT_EQ(std::memcmp(grid, expected, sizeof(ErrorGrid)), 0);
  }
}

std::unique_ptr<ImagePlanes> Sample() {
  auto picture = std::make_unique<ImagePlanes>();
  DrawSample(*picture);
  return picture;
}

// Pictures of many kinds: noise, flat colours, hard edges, ramps, and cells
// of saturated colours that build up large carried errors.
std::unique_ptr<ImagePlanes> Filled(std::uint32_t seed, int mode) {
  auto picture = std::make_unique<ImagePlanes>();
  std::mt19937 random(seed);
  std::uint8_t cellColour[80 * 50][3];
  for (auto& cell : cellColour)
    for (auto& v : cell) v = static_cast<std::uint8_t>(random());
  for (int c = 0; c < 3; ++c) {
    for (std::size_t i = 0; i < PlaneBytes; ++i) {
      const std::size_t x = i % 320, y = i / 320, cell = y / 4 * 80 + x / 4;
      std::uint8_t v = 0;
      switch (mode) {
        case 0:
          v = static_cast<std::uint8_t>(random());
          break;  // noise
        case 1:
          v = 255;
          break;  // white
        case 2:
          v = 0;
          break;  // black
        case 3:
          v = (random() % 2) ? 255 : 0;
          break;  // hard edges
        case 4:
          v = static_cast<std::uint8_t>(c == 0 ? 255 : (i % 320));
          break;  // strong red
        case 5:
          v = static_cast<std::uint8_t>(c == 1 ? y * 255 / 199 : x * 255 / 319);
          break;  // ramps
        case 6:
          v = (x % 2 == 0) == (c == 2) ? 255 : 0;
          break;  // one-pixel stripes
        case 7:
          v = ((x / 2 + y / 2) % 2 == 0) == (c != 0) ? 255 : 0;
          break;  // checkers
        case 8:
          v = cellColour[cell][c];
          break;  // flat cells
        case 9:
          v = cellColour[cell][c] < 128 ? 0 : 255;
          break;  // saturated cells
        case 10:
          v = static_cast<std::uint8_t>(cellColour[cell][c] < 200 ? 255 : random());
          break;
      }
      picture->plane(c)[i] = v;
    }
  }
  return picture;
}

TEST(ConvertPicture, EqualsTheLiteralWalk) {
  std::vector<std::unique_ptr<ImagePlanes>> pictures;
  pictures.push_back(Sample());
  for (int mode = 0; mode <= 10; ++mode) pictures.push_back(Filled(static_cast<std::uint32_t>(mode), mode));
  for (std::uint32_t seed = 100; seed < 104; ++seed) {
    pictures.push_back(Filled(seed, 0));
    pictures.push_back(Filled(seed, 9));
  }
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    ScreenFrame literal = BlankFrame();
    ReferenceConvert(*pictures[i], MeasuredGlyphs(), literal);
    for (const DistanceKernel kernel :
         {DistanceKernel::Baseline, DistanceKernel::Wide, DistanceKernel::Best, DistanceKernel::Plain}) {
      if (!KernelRuns(kernel)) continue;
      SCOPED_TRACE("kernel " + std::to_string(static_cast<int>(kernel)));
      ScreenFrame fast = BlankFrame();
      ConvertPicture(*pictures[i], fast, nullptr, kernel);
      ASSERT_EQ(fast, literal);
    }
    for (std::size_t at = 1; at < FrameBytes; at += 2) ASSERT_LT(literal[at], 16) << "no background bits";
    for (std::size_t at = 0; at < FrameBytes; at += 2) ASSERT_TRUE(literal[at] >= 32 && literal[at] <= 127);
  }
}

TEST(ConvertPicture, SameFrameEveryTimeAndOnEveryThread) {
  const auto picture = Sample();
  ScreenFrame first{};
  ConvertPicture(*picture, first);
  std::vector<ScreenFrame> frames(8);
  std::vector<std::thread> threads;
  for (auto& frame : frames) threads.emplace_back([&picture, &frame] { ConvertPicture(*picture, frame); });
  for (auto& t : threads) t.join();
  for (const auto& frame : frames) EXPECT_EQ(frame, first);
}

}  // namespace
