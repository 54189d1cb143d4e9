// SPDX-License-Identifier: GPL-2.0-or-later
// What asctool takes in: pictures and videos through pipes, FIFOs and
// standard input, damaged and oversized pictures, orientations, 1-bit
// pictures, folders of pictures held for a time; and how many conversions
// a film costs. Every fixture is made here, small.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "asctool_support.h"
#include "decode.h"
#include "commands.h"
#include "film.h"
#include "film_timing.h"
#include "framing.h"
#include "looks.h"
#include "ordered_pipeline.h"
#include "still_parts.h"
#include "virtual_host.h"

namespace {

namespace fs = std::filesystem;

class AsctoolInputs : public testing::Test {
 protected:
  ScopedTempDir dir_;
};

std::vector<std::uint8_t> Converted(const std::vector<std::string>& args,
                                    const std::string& input = "/dev/null") {
  const ToolRun run = RunProgramWithInput(AsctoolBinary, args, input);
  EXPECT_EQ(run.status, 0) << testing::PrintToString(args) << ": " << run.err;
  EXPECT_EQ(run.err, "") << testing::PrintToString(args);
  return ReadFileBytes(args.back());
}

TEST_F(AsctoolInputs, StandardInputAndFifosGiveWhatTheFileGives) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=400x300", "-frames:v", "1", "pic.png"}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=800x600", "-frames:v", "1", "pic.jpg"}));
  ASSERT_TRUE(
      Ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=25", "-c:v", "mpeg4", "clip.mkv"}));
  // An MP4 with its index at the end, which a pipe cannot seek back to.
  ASSERT_TRUE(
      Ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=25", "-c:v", "mpeg4", "clip.mp4"}));
  struct Case {
    const char* command;
    const char* file;
  };
  for (const Case& c : {Case{"convert", "pic.png"}, Case{"convert", "pic.jpg"}, Case{"film", "clip.mkv"},
                        Case{"film", "clip.mp4"}}) {
    SCOPED_TRACE(c.file);
    const std::vector<std::uint8_t> named = Converted({c.command, c.file, "named.asc"});
    ASSERT_GE(named.size(), FrameBytes);
    EXPECT_EQ(Converted({c.command, "-", "piped.asc"}, c.file), named);
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    std::thread writer([&] { WriteBytes("fifo", ReadFileBytes(c.file)); });
    EXPECT_EQ(Converted({c.command, "fifo", "fifo.asc"}), named);
    writer.join();
    fs::remove("fifo");
  }
}

TEST_F(AsctoolInputs, DamagedPictureIsConvertedAsFarAsItGoesWithOneWarning) {
  ASSERT_TRUE(
      Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x400", "-frames:v", "1", "-q:v", "3", "whole.jpg"}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x200", "-frames:v", "1", "whole.png"}));
  const std::vector<std::uint8_t> jpeg = ReadFileBytes("whole.jpg");
  const std::vector<std::uint8_t> png = ReadFileBytes("whole.png");
  std::vector<std::uint8_t> corrupt = jpeg;
  for (std::size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 64; ++i) corrupt[i] = 0x55;
  WriteBytes("cut.jpg", {jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2)});
  WriteBytes("corrupt.jpg", corrupt);
  WriteBytes("cut.png", {png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)});
  const std::vector<std::uint8_t> intact = Converted({"convert", "whole.png", "whole.asc"});
  for (const char* name : {"cut.jpg", "corrupt.jpg", "cut.png"}) {
    SCOPED_TRACE(name);
    const ToolRun run = RunAsctool({"convert", name, "out.asc"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, std::string("asctool: ") + name + ": damaged, converted as far as it decodes\n");
    const std::vector<std::uint8_t> frame = ReadFileBytes("out.asc");
    ASSERT_EQ(frame.size(), FrameBytes);
    if (std::string(name) == "cut.png") {
      // The rows before the cut are the picture's own.
      EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 160 * 10, intact.begin()));
      EXPECT_NE(frame, intact);
    }
  }
}

