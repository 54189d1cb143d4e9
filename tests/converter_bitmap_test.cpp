// SPDX-License-Identifier: GPL-2.0-or-later
// The bitmap loader: what it takes, what it refuses, and how it reads short files.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bitmap.h"
#include "fileops.h"
#include "virtual_host.h"

namespace {

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// The pixel colours the test pictures are made of.
Rgb TrueColour(int x, int y) {
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>(x * 7 + y * 3)};
}
Rgb PaletteColour(int i) {
  return {static_cast<std::uint8_t>(i ^ 0x5A), static_cast<std::uint8_t>(255 - i),
          static_cast<std::uint8_t>(i)};
}
int Index8(int x, int y) { return (x + 3 * y) & 255; }
int Index4(int x, int y) { return (x + y) & 15; }

struct Bitmap {
  std::int32_t width = 320, height = 200;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t infoSize = 40;
  char signature[2] = {'B', 'M'};
  std::uint32_t coloursUsed = 0;
  std::uint32_t gap = 0;  // bytes between the palette and the pixels
};

void Put(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> MakeBitmap(const Bitmap& shape) {
  const std::uint32_t paletteAt = 14 + shape.infoSize;
  const std::uint32_t entries = shape.bits == 4 ? 16 : shape.bits == 8 ? 256 : 0;
  const std::uint32_t pixelsAt = paletteAt + 4 * entries + shape.gap;
  const std::uint32_t rowBytes = shape.bits == 4 ? 160 : shape.bits == 8 ? 320 : 960;
  std::vector<std::uint8_t> file(pixelsAt + rowBytes * 200, 0xEE);  // 0xEE: filler nothing should read
  file[0] = static_cast<std::uint8_t>(shape.signature[0]);
  file[1] = static_cast<std::uint8_t>(shape.signature[1]);
  Put(file, 2, static_cast<std::uint32_t>(file.size()), 4);
  Put(file, 6, 0, 4);
  Put(file, 10, pixelsAt, 4);
  Put(file, 14, shape.infoSize, 4);
  Put(file, 18, static_cast<std::uint32_t>(shape.width), 4);
  Put(file, 22, static_cast<std::uint32_t>(shape.height), 4);
  Put(file, 26, 1, 2);
  Put(file, 28, shape.bits, 2);
  Put(file, 30, shape.compression, 4);
  for (std::size_t at = 34; at < 54; ++at) file[at] = 0;
  Put(file, 46, shape.coloursUsed, 4);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const Rgb c = PaletteColour(static_cast<int>(i));
    const std::size_t at = paletteAt + 4 * i;
    file[at] = c.b;
    file[at + 1] = c.g;
    file[at + 2] = c.r;
    file[at + 3] = 0;
  }
  for (int stored = 0; stored < 200; ++stored) {
    const int y = 199 - stored;
    const std::size_t row = pixelsAt + static_cast<std::size_t>(stored) * rowBytes;
    for (int x = 0; x < 320; ++x) {
      if (shape.bits == 24) {
        const Rgb c = TrueColour(x, y);
        file[row + 3 * x] = c.b;
        file[row + 3 * x + 1] = c.g;
        file[row + 3 * x + 2] = c.r;
      } else if (shape.bits == 8) {
        file[row + x] = static_cast<std::uint8_t>(Index8(x, y));
      } else if (x % 2 == 0) {
        file[row + x / 2] = static_cast<std::uint8_t>(Index4(x, y) << 4 | Index4(x + 1, y));
      }
    }
  }
  return file;
}

std::size_t PixelsAt(const std::vector<std::uint8_t>& file) {
  return file[10] | file[11] << 8 | file[12] << 16 | static_cast<std::size_t>(file[13]) << 24;
}

Rgb PixelOf(const ImagePlanes& picture, int x, int y) {
  Rgb c;
  GetPixel(static_cast<std::int16_t>(y), static_cast<std::int16_t>(x), c.r, c.g, c.b, picture);
  return c;
}

struct LoaderCase {
  const char* name;
  Bitmap bitmap;
  std::function<void(std::vector<std::uint8_t>&)> edit;  // applied after making the file
  BitmapStatus status;
  std::uint16_t code;                     // when Failed
  std::string reason;                     // when Refused
  std::function<Rgb(int, int)> expected;  // when Loaded
};

