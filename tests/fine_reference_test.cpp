// SPDX-License-Identifier: GPL-2.0-or-later
// The fine look's fast conversion (vector kernels, two cells at once,
// rows searched on threads ahead of the walk, a film's memory) against its
// plain reference, and its frames pinned by golden files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "decode.h"
#include "fine_look.h"
#include "fine_reference.h"
#include "golden.h"
#include "scale.h"

namespace {

ScreenImage Noise() {
  ScreenImage image;
  std::mt19937 random(2024);
  for (std::uint8_t& v : image.rgb) v = std::uint8_t(random() >> 24);
  return image;
}

ScreenImage Flat() {
  ScreenImage image;
  for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
    image.rgb[i] = 150;
    image.rgb[i + 1] = 110;
    image.rgb[i + 2] = 60;
  }
  return image;
}

// A photograph of python3-skimage, fitted to fill the screen (its middle
// cropped to the screen's shape); none where the package is missing.
std::optional<ScreenImage> Photo(const char* name) {
  const std::string path = std::string(TEXTPIC_PHOTOS) + "/" + name;
  if (!std::filesystem::exists(path)) return std::nullopt;
  ScreenImage screen;
  ScaleToScreen(DecodePicture(path), FitMode::Fill, screen);
  return screen;
}

std::string Bytes(const ScreenFrame& frame) { return std::string(frame.begin(), frame.end()); }

struct Picture {
  const char* name;
  ScreenImage image;
  CellArea area;
};

std::vector<Picture> Pictures() {
  std::vector<Picture> pictures{{"noise", Noise(), {}},
                                {"flat", Flat(), {}},
                                {"noise-barred", Noise(), CellArea{0, 10, ScreenRows, 70}}};
  for (const char* name : {"astronaut.png", "coffee.png"})
    if (std::optional<ScreenImage> photo = Photo(name)) pictures.push_back({name, std::move(*photo), {}});
  return pictures;
}

TEST(FineReference, TheFastConversionGivesTheReferenceFrames) {
  const std::vector<Picture> pictures = Pictures();
  if (pictures.size() < 5) GTEST_SKIP() << "the photographs of python3-skimage are missing";
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.name);
    const ScreenFrame want = ConvertFineReference(p.image, {}, p.area);
    EXPECT_TRUE(ConvertFine(p.image, {}, p.area) == want);
    EXPECT_TRUE(ConvertFine(p.image, {}, p.area, 4) == want);
    FineMemory memory;
    EXPECT_TRUE(ConvertFine(p.image, {}, p.area, 1, &memory) == want);
    EXPECT_TRUE(ConvertFine(p.image, {}, p.area, 1, &memory) == want);  // all from the memory
  }
}

TEST(FineReference, SoUnderOtherSettings) {
  const std::optional<ScreenImage> photo = Photo("coffee.png");
  if (!photo) GTEST_SKIP() << "the photographs of python3-skimage are missing";
  FineTuning linear;
  linear.space = FineSpace::Linear;
  linear.candidates = 5;
  FineTuning oklab;
  oklab.space = FineSpace::OkLab;
  oklab.serpentine = false;
  oklab.diffusion = 0.5f;
  FineTuning firstLookOnly;
  firstLookOnly.pull = firstLookOnly.structure = 0;
  for (const FineTuning& tuning : {linear, oklab, firstLookOnly})
    EXPECT_TRUE(ConvertFine(*photo, tuning) == ConvertFineReference(*photo, tuning));
}

// The frames of the default look, to the byte.
TEST(FineGolden, FramesOfAFewPictures) {
  const std::vector<Picture> pictures = Pictures();
  if (pictures.size() < 5) GTEST_SKIP() << "the photographs of python3-skimage are missing";
  for (const Picture& p : pictures) {
    const std::string name = std::string("fine-") + std::filesystem::path(p.name).stem().string() + ".asc";
    EXPECT_TRUE(MatchesGolden(name, Bytes(ConvertFine(p.image, {}, p.area))));
  }
}

}  // namespace