// With threads to spare a picture is converted while it decodes, each row
// of cells as its pixels come in: the same frame as one converted after,
// whether the picture is copied, moved whole between bars, resampled, or
// cut short.
TEST_F(AsctoolInputs, PictureConvertedWhileItDecodesIsTheSameFrame) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360", "-frames:v", "1", "wide.png"}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x400", "-frames:v", "1", "screen.png"}));
  ASSERT_TRUE(
      Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1000x750", "-frames:v", "1", "-q:v", "3", "photo.jpg"}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=333x222", "-frames:v", "1", "small.png"}));
  const std::vector<std::uint8_t> jpeg = ReadFileBytes("photo.jpg");
  WriteBytes("cut.jpg", {jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 3)});
  for (const char* name : {"wide.png", "screen.png", "photo.jpg", "small.png", "cut.jpg"})
    for (const FitMode mode : {FitMode::Fit, FitMode::Fill}) {
      SCOPED_TRACE(testing::Message() << name << (mode == FitMode::Fit ? " fit" : " fill"));
      const ScreenFrame after = FreshFrameOfPictureFile(name, mode, *FindLook("fine"), 1).frame;
      const ScreenFrame meanwhile = FreshFrameOfPictureFile(name, mode, *FindLook("fine"), 4).frame;
      EXPECT_TRUE(meanwhile == after);
    }
}

// A JPEG's EXIF orientation as an APP1 segment right after its start.
std::vector<std::uint8_t> WithOrientation(const std::vector<std::uint8_t>& jpeg, std::uint8_t orientation) {
  const std::vector<std::uint8_t> app1{0xFF, 0xE1, 0x00, 34, 'E',         'x', 'i', 'f', 0,    0,    'I', 'I',
                                       42,   0,    8,    0,  0,           0,   1,   0,   0x12, 0x01, 3,   0,
                                       1,    0,    0,    0,  orientation, 0,   0,   0,   0,    0,    0,   0};
  std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), app1.begin(), app1.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// Whether the cells around (row, column) are mostly of blue or of red.
char Hue(const ScreenFrame& frame, int row, int column) {
  int red = 0, blue = 0;
  for (int r = row - 2; r <= row + 2; ++r)
    for (int c = column - 2; c <= column + 2; ++c) {
      const int colour = ForegroundIndex(CellAt(frame, r, c).attribute) & 7;
      red += colour == 4 ? 1 : 0;
      blue += colour == 1 ? 1 : 0;
    }
  return red > 20 ? 'r' : blue > 20 ? 'b' : '?';
}

// "top bottom left right" of a frame whose picture is half red, half blue.
std::string Sides(const ScreenFrame& frame) {
  return std::string{Hue(frame, 14, 40), Hue(frame, 36, 40), Hue(frame, 25, 33), Hue(frame, 25, 47)};
}