std::vector<LoaderCase> LoaderCases() {
  const auto truncateTo = [](std::function<std::size_t(const std::vector<std::uint8_t>&)> size) {
    return [size](std::vector<std::uint8_t>& f) { f.resize(size(f)); };
  };
  const auto nothing = [](std::vector<std::uint8_t>&) {};
  const auto fromPalette8 = [](int x, int y) { return PaletteColour(Index8(x, y)); };
  const auto fromPalette4 = [](int x, int y) { return PaletteColour(Index4(x, y)); };
  Bitmap bits8;
  bits8.bits = 8;
  Bitmap bits4;
  bits4.bits = 4;
  auto with = [](Bitmap b, auto change) {
    change(b);
    return b;
  };
  return {
      {"24 bits", {}, nothing, BitmapStatus::Loaded, 0, "", TrueColour},
      {"8 bits", bits8, nothing, BitmapStatus::Loaded, 0, "", fromPalette8},
      {"4 bits", bits4, nothing, BitmapStatus::Loaded, 0, "", fromPalette4},
      {"4 bits, high nibble first", bits4, [](std::vector<std::uint8_t>& f) { f[PixelsAt(f)] = 0x1F; },
       BitmapStatus::Loaded, 0, "",
       [](int x, int y) {
         if (y == 199 && x < 2) return PaletteColour(x == 0 ? 1 : 15);
         return PaletteColour(Index4(x, y));
       }},
      {"24 bits, 124-byte header", with(Bitmap{}, [](Bitmap& b) { b.infoSize = 124; }), nothing,
       BitmapStatus::Loaded, 0, "", TrueColour},
      {"8 bits, 108-byte header", with(bits8, [](Bitmap& b) { b.infoSize = 108; }), nothing,
       BitmapStatus::Loaded, 0, "", fromPalette8},
      {"4 bits, 124-byte header",
       with(bits4,
            [](Bitmap& b) {
              b.infoSize = 124;
              b.gap = 10;
            }),
       nothing, BitmapStatus::Loaded, 0, "", fromPalette4},
      {"8 bits, fewer colours used", with(bits8, [](Bitmap& b) { b.coloursUsed = 2; }), nothing,
       BitmapStatus::Loaded, 0, "", fromPalette8},
      {"signature ignored",
       with(Bitmap{},
            [](Bitmap& b) {
              b.signature[0] = 'X';
              b.signature[1] = 'Y';
            }),
       nothing, BitmapStatus::Loaded, 0, "", TrueColour},

      {"run-length 8", with(bits8, [](Bitmap& b) { b.compression = 1; }), nothing, BitmapStatus::Refused, 0,
       "compression 1, not 0", nullptr},
      {"run-length 4", with(bits4, [](Bitmap& b) { b.compression = 2; }), nothing, BitmapStatus::Refused, 0,
       "compression 2, not 0", nullptr},
      {"compression tested first",
       with(Bitmap{},
            [](Bitmap& b) {
              b.compression = 3;
              b.width = 1;
              b.height = 1;
            }),
       nothing, BitmapStatus::Refused, 0, "compression 3, not 0", nullptr},
      {"top row first", with(Bitmap{}, [](Bitmap& b) { b.height = -200; }), nothing, BitmapStatus::Refused, 0,
       "height -200, not 200", nullptr},
      {"height high bits", with(Bitmap{}, [](Bitmap& b) { b.height = 200 + 65536; }), nothing,
       BitmapStatus::Refused, 0, "height 65736, not 200", nullptr},
      {"height before width",
       with(Bitmap{},
            [](Bitmap& b) {
              b.height = 100;
              b.width = 640;
            }),
       nothing, BitmapStatus::Refused, 0, "height 100, not 200", nullptr},
      {"width", with(Bitmap{}, [](Bitmap& b) { b.width = 640; }), nothing, BitmapStatus::Refused, 0,
       "width 640, not 320", nullptr},
      {"1 bit", with(Bitmap{}, [](Bitmap& b) { b.bits = 1; }), nothing, BitmapStatus::Refused, 0,
       "1 bits per pixel, not 4, 8 or 24", nullptr},
      {"16 bits", with(Bitmap{}, [](Bitmap& b) { b.bits = 16; }), nothing, BitmapStatus::Refused, 0,
       "16 bits per pixel, not 4, 8 or 24", nullptr},
      {"32 bits", with(Bitmap{}, [](Bitmap& b) { b.bits = 32; }), nothing, BitmapStatus::Refused, 0,
       "32 bits per pixel, not 4, 8 or 24", nullptr},

      {"empty file", {}, truncateTo([](auto&) { return 0; }), BitmapStatus::Failed, 100, "", nullptr},
      {"short header", {}, truncateTo([](auto&) { return 53; }), BitmapStatus::Failed, 100, "", nullptr},
      {"short header of a refused picture", with(Bitmap{}, [](Bitmap& b) { b.width = 1; }),
       truncateTo([](auto&) { return 40; }), BitmapStatus::Failed, 100, "", nullptr},
      {"8 bits, cut in the palette", bits8, truncateTo([](auto&) { return 54 + 1023; }), BitmapStatus::Failed,
       100, "", nullptr},
      {"4 bits, cut in the palette", bits4, truncateTo([](auto&) { return 54 + 63; }), BitmapStatus::Failed,
       100, "", nullptr},
      {"palette offset past any file", with(bits8, [](Bitmap& b) { b.infoSize = 40; }),
       [](std::vector<std::uint8_t>& f) { Put(f, 14, 0xFFFFFFFFu, 4); }, BitmapStatus::Failed, 100, "",
       nullptr},
      {"24 bits, cut in the last row",
       {},
       truncateTo([](auto& f) { return f.size() - 1; }),
       BitmapStatus::Failed,
       100,
       "",
       nullptr},
      {"24 bits, no pixels at all",
       {},
       truncateTo([](auto&) { return 54; }),
       BitmapStatus::Failed,
       100,
       "",
       nullptr},
      {"8 bits, cut after 150 whole rows", bits8, truncateTo([](auto& f) { return PixelsAt(f) + 150 * 320; }),
       BitmapStatus::Loaded, 0, "", [](int x, int y) { return PaletteColour(Index8(x, std::max(y, 50))); }},
      {"8 bits, cut inside the first row", bits8, truncateTo([](auto& f) { return PixelsAt(f) + 100; }),
       BitmapStatus::Loaded, 0, "", [](int x, int) { return PaletteColour(x < 100 ? Index8(x, 199) : 0); }},
      {"4 bits, cut inside a row", bits4, truncateTo([](auto& f) { return PixelsAt(f) + 160 + 40; }),
       BitmapStatus::Loaded, 0, "",
       [](int x, int y) {
         if (y == 199) return PaletteColour(Index4(x, 199));
         return PaletteColour(Index4(x, x < 80 ? 198 : 199));
       }},
      {"8 bits, pixel offset past the end", with(bits8, [](Bitmap& b) { b.gap = 0; }),
       [](std::vector<std::uint8_t>& f) { Put(f, 10, 0x7FFFFFFFu, 4); }, BitmapStatus::Loaded, 0, "",
       [](int, int) { return PaletteColour(0); }},
  };
}

