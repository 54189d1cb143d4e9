// SPDX-License-Identifier: GPL-2.0-or-later
// The one table of formats (what a file is, which decoder reads it, which
// of a folder's files are pictures), and the modules' C boundary: what a
// sink throws while a module decodes comes back to the caller as itself,
// and a module's failure as the tool's own message.
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "asctool_support.h"
#include "decode.h"
#include "media_signature.h"
#include "tool_error.h"
#include "virtual_host.h"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A bitmap's first 18 bytes: "BM", a size, zero reserved words, the
// offset and the info header's size.
std::string BitmapHeader(std::uint32_t reserved, std::uint32_t infoSize) {
  std::string b = "BM";
  for (const std::uint32_t word : {std::uint32_t{1000}, reserved, std::uint32_t{54}, infoSize})
    for (int i = 0; i < 4; ++i) b += static_cast<char>(word >> (8 * i) & 0xFF);
  return b;
}

TEST(MediaFormats, EachStartTellsItsKindItsDecoderAndWhetherAFolderTakesIt) {
  struct Case {
    std::string start;
    MediaKind kind;      // certainly this
    const char* reader;  // the format whose own decoder reads it; null: FFmpeg
    bool folder;         // a folder's picture
  };
  const std::vector<Case> cases = {
      {"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR"s, MediaKind::Picture, "PNG", true},
      // Starts as a PNG does, but the rest of its signature is wrong: not
      // certainly one, so a frame file starting so plays; libpng refuses it.
      {"\x89PNGxxxxxxxx", MediaKind::Unknown, "PNG", true},
      {"\xff\xd8\xff\xe0\0\x10JFIF\0"s, MediaKind::Picture, "JPEG", true},
      {"\xff\xd8\xff\xff\x07", MediaKind::Unknown, "JPEG", true},  // no marker after the start
      {"GIF89a\x01\0\x01\0"s, MediaKind::Picture, "GIF", true},
      {"RIFF\x10\0\0\0WEBPVP8 "s, MediaKind::Picture, "WebP", true},
      {"II*\0\x08\0\0\0"s, MediaKind::Picture, "TIFF", true},
      {"MM\0*\0\0\0\x08"s, MediaKind::Picture, "TIFF", true},
      {BitmapHeader(0, 40), MediaKind::Picture, nullptr, true},
      // Two bytes of "BM" with a header that does not agree: a frame file
      // may well start so (a 'B' in attribute 'M').
      {BitmapHeader(7, 40), MediaKind::Unknown, nullptr, true},
      {BitmapHeader(0, 41), MediaKind::Unknown, nullptr, true},
      {"qoif\0\0\0\x01"s, MediaKind::Picture, nullptr, false},
      {"\0\0\0\x18"
       "ftypavif\0\0\0\0"s,
       MediaKind::Picture, nullptr, false},
      {"\0\0\0\x18"
       "ftypisom\0\0\0\0"s,
       MediaKind::Video, nullptr, false},
      {"\x1a\x45\xdf\xa3\x01\0\0\0"s, MediaKind::Video, nullptr, false},
      {"RIFF\x10\0\0\0AVI LIST"s, MediaKind::Video, nullptr, false},
      {"OggS\0\x02"s, MediaKind::Video, nullptr, false},
      {"\0\0\x01\xba\x44"s, MediaKind::Video, nullptr, false},
      {"\0\0\0\x08moov"s, MediaKind::Video, nullptr, false},
      {"A\x07"
       "B\x1e"
       "C\x4f",
       MediaKind::Unknown, nullptr, false},  // characters and attributes
      {"", MediaKind::Unknown, nullptr, false},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> start = Bytes(c.start);
    SCOPED_TRACE(testing::PrintToString(c.start));
    EXPECT_EQ(RecogniseMedia(start), c.kind);
    const MediaFormat* format = StillFormatOf(start);
    if (c.reader == nullptr) {
      EXPECT_EQ(format, nullptr);
    } else {
      ASSERT_NE(format, nullptr);
      EXPECT_EQ(format->name, c.reader);
    }
    EXPECT_EQ(PictureInFolder(start), c.folder);
  }
  // Piped, ISO media (whose index is often at the end) are kept in a file first; the rest stream.
  for (const auto& [start, spooled] :
       std::vector<std::pair<std::string, bool>>{{"\0\0\0\x18"
                                                  "ftypisom\0\0\0\0"s,
                                                  true},
                                                 {"\0\0\0\x18"
                                                  "ftypheic\0\0\0\0"s,
                                                  true},
                                                 {"\x1a\x45\xdf\xa3\x01\0\0\0"s, false},
                                                 {"\0\0\0\x08moov"s, false}}) {
    const MediaFormat* format = FormatStartingAs(Bytes(start));
    ASSERT_NE(format, nullptr) << testing::PrintToString(start);
    EXPECT_EQ(format->spooled, spooled) << format->name;
  }
  // Every decoder of a module (JPEG's too, which is also told where the
  // picture goes) names its module; the built-in ones none.
  for (const MediaFormat& format : MediaFormats())
    EXPECT_EQ(format.module != nullptr, format.reader == Reader::Module || format.reader == Reader::Jpeg)
        << format.name;
}