TEST_F(AsctoolInputs, PhotosAndPhoneVideosComeOutUpright) {
  // Red over blue, stored wide; turned, it stands tall.
  const std::string halves = "color=red:size=320x100:d=1[a];color=blue:size=320x100:d=1[b];[a][b]vstack";
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", halves, "-frames:v", "1", "-q:v", "2", "halves.jpg"}));
  const std::vector<std::uint8_t> jpeg = ReadFileBytes("halves.jpg");
  struct Case {
    std::uint8_t orientation;
    const char* sides;  // top, bottom, left, right; '?' where it is the bar or the line between
  };
  for (const Case& c : {Case{1, "rb??"}, Case{3, "br??"}, Case{6, "??br"}, Case{8, "??rb"}}) {
    SCOPED_TRACE(static_cast<int>(c.orientation));
    WriteBytes("turned.jpg", WithOrientation(jpeg, c.orientation));
    const ScreenFrame frame = FrameFromBytes(Converted({"convert", "turned.jpg", "turned.asc"}), 0);
    EXPECT_EQ(Sides(frame), c.sides);
  }
  // A phone video: the track's matrix turns it a quarter clockwise.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", halves, "-c:v", "mpeg4", "phone.mp4"}));
  std::vector<std::uint8_t> mp4 = ReadFileBytes("phone.mp4");
  const std::string box = "tkhd";
  const auto at = std::search(mp4.begin(), mp4.end(), box.begin(), box.end());
  ASSERT_NE(at, mp4.end());
  ASSERT_EQ(at[4], 0) << "a version 0 track header";
  // a b u / c d v / x y w, big-endian: b = 1.0 and c = -1.0 in 16.16.
  std::uint8_t quarter[36] = {};
  quarter[5] = 1;
  quarter[12] = quarter[13] = 0xFF;
  quarter[32] = 0x40;
  std::copy(std::begin(quarter), std::end(quarter), at + 4 + 40);
  WriteBytes("phone.mp4", mp4);
  const ScreenFrame film = FrameFromBytes(Converted({"film", "phone.mp4", "phone.asc"}), 0);
  EXPECT_EQ(Sides(film), "??br");
}

TEST_F(AsctoolInputs, OneBitPngAndTiffAreTheirBlackAndWhite) {
  ASSERT_TRUE(Ffmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=300x200", "-frames:v", "1", "-pix_fmt", "monob", "bits.png"}));
  ASSERT_TRUE(Ffmpeg({"-i", "bits.png", "-pix_fmt", "monob", "bits.tiff"}));
  ASSERT_TRUE(Ffmpeg({"-i", "bits.png", "-pix_fmt", "gray", "grey.png"}));
  const std::vector<std::uint8_t> grey = Converted({"convert", "grey.png", "grey.asc"});
  EXPECT_EQ(Converted({"convert", "bits.png", "png.asc"}), grey);
  EXPECT_EQ(Converted({"convert", "bits.tiff", "tiff.asc"}), grey);
}

std::uint32_t BigEndian(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
}

// A real small PNG with the size in its header changed (and the header's
// check sum made right again): the limit must be seen before any pixel.
std::vector<std::uint8_t> PngClaiming(std::vector<std::uint8_t> png, std::uint32_t width,
                                      std::uint32_t height) {
  for (int i = 0; i < 4; ++i) {
    png[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    png[20 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17));
  for (int i = 0; i < 4; ++i)
    png[29 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  EXPECT_EQ(BigEndian(png.data() + 16), width);
  return png;
}

// The same for a JPEG: its frame header's height and width.
std::vector<std::uint8_t> JpegClaiming(std::vector<std::uint8_t> jpeg, std::uint16_t width,
                                       std::uint16_t height) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      break;
    }
  return jpeg;
}

// A PNG of 8-bit RGB (3 channels) or RGBA (4) made here: each row filtered
// by `filter(y)` (0 to 4 as the format has them, or any byte), the data
// deflated and cut into `pieces` IDAT chunks, with chunks of `before` and
// `after` it as they are given (type, then contents).
struct PngChunk {
  std::string type;
  std::vector<std::uint8_t> data;
  bool badCheck = false;  // its check sum wrong
};
std::vector<std::uint8_t> MadePng(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                  std::uint32_t height, int channels,
                                  const std::function<int(std::uint32_t)>& filter, int pieces,
                                  const std::vector<PngChunk>& before, const std::vector<PngChunk>& after,
                                  const std::vector<std::uint8_t>& extra = {}) {
  const std::size_t rowBytes = std::size_t{width} * static_cast<std::size_t>(channels);
  std::vector<std::uint8_t> raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels.data() + y * rowBytes;
    const std::uint8_t* up = y > 0 ? row - rowBytes : nullptr;
    const int f = filter(y);
    raw.push_back(static_cast<std::uint8_t>(f));
    for (std::size_t i = 0; i < rowBytes; ++i) {
      const int a = i >= static_cast<std::size_t>(channels) ? row[i - static_cast<std::size_t>(channels)] : 0;
      const int b = up != nullptr ? up[i] : 0;
      const int c = up != nullptr && i >= static_cast<std::size_t>(channels)
                        ? up[i - static_cast<std::size_t>(channels)]
                        : 0;
      const int p = a + b - c;
      const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      const int predicted = f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : f == 4 ? paeth : 0;
      raw.push_back(static_cast<std::uint8_t>(row[i] - predicted));
    }
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> deflated(size);
  EXPECT_EQ(compress2(deflated.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6), Z_OK);
  deflated.resize(size);
  deflated.insert(deflated.end(), extra.begin(), extra.end());
  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto be = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 3; i >= 0; --i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
  };
  const auto chunk = [&](const PngChunk& c) {
    be(png, static_cast<std::uint32_t>(c.data.size()));
    std::vector<std::uint8_t> body(c.type.begin(), c.type.end());
    body.insert(body.end(), c.data.begin(), c.data.end());
    png.insert(png.end(), body.begin(), body.end());
    be(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))) ^
                (c.badCheck ? 1u : 0u));
  };
  std::vector<std::uint8_t> header;
  be(header, width);
  be(header, height);
  header.insert(header.end(), {8, static_cast<std::uint8_t>(channels == 3 ? 2 : 6), 0, 0, 0});
  chunk({"IHDR", header});
  for (const PngChunk& c : before) chunk(c);
  for (int i = 0; i < pieces; ++i) {
    const std::size_t from = deflated.size() * static_cast<std::size_t>(i) / static_cast<std::size_t>(pieces);
    const std::size_t to =
        deflated.size() * static_cast<std::size_t>(i + 1) / static_cast<std::size_t>(pieces);
    chunk({"IDAT",
           {deflated.begin() + static_cast<std::ptrdiff_t>(from),
            deflated.begin() + static_cast<std::ptrdiff_t>(to)}});
  }
  for (const PngChunk& c : after) chunk(c);
  chunk({"IEND", {}});
  return png;
}

