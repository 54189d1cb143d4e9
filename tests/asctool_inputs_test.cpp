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
#include <thread>

#include "asctool_support.h"
#include "decode.h"
#include "commands.h"
#include "film.h"
#include "film_timing.h"
#include "framing.h"
#include "looks.h"
#include "ordered_pipeline.h"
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