// Thrown by a sink, to be caught as itself on the far side of a module.
struct SinkStop {
  int rows;
};

class StoppingSink : public PictureSink {
 public:
  explicit StoppingSink(int after) : after_(after) {}
  void Begin(int, int, double) override { began = true; }
  void Row(const std::uint8_t*) override {
    if (++rows == after_) throw SinkStop{rows};
  }
  bool began = false;
  int rows = 0;

 private:
  int after_;
};

TEST(ModuleBoundary, ASinksFailureComesBackAsItselfAndAModulesFailureAsTheToolsMessage) {
  ScopedTempDir dir;
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", "p.webp"}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", "p.tiff"}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", "p.bmp"}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "0.2", "v.mkv"}));
  // In the WebP and TIFF modules, and in the video module for a bitmap.
  for (const char* picture : {"p.webp", "p.tiff", "p.bmp"}) {
    SCOPED_TRACE(picture);
    StoppingSink sink(5);
    try {
      DecodePicture(picture, PictureTarget{}, sink);
      ADD_FAILURE() << "the sink's stop did not come back";
    } catch (const SinkStop& stop) {
      EXPECT_EQ(stop.rows, 5);
    }
    EXPECT_TRUE(sink.began);
    EXPECT_EQ(sink.rows, 5);  // nothing more after the stop
    // Whole, the same picture the tool decodes.
    const RgbImage image = DecodePicture(picture);
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 48);
  }
  // A decoded video frame delivered to a failing sink, on another thread than the decoder's.
  const std::unique_ptr<VideoSource> video = OpenVideo("v.mkv", 1);
  const std::optional<VideoSource::Frame> frame = video->Next();
  ASSERT_TRUE(frame);
  StoppingSink sink(3);
  std::exception_ptr caught;
  std::thread([&] {
    try {
      frame->picture->Deliver(sink);
    } catch (...) {
      caught = std::current_exception();
    }
  }).join();
  ASSERT_TRUE(caught);
  EXPECT_THROW(std::rethrow_exception(caught), SinkStop);
  EXPECT_EQ(frame->picture->ToRgb().width, 64);

  // A module's failure: its message, as the tool says it.
  std::vector<std::uint8_t> cut = ReadFileBytes("p.webp");
  cut.resize(20);
  WriteBytes("cut.webp", cut);
  WriteBytes("text.mkv", Bytes("\x1a\x45\xdf\xa3 not really a video"sv));
  const auto message = [](const auto& call) {
    try {
      call();
    } catch (const ToolError& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(message([] { DecodePicture("cut.webp"); }), "cut.webp: not a picture");
  EXPECT_EQ(message([] { OpenVideo("text.mkv"); }), "text.mkv: not a video");
}

}  // namespace