// The common PNG is decoded by a quick way of its own, anything unusual by
// libpng: each must give the pixels the file holds (alpha over black), the
// shape its pixels are said to have where that is said before the data, and
// for a damaged file the rows before the damage with black after.
TEST_F(AsctoolInputs, PngGivesItsPixelsByEveryFilterAndLeavesTheUnusualToLibpng) {
  const std::uint32_t width = 37, height = 23;
  std::mt19937 random(5);
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i)
    // Smooth (the predictions near) and noisy (far off) by turns.
    rgba[i] =
        static_cast<std::uint8_t>((i / 4 / width) % 2 == 0 ? 3 * (i / 4 % width) + 40 * (i % 4) : random());
  std::vector<std::uint8_t> rgb;
  for (std::size_t i = 0; i < rgba.size(); ++i)
    if (i % 4 != 3) rgb.push_back(rgba[i]);
  const auto every = [](std::uint32_t y) { return static_cast<int>(y % 5); };
  const std::vector<std::uint8_t> aspect{0, 0, 0, 3, 0, 0, 0, 4, 1};       // pixels 3:4
  std::vector<std::uint8_t> transparent{0, rgb[0], 0, rgb[1], 0, rgb[2]};  // the first pixel's colour
  struct Case {
    const char* name;
    int channels;
    std::function<int(std::uint32_t)> filter;
    int pieces;
    std::vector<PngChunk> before, after;
    std::vector<std::uint8_t> extra;  // after the deflated data
    double aspect;
    std::uint32_t goodRows;  // the rest black
    bool transparentFirst = false;
  };
  const Case cases[] = {
      {"RGB, each filter, one chunk", 3, every, 1, {}, {}, {}, 1.0, height},
      {"RGB, each filter, five chunks", 3, every, 5, {}, {}, {}, 1.0, height},
      {"RGB, Paeth only", 3, [](std::uint32_t) { return 4; }, 2, {}, {}, {}, 1.0, height},
      {"RGBA, each filter", 4, every, 3, {}, {}, {}, 1.0, height},
      {"pixels' shape", 3, every, 2, {{"pHYs", aspect}}, {}, {}, 0.75, height},
      {"text before and after",
       3,
       every,
       2,
       {{"tEXt", {'a', 0, 'b'}}},
       {{"tEXt", {'c', 0, 'd'}}},
       {},
       1.0,
       height},
      {"pixels' shape after the data", 3, every, 1, {}, {{"pHYs", aspect}}, {}, 1.0, height},
      {"pixels' shape with a wrong check sum", 3, every, 1, {{"pHYs", aspect, true}}, {}, {}, 1.0, height},
      {"a transparent colour", 3, every, 1, {{"tRNS", transparent}}, {}, {}, 1.0, height, true},
      {"bytes past the deflated data", 3, every, 1, {}, {}, {1, 2, 3, 4}, 1.0, height},
      {"no such filter in row 9", 3, [](std::uint32_t y) { return y == 9 ? 7 : 1; }, 1, {}, {}, {}, 1.0, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes("made.png", MadePng(c.channels == 3 ? rgb : rgba, width, height, c.channels, c.filter,
                                   c.pieces, c.before, c.after, c.extra));
    const RgbImage image = DecodePicture("made.png");
    ASSERT_EQ(image.width, static_cast<int>(width));
    ASSERT_EQ(image.height, static_cast<int>(height));
    EXPECT_DOUBLE_EQ(image.pixel_aspect, c.aspect);
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        for (std::uint32_t k = 0; k < 3; ++k) {
          const std::size_t i = std::size_t{y} * width + x;
          std::uint8_t want = c.channels == 3 ? rgb[3 * i + k] : OverBlack(rgba[4 * i + k], rgba[4 * i + 3]);
          if (y >= c.goodRows) want = 0;
          if (c.transparentFirst && rgb[3 * i] == rgb[0] && rgb[3 * i + 1] == rgb[1] &&
              rgb[3 * i + 2] == rgb[2])
            want = 0;
          ASSERT_EQ(image.Row(static_cast<int>(y))[3 * x + k], want) << x << "," << y << " channel " << k;
        }
  }
}