void ExpectResult(const LoaderCase& c, const BitmapResult& result, const ImagePlanes& picture) {
  ASSERT_EQ(result.status, c.status);
  if (c.status == BitmapStatus::Failed) {
    EXPECT_EQ(result.code, c.code);
  }
  if (c.status == BitmapStatus::Refused) {
    EXPECT_EQ(result.reason, c.reason);
  }
  if (c.status != BitmapStatus::Loaded) return;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      ASSERT_EQ(PixelOf(picture, x, y), c.expected(x, y)) << x << "," << y;
    }
  }
}

TEST(LoadBitmap, CasesFromMemory) {
  for (const LoaderCase& c : LoaderCases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> file = MakeBitmap(c.bitmap);
    c.edit(file);
    auto picture = std::make_unique<ImagePlanes>();
    ExpectResult(c, DecodeBitmap(file, *picture), *picture);
  }
}

TEST(LoadBitmap, CasesFromAFile) {
  ScopedTempDir dir;
  for (const LoaderCase& c : LoaderCases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> file = MakeBitmap(c.bitmap);
    c.edit(file);
    WriteBytes("m16m", file);
    auto picture = std::make_unique<ImagePlanes>();
    ExpectResult(c, ReadBitmap("m16m", *picture), *picture);
  }
}

TEST(LoadBitmap, FilesThatCannotBeOpened) {
  ScopedTempDir dir;
  auto picture = std::make_unique<ImagePlanes>();
  EXPECT_EQ(ReadBitmap("m16m", *picture).code, DosError::FileNotFound);
  EXPECT_EQ(ReadBitmap("gone/m16m", *picture).code, DosError::PathNotFound);
  ::mkdir("m16m", 0755);
  EXPECT_EQ(ReadBitmap("m16m", *picture).code, DosError::AccessDenied);
}

TEST(LoadBitmap, EndsTheProgramOnAFailedOperation) {
  ScopedTempDir dir;
  ScopedRunErrorThrows throws;
  auto picture = std::make_unique<ImagePlanes>();
  try {
    LoadBitmap("m16m", *picture);
    FAIL() << "loaded a missing file";
  } catch (const RunErrorStop& stop) {
    EXPECT_EQ(stop.code, 2);
    EXPECT_EQ(stop.report.substr(0, 18), "Runtime error 002 ");
  }
}

TEST(GetPixel, OutsideThePictureIsTheRangeStop) {
  ScopedRunErrorThrows throws;
  auto picture = std::make_unique<ImagePlanes>();
  const std::int16_t outside[][2] = {{-1, 0}, {200, 0}, {0, -1}, {0, 320}, {-32768, 32767}};
  for (const auto& p : outside) {
    std::uint8_t r, g, b;
    try {
      GetPixel(p[0], p[1], r, g, b, *picture);
      ADD_FAILURE() << p[0] << "," << p[1];
    } catch (const RunErrorStop& stop) {
      EXPECT_EQ(stop.code, 201);
    }
  }
}

}  // namespace