TEST_F(AsctoolInputs, PicturePastThePixelLimitIsRefusedByItsSize) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x40", "-frames:v", "1", "small.png"}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x40", "-frames:v", "1", "small.jpg"}));
  WriteBytes("huge.png", PngClaiming(ReadFileBytes("small.png"), 20000, 20000));
  WriteBytes("huge.jpg", JpegClaiming(ReadFileBytes("small.jpg"), 65000, 65000));
  WriteBytes("interlaced.png", [] {
    std::vector<std::uint8_t> png = ReadFileBytes("small.png");
    png[28] = 1;  // Adam7: held whole, so the lower limit
    return PngClaiming(png, 9000, 9000);
  }());
  struct Case {
    const char* file;
    const char* message;
  };
  for (const Case& c : {Case{"huge.png", "20000x20000 pixels, past the limit of 268435456 pixels"},
                        Case{"huge.jpg", "65000x65000 pixels, past the limit of 268435456 pixels"},
                        Case{"interlaced.png", "9000x9000 pixels, past the limit of 67108864 pixels"}}) {
    const ToolRun run = RunAsctool({"convert", c.file, "out.asc"});
    EXPECT_EQ(run.status, 1) << c.file;
    EXPECT_EQ(run.err, std::string("asctool: ") + c.file + ": " + c.message + "\n");
    EXPECT_FALSE(fs::exists("out.asc"));
  }
}

TEST_F(AsctoolInputs, FolderFilmHoldsEachPictureInNaturalOrderAndSkipsTheRest) {
  fs::create_directory("shots");
  const std::vector<std::pair<std::string, std::string>> pictures{
      {"shots/img10.png", "mandelbrot"}, {"shots/img2.jpg", "rgbtestsrc"}, {"shots/img1.png", "testsrc"}};
  for (const auto& [name, source] : pictures)
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", source + "=size=160x100", "-frames:v", "1", name}));
  WriteBytes("shots/readme.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});  // named like one, is not
  WriteBytes("shots/.hidden", {1, 2, 3});
  fs::create_directory("shots/inner");
  // In the classic look each frame is the picture's own conversion (the fine
  // look's rule between frames would keep cells across the cuts).
  const std::vector<std::uint8_t> one =
      Converted({"convert", "--look", "classic", "shots/img1.png", "1.asc"});
  const std::vector<std::uint8_t> two =
      Converted({"convert", "--look", "classic", "shots/img2.jpg", "2.asc"});
  const std::vector<std::uint8_t> ten =
      Converted({"convert", "--look", "classic", "shots/img10.png", "10.asc"});

  const ToolRun run = RunAsctool({"film", "shots", "--look", "classic", "--hold", "0.5", "held.asc"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "asctool: shots/readme.png: not a picture, skipped\n");
  const std::vector<std::uint8_t> film = ReadFileBytes("held.asc");
  // 0.5 s is 9.1 ticks: 9 frames each.
  ASSERT_EQ(film.size(), 27 * FrameBytes);
  for (std::size_t k = 0; k < 27; ++k) {
    const std::vector<std::uint8_t>& want = k < 9 ? one : k < 18 ? two : ten;
    EXPECT_EQ(FrameFromBytes(film, k), FrameFromBytes(want, 0)) << k;
  }
  // Without --hold, one tick each; a list keeps its own order.
  EXPECT_EQ(RunAsctool({"film", "shots", "plain.asc"}).status, 0);
  EXPECT_EQ(ReadFileBytes("plain.asc").size(), 3 * FrameBytes);
  const std::vector<std::uint8_t> list = Converted(
      {"film", "shots/img10.png", "shots/img1.png", "--look", "classic", "--hold", "0.1", "list.asc"});
  ASSERT_EQ(list.size(), 4 * FrameBytes);
  EXPECT_EQ(FrameFromBytes(list, 1), FrameFromBytes(ten, 0));
  EXPECT_EQ(FrameFromBytes(list, 2), FrameFromBytes(one, 0));
}

TEST(NaturalOrder, NumbersCompareByValue) {
  const std::vector<std::pair<std::string, std::string>> less{
      {"img2.png", "img10.png"}, {"a9b", "a10a"},      {"x.png", "y.png"},   {"img1", "img1a"},
      {"frame007", "frame8"},    {"2", "10"},          {"img10b", "img10c"}, {"img01", "img1"},
      {"IMG_99", "IMG_100"},     {"shot 3", "shot 20"}};
  for (const auto& [a, b] : less) {
    EXPECT_TRUE(NaturalLess(a, b)) << a << " < " << b;
    EXPECT_FALSE(NaturalLess(b, a)) << b << " < " << a;
  }
}

TEST(FilmThreads, FollowTheProcessesCpus) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  if (CPU_COUNT(&saved) < 2) GTEST_SKIP() << "one CPU only";
  for (int count : {1, 2}) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
      if (CPU_ISSET(cpu, &saved)) {
        CPU_SET(cpu, &some);
        ++taken;
      }
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(OrderedPipeline::DefaultWorkers(), static_cast<unsigned>(count));
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(OrderedPipeline::DefaultWorkers(), static_cast<unsigned>(CPU_COUNT(&saved)));
}

TEST_F(AsctoolInputs, VideoFrameShownForManyTicksIsConvertedOnce) {
  // Two frames a second: each shows for about nine ticks.
  ASSERT_TRUE(
      Ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=2", "-c:v", "ffv1", "slow.mkv"}));
  FilmStats stats;
  FilmOptions options;
  options.stats = &stats;
  options.threads = 3;
  EXPECT_EQ(MakeFilmFromVideo("slow.mkv", "slow.asc", options), 36u);
  EXPECT_EQ(stats.conversions, 4u);
  const std::vector<std::uint8_t> film = ReadFileBytes("slow.asc");
  ASSERT_EQ(film.size(), 36 * FrameBytes);
  // The repeats are the same frame, and the next picture is a new one.
  for (std::size_t k = 1; k < 36; ++k) {
    const bool sameVideoFrame =
        (k * TimerDivisor * 2) / TimerInputHz == ((k - 1) * TimerDivisor * 2) / TimerInputHz;
    EXPECT_EQ(FrameFromBytes(film, k) == FrameFromBytes(film, k - 1), sameVideoFrame) << k;
  }
}

// A film leaves undecoded the H.264 frames no tick shows and no other frame
// refers to, and still shows what decoding every frame would show.
TEST_F(AsctoolInputs, FramesNoTickShowsAreLeftUndecodedWithoutChangingTheFilm) {
  // B-frames in a pyramid, 30 frames a second: some frames fall between ticks.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=duration=2:size=160x120:rate=30", "-c:v", "libx264",
                      "-pix_fmt", "yuv420p", "clip.mp4"}));
  struct Decoded {
    std::int64_t pts;
    std::shared_ptr<const VideoFrame> picture;
  };
  const auto decode = [](bool skipAll) {
    const std::unique_ptr<VideoSource> video = OpenVideo("clip.mp4", 1);
    if (skipAll) video->SkipUnwanted([](std::int64_t, std::int64_t) { return false; });
    std::vector<Decoded> frames;
    while (std::optional<VideoSource::Frame> f = video->Next()) frames.push_back({f->pts, f->picture});
    return frames;
  };
  const std::vector<Decoded> all = decode(false);
  const std::vector<Decoded> kept = decode(true);
  ASSERT_EQ(all.size(), 60u);
  // Left out: the unreferenced ones only, and what is left is unchanged.
  EXPECT_LT(kept.size(), all.size());
  EXPECT_GT(kept.size(), all.size() / 3);
  std::size_t at = 0;
  for (const Decoded& k : kept) {
    while (at < all.size() && all[at].pts != k.pts) ++at;
    ASSERT_LT(at, all.size()) << "a frame at " << k.pts << " out of order or not in the full decoding";
    EXPECT_EQ(k.picture->ToRgb().rgb, all[at].picture->ToRgb().rgb) << k.pts;
  }

  // The film against the full decoding, tick by tick (the classic look has
  // no rule between frames, so each frame is its own picture's).
  FilmOptions options;
  options.look = FindLook("classic");
  options.threads = 2;
  const std::uint64_t frames = MakeFilmFromVideo("clip.mp4", "clip.asc", options);
  ASSERT_EQ(frames, 36u);
  const std::vector<std::uint8_t> film = ReadFileBytes("clip.asc");
  ASSERT_EQ(film.size(), frames * FrameBytes);
  const std::unique_ptr<VideoSource> video = OpenVideo("clip.mp4", 1);
  for (std::uint64_t k = 0; k < frames; ++k) {
    std::size_t shown = 0;
    while (shown + 1 < all.size() &&
           ShownAtFrame(all[shown + 1].pts, video->TimeBaseNum(), video->TimeBaseDen(), 0, k))
      ++shown;
    EXPECT_TRUE(FrameFromBytes(film, k) ==
                FreshFrameOfVideoFrame(*all[shown].picture, options.mode, *options.look).frame)
        << k;
  }
}

}  // namespace
