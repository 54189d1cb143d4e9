// SPDX-License-Identifier: GPL-2.0-or-later
// asctool as a user runs it: pictures and videos made with the ffmpeg
// command, converted by the built program, compared with what `converter`
// and `asctool convert` give.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "asctool_support.h"
#include "font8x8.h"
#include "host.h"
#include "pty_screen.h"
#include "virtual_host.h"

namespace {

namespace fs = std::filesystem;

// Two seconds at 25 frames a second are 50 source frames, but a film runs at about 18.2 frames a
// second, so the same clip gives 36 film frames and some source frames are passed over.
const std::string TestPattern = "testsrc=duration=2:size=320x240:rate=25";

// Nothing but black shows in the cell.
bool IsDark(const ScreenFrame& frame, int row, int column) {
  const ScreenCell cell = CellAt(frame, row, column);
  // The background is tested on its own, before the glyph. A cell with a coloured background
  // therefore counts as lit even if its character would cover the whole cell in black.
  if (BackgroundIndex(cell.attribute) != 0) return false;
  // Black on black shows nothing whatever the character is, so the font need not be looked at.
  if (ForegroundIndex(cell.attribute) == 0) return true;
  // The font holds eight bytes for a character, one per pixel row, so character 65 is read from
  // bytes 520 to 527. A single set bit in them shows the foreground colour, which is known here
  // not to be black.
  for (int i = 0; i < 8; ++i)
    if (RomFont8x8[8 * std::size_t{cell.character} + static_cast<std::size_t>(i)] != 0) return false;
  return true;
}

// Returns the bytes of the output file, whose name is the same for each call, so a later
// conversion replaces an earlier one and callers must keep the returned vector if they compare
// several pictures.
std::vector<std::uint8_t> ConvertWithAsctool(const std::string& picture,
                                             const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{"convert", picture, "converted.asc"};
  args.insert(args.end(), extra.begin(), extra.end());
  const ToolRun run = RunAsctool(args);
  // EXPECT is needed here because GoogleTest's ASSERT macros return without a value and so work
  // only in void functions. A failed run is recorded and the caller goes on, which is why several
  // callers check the size first.
  EXPECT_EQ(run.status, 0) << picture << ": " << run.err;
  return ReadFileBytes("converted.asc");
}

// The frame `converter` stores for a picture given to it as "m16m".
std::vector<std::uint8_t> ConvertWithConverter(const std::string& picture) {
  // The helper may run more than once in a test, as it does for the two bitmap formats. An
  // existing directory is no error for create_directory, and the copy replaces the earlier
  // picture. The program gets no arguments: it finds its input and leaves bmp1.asc by working in
  // this directory.
  fs::create_directory("converter_run");
  fs::copy_file(picture, "converter_run/m16m", fs::copy_options::overwrite_existing);
  const ToolRun run = RunProgram(ConverterBinary, {}, "converter_run");
  EXPECT_EQ(run.status, 0);
  return ReadFileBytes("converter_run/bmp1.asc");
}

// The same 24-bit bitmap with its rows stored top first (a negative height).
void WriteTopDownCopy(const std::string& from, const std::string& to) {
  std::vector<std::uint8_t> bmp = ReadFileBytes(from);
  // A 54-byte header and 320 x 200 pixels of three bytes, 192000 in all. The reads below rely on
  // this size. As the function is void, a failure leaves only this helper, not the test that
  // called it.
  ASSERT_GE(bmp.size(), 54u + 192000u);
  // The start of the pixels is a little-endian number in bytes 10 to 13. The top byte is widened
  // to unsigned before its shift so that it cannot run into the sign bit of an int.
  const std::uint32_t offset =
      bmp[10] | bmp[11] << 8 | bmp[12] << 16 | static_cast<std::uint32_t>(bmp[13]) << 24;
  std::vector<std::uint8_t> flipped(bmp.begin(), bmp.begin() + offset);
  // A bitmap with a positive height stores its bottom row first, so taking stored rows 199 down to
  // 0 puts the top row first. A row is 320 x 3 = 960 bytes, already a multiple of four, so there
  // is no padding to carry along.
  for (int y = 199; y >= 0; --y) {
    const auto row = bmp.begin() + offset + y * 960;
    flipped.insert(flipped.end(), row, row + 960);
  }
  // The height is the four-byte little-endian field at offset 22. As unsigned, -200 is 0xFFFFFF38,
  // so the bytes written are 38 FF FF FF. The rest of the header stays as copied.
  const std::int32_t height = -200;
  for (int i = 0; i < 4; ++i)
    flipped[22 + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> (8 * i));
  WriteBytes(to, flipped);
}

class Asctool : public testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so this member is built before a test's
  // body and destroyed after it. Tests can reuse names such as film.asc without meeting each
  // other's files.
  ScopedTempDir dir_;
};

TEST_F(Asctool, ConvertOf320By200BitmapIsConvertersFrame) {
  // One bitmap with its colours in the pixels and one with a palette, as the two take different
  // paths from stored bytes to colours.
  for (const char* format : {"bgr24", "pal8"}) {
    SCOPED_TRACE(format);
    ASSERT_TRUE(Ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=320x200", "-frames:v", "1", "-pix_fmt", format, "pic.bmp"}));
    const std::vector<std::uint8_t> expected = ConvertWithConverter("pic.bmp");
    // Checked before the comparison so that two empty results cannot pass as equal.
    ASSERT_EQ(expected.size(), FrameBytes);
    EXPECT_EQ(ConvertWithAsctool("pic.bmp", {"--look", "classic"}), expected);
    // Only the 24-bit bitmap is flipped: the helper counts on three bytes a pixel and 960 bytes a
    // row, which a palette bitmap does not have.
    if (std::string(format) == "bgr24") {
      WriteTopDownCopy("pic.bmp", "topdown.bmp");
      EXPECT_EQ(ConvertWithAsctool("topdown.bmp", {"--look", "classic"}), expected);
    }
  }
}

TEST_F(Asctool, ConvertTakesPicturesOfAnyFormatAndSize) {
  struct Case {
    const char* file;
    const char* size;
    std::vector<std::string> extra;
  };
  // The sizes lie above and below the screen's and have several shapes. The last three cases force
  // sixteen bits a channel, grey only, and an alpha channel, so that decoding is tried beyond
  // plain 8-bit RGB.
  const std::vector<Case> cases{
      {"a.png", "640x480", {}},
      {"b.jpg", "1000x750", {}},
      {"c.gif", "200x150", {}},
      {"d.webp", "400x300", {}},
      {"e.tiff", "256x256", {}},
      {"f.png", "333x222", {"-pix_fmt", "rgb48be"}},
      {"g.png", "300x300", {"-pix_fmt", "gray"}},
      {"h.png", "120x90", {"-pix_fmt", "rgba"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args{"-f",        "lavfi", "-i", std::string("testsrc=size=") + c.size,
                                  "-frames:v", "1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(c.file);
    ASSERT_TRUE(Ffmpeg(args));
    const std::vector<std::uint8_t> bytes = ConvertWithAsctool(c.file);
    ASSERT_EQ(bytes.size(), FrameBytes);
    const ScreenFrame frame = FrameFromBytes(bytes, 0);
    int lit = 0;
    for (int r = 0; r < ScreenRows; ++r)
      for (int col = 0; col < ScreenColumns; ++col) lit += IsDark(frame, r, col) ? 0 : 1;
    // A loose bound that only shows a picture arrived. It has to allow for bars: the 300x300
    // picture is fitted to 200x200 of the 320x200 pixels, which is 50 of 80 columns and 50 rows,
    // or 2500 of the 4000 cells.
    EXPECT_GT(lit, 1000);
  }
}

TEST_F(Asctool, FitLeavesBlackBarsAndFillAndStretchDoNot) {
  // A wide picture (bars above and below) and a tall one (bars at the sides).
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=0xC0C0C0:size=640x200", "-frames:v", "1", "wide.png"}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=0xC0C0C0:size=320x480", "-frames:v", "1", "tall.png"}));
  const ScreenFrame wide = FrameFromBytes(ConvertWithAsctool("wide.png"), 0);
  const ScreenFrame tall = FrameFromBytes(ConvertWithAsctool("tall.png"), 0);
  // Wide: 320x100 at pixel rows 50-149, so cell rows 0-11 and 38-49 are
  // wholly bar. Tall: 133x200 at pixel columns 93-225, so cell columns 0-22
  // and 57-79 are. Bar cells are blanks on both sides: the error diffused
  // from the picture does not run into the bars after it.
  const auto isBlank = [](const ScreenFrame& f, int r, int c) {
    return CellAt(f, r, c).character == BlankCharacter && CellAt(f, r, c).attribute == BlankAttribute;
  };
  // A cell is 4 x 4 of these pixels, so the picture's edges fall inside cells. Pixel row 50 is in
  // cell row 12 and row 149 in cell row 37; pixel column 93 is in cell column 23 and column 225 in
  // cell column 56. Those mixed cells are left out of the loops, as they may come out either way.
  // The picture is one light grey, so inside it no cell may be dark.
  for (int c = 0; c < ScreenColumns; ++c) {
    for (int r = 0; r < 12; ++r) EXPECT_TRUE(isBlank(wide, r, c)) << "wide " << r << "," << c;
    for (int r = 13; r < 37; ++r) EXPECT_FALSE(IsDark(wide, r, c)) << "wide " << r << "," << c;
    for (int r = 38; r < ScreenRows; ++r) EXPECT_TRUE(isBlank(wide, r, c)) << "wide " << r << "," << c;
  }
  for (int r = 0; r < ScreenRows; ++r) {
    for (int c = 0; c < 23; ++c) EXPECT_TRUE(isBlank(tall, r, c)) << "tall " << r << "," << c;
    for (int c = 24; c < 56; ++c) EXPECT_FALSE(IsDark(tall, r, c)) << "tall " << r << "," << c;
    for (int c = 57; c < ScreenColumns; ++c) EXPECT_TRUE(isBlank(tall, r, c)) << "tall " << r << "," << c;
  }
  for (const char* mode : {"--fill", "--stretch"}) {
    for (const char* picture : {"wide.png", "tall.png"}) {
      // The three cells sit where fitting would leave a bar: the top edge for the wide picture,
      // the left edge for the tall one, and the corner for both.
      const ScreenFrame frame = FrameFromBytes(ConvertWithAsctool(picture, {mode}), 0);
      EXPECT_FALSE(IsDark(frame, 0, 0)) << mode << " " << picture;
      EXPECT_FALSE(IsDark(frame, 0, 40)) << mode << " " << picture;
      EXPECT_FALSE(IsDark(frame, 25, 0)) << mode << " " << picture;
    }
  }
}

// At the monitor's 4:3 a screen pixel is seen 1.2 times as tall as wide: a
// 4:3 picture fills the screen, where square pixels give it bars at the
// sides, and a 16:10 one gets bars above and below instead. The same cells
// in either look (the option and the variable alike).
TEST_F(Asctool, FitPlacesThePictureForTheScreensShape) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=0xC0C0C0:size=640x480", "-frames:v", "1", "four.png"}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=0xC0C0C0:size=640x480", "-frames:v", "1", "four.jpg"}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=0xC0C0C0:size=640x400", "-frames:v", "1", "wide.png"}));
  const auto isBlank = [](const ScreenFrame& f, int r, int c) {
    return CellAt(f, r, c).character == BlankCharacter && CellAt(f, r, c).attribute == BlankAttribute;
  };
  for (const char* look : {"fine", "classic", "blocks"}) {
    SCOPED_TRACE(look);
    // A JPEG is tried beside the PNG because its decoder is also told where the picture goes, so
    // its placement could differ from that of other formats.
    for (const char* picture : {"four.png", "four.jpg"}) {
      SCOPED_TRACE(picture);
      // Square pixels: 533 of 640 columns (267 of 320), cell columns 0-5 and 74-79 wholly bar.
      const ScreenFrame square = FrameFromBytes(ConvertWithAsctool(picture, {"--look", look}), 0);
      const ScreenFrame tall =
          FrameFromBytes(ConvertWithAsctool(picture, {"--look", look, "--shape", "4:3"}), 0);
      for (int r = 0; r < ScreenRows; ++r) {
        // With 8 pixels to a cell, the bar of about 53 pixels ends inside cell column 6. Column 5
        // is the last one wholly bar and column 7 the first wholly picture, so column 6 is not
        // checked.
        EXPECT_TRUE(isBlank(square, r, 0) && isBlank(square, r, 5) && isBlank(square, r, 79)) << r;
        EXPECT_FALSE(IsDark(square, r, 7)) << r;
        EXPECT_FALSE(IsDark(tall, r, 0) || IsDark(tall, r, 79)) << r;
      }
    }
    // 4:3, a 16:10 picture: 333 of 400 lines (167 of 200), cell rows 0-3 and 46-49 wholly bar.
    const ToolRun run = RunProgram("/usr/bin/env", {"TEXTPIC_SHAPE=4:3", AsctoolBinary, "convert", "wide.png",
                                                    "wide.asc", "--look", look});
    // The run above sets the shape through env, for that one child process only. The test's own
    // environment is untouched, so the square conversions for the next look still run without it.
    ASSERT_EQ(run.status, 0) << run.err;
    const ScreenFrame wide = FrameFromBytes(ReadFileBytes("wide.asc"), 0);
    for (int c = 0; c < ScreenColumns; ++c) {
      // The bar of about 33 pixels ends inside cell row 4, and the picture ends inside row 45. The
      // rows checked lie just outside and just inside these two, with one from the middle.
      for (int r : {0, 3, 46, 49}) EXPECT_TRUE(isBlank(wide, r, c)) << r << "," << c;
      for (int r : {5, 25, 44}) EXPECT_FALSE(IsDark(wide, r, c)) << r << "," << c;
    }
  }
}

// The block look's text, as `ansi --text` gives it to paste anywhere, is
// made of its nine characters only.
TEST_F(Asctool, TheBlockLooksTextHasItsNineCharactersOnly) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", "pattern.png"}));
  ASSERT_EQ(RunAsctool({"convert", "pattern.png", "blocks.asc", "--look", "blocks"}).status, 0);
  const ToolRun text = RunAsctool({"ansi", "blocks.asc", "--text"});
  ASSERT_EQ(text.status, 0) << text.err;
  const std::set<std::string> nine{" ",      "\u2588", "\u2580", "\u2584", "\u258C",
                                   "\u2590", "\u2591", "\u2592", "\u2593"};
  std::set<std::string> seen;
  int lines = 0;
  // Walks the output one item at a time: a colour sequence, a line ending or one UTF-8 character.
  // Each branch moves i forward, so the loop ends on any input.
  for (std::size_t i = 0; i < text.out.size();) {
    const auto byte = static_cast<unsigned char>(text.out[i]);
    if (byte == 0x1b) {  // a colour: up to its final letter
      while (i < text.out.size() && text.out[i] != 'm') ++i;
      ++i;
    } else if (byte == '\n' || byte == '\r') {
      // Only the line feed is counted, so a carriage return before it does not make a second line.
      lines += byte == '\n';
      ++i;
    } else {
      // The first byte of a UTF-8 character tells its length. U+2588 is E2 96 88: E2 is at least
      // E0 and below F0, so three bytes are taken together. Taking single bytes would never match
      // the strings in the set.
      const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
      seen.insert(text.out.substr(i, length));
      i += length;
    }
  }
  EXPECT_EQ(lines, ScreenRows);
  for (const std::string& character : seen) EXPECT_TRUE(nine.count(character)) << character;
  // Without this, a page of nothing but spaces would pass the check above.
  EXPECT_GE(seen.size(), 4u);
}

// The output file must be the last argument, since its name is taken from there to read the film
// back; options go before it. Standard error must stay empty, so a run that is expected to print
// something there has to call RunAsctool itself.
std::vector<std::uint8_t> MakeFilm(const std::vector<std::string>& args) {
  std::vector<std::string> all{"film"};
  all.insert(all.end(), args.begin(), args.end());
  const ToolRun run = RunAsctool(all);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return ReadFileBytes(args.back());
}

TEST_F(Asctool, FilmLengthIsTheVideosTimeInTicks) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", TestPattern, "-c:v", "ffv1", "-pix_fmt", "bgr0", "video.mkv"}));
  struct Case {
    std::vector<std::string> options;
    // For example 1.95 x 18.2065 = 35.503, which rounds to 36, where cutting would give 35.
    std::size_t frames;  // the seconds taken times 18.2065, to the nearest whole
  };
  const std::vector<Case> cases{
      {{}, 36},                                     // 2 s: 36.41
      {{"--duration", "1"}, 18},                    // 18.21
      {{"--duration", "1.95"}, 36},                 // 35.50: rounded, not cut
      {{"--start", "0.5", "--duration", "1"}, 18},  //
      {{"--start", "1.5"}, 9},                      // the last 0.5 s: 9.10
      {{"--duration", "60"}, 36},                   // no more than the video has
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"video.mkv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("film.asc");
    EXPECT_EQ(MakeFilm(args).size(), c.frames * FrameBytes) << testing::PrintToString(c.options);
  }
}

// Film frame k against `asctool convert` of the video's own frame at
// start + k ticks (the latest at or before that time), taken out with the
// ffmpeg command as a lossless PNG.
void ExpectFramesAreConvertedPictures(const std::string& video, double start, const std::string& sws) {
  // The passthrough mode below writes one PNG for each source frame, with none repeated or
  // dropped, so a file's number follows directly from the frame's index. The numbering starts at
  // 001.
  fs::create_directory("frames");
  ASSERT_TRUE(Ffmpeg(
      {"-i", video, "-fps_mode", "passthrough", "-sws_flags", sws, "-pix_fmt", "rgb24", "frames/%03d.png"}));
  std::vector<std::string> args{video, "--look", "classic"};
  // With a start given, one second is taken, which is 18 film frames.
  if (start > 0) args.insert(args.end(), {"--start", std::to_string(start), "--duration", "1"});
  args.push_back("film.asc");
  const std::vector<std::uint8_t> film = MakeFilm(args);
  ASSERT_GT(film.size(), 0u);
  // Times are kept as whole counts of the timer's input clock, where one film frame lasts
  // TimerDivisor counts. Integer arithmetic then settles which source frame is the latest, with no
  // rounding drift as k grows.
  const auto startTicks = static_cast<std::uint64_t>(start * TimerInputHz);
  for (std::size_t k = 0; k < film.size() / FrameBytes; ++k) {
    // Source frame j is at j/25 s: j = floor(25 (start + k ticks)).
    const std::uint64_t j = 25 * (startTicks + k * TimerDivisor) / TimerInputHz;
    char name[32];
    std::snprintf(name, sizeof name, "frames/%03llu.png", static_cast<unsigned long long>(j + 1));
    const std::vector<std::uint8_t> picture = ConvertWithAsctool(name, {"--look", "classic"});
    // This equality needs the classic look, where a film frame has to come out as the picture
    // would on its own. ASSERT stops at the first frame that differs, since a shift in time would
    // make many later ones differ too.
    ASSERT_EQ(FrameFromBytes(film, k), FrameFromBytes(picture, 0))
        << video << " frame " << k << " (" << name << ")";
  }
}

TEST_F(Asctool, FilmFrameIsTheConvertedPictureAtItsTime) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", TestPattern, "-c:v", "ffv1", "-pix_fmt", "bgr0", "rgb.mkv"}));
  ExpectFramesAreConvertedPictures("rgb.mkv", 0, "bicubic");
  // Half a second is 12.5 source frames, so the film has to begin with frame 12, already on show
  // at that moment, and not with the next one.
  ExpectFramesAreConvertedPictures("rgb.mkv", 0.5, "bicubic");
}

TEST_F(Asctool, FilmFrameOfAYuvVideoIsTheConvertedPictureAtItsTime) {
  // Taken out to RGB the way asctool converts: the same swscale settings.
  if (!Ffmpeg({"-f", "lavfi", "-i", TestPattern, "-c:v", "libx264", "-pix_fmt", "yuv420p", "yuv.mp4"}))
    GTEST_SKIP() << "this ffmpeg has no H.264 encoder";
  // The encoding is lossy, but both sides decode the same stream, so its losses cancel out. Only
  // the conversion to RGB could make them differ.
  ExpectFramesAreConvertedPictures("yuv.mp4", 0, "bicubic+accurate_rnd+full_chroma_int+full_chroma_inp");
}

TEST_F(Asctool, FilmFromAFolderOrAListHasAFrameForEachPicture) {
  fs::create_directory("pictures");
  const std::vector<std::string> names{"pictures/1.png", "pictures/2.jpg", "pictures/3.png"};
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", names[0]}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "mandelbrot=size=320x200", "-frames:v", "1", names[1]}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "rgbtestsrc=size=100x300", "-frames:v", "1", names[2]}));
  WriteBytes("pictures/notes.txt", {'h', 'i'});  // not a picture: left out, with a line
  std::vector<std::vector<std::uint8_t>> frames;
  // Each picture is converted alone first, and these frames serve as the expected result for both
  // the folder and the list.
  for (const std::string& name : names) frames.push_back(ConvertWithAsctool(name, {"--look", "classic"}));

  const ToolRun folder = RunAsctool({"film", "pictures", "--look", "classic", "folder.asc"});
  EXPECT_EQ(folder.status, 0);
  // In a folder, a file that is no picture costs one line and the run still succeeds. The same
  // file named outright in a list makes the run fail, as the bad input test shows.
  EXPECT_EQ(folder.err, "asctool: pictures/notes.txt: not a picture, skipped\n");
  const std::vector<std::uint8_t> fromFolder = ReadFileBytes("folder.asc");
  ASSERT_EQ(fromFolder.size(), 3 * FrameBytes);
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_EQ(FrameFromBytes(fromFolder, k), FrameFromBytes(frames[k], 0)) << k;

  // The list is given out of name order on purpose: its frames must follow the arguments, while
  // the folder's follow the file names.
  const std::vector<std::uint8_t> fromList =
      MakeFilm({names[2], names[0], names[1], "--look", "classic", "list.asc"});
  ASSERT_EQ(fromList.size(), 3 * FrameBytes);
  EXPECT_EQ(FrameFromBytes(fromList, 0), FrameFromBytes(frames[2], 0));
  EXPECT_EQ(FrameFromBytes(fromList, 1), FrameFromBytes(frames[0], 0));
  EXPECT_EQ(FrameFromBytes(fromList, 2), FrameFromBytes(frames[1], 0));
}

// Also where each frame builds on the one before: a camera-like zoom with
// noise, where most cells nearly match the frame before.
TEST_F(Asctool, FilmIsTheSameOnOneThreadAsOnAll) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", TestPattern, "-c:v", "mpeg4", "video.mp4"}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=duration=2:size=640x360:rate=25", "-vf",
                      "zoompan=z='1+0.002*on':d=1:s=640x360:fps=25,noise=alls=6:allf=t", "-c:v", "libx264",
                      "-pix_fmt", "yuv420p", "camera.mp4"}));
  struct Case {
    const char* video;
    std::size_t frames;
  };
  for (const Case& c : {Case{"video.mp4", 36}, Case{"camera.mp4", 36}}) {
    const std::vector<std::uint8_t> all = MakeFilm({c.video, "all.asc"});
    // The length is settled first, so the comparisons below are made against a full film of 36
    // frames and not against an empty one.
    ASSERT_EQ(all.size(), c.frames * FrameBytes) << c.video;
    for (const char* threads : {"1", "2", "5"})
      EXPECT_TRUE(MakeFilm({c.video, "--threads", threads, "some.asc"}) == all) << c.video << " " << threads;
  }
}

// FFmpeg comes in for a video; the sound device's libraries come in only
// for play's sound, never for a film.
TEST_F(Asctool, FilmOfAVideoLoadsFfmpegButNotTheSoundDevice) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", TestPattern, "-c:v", "mpeg4", "video.mp4"}));
  ::setenv("LD_DEBUG", "files", 1);
  // LD_DEBUG makes the dynamic loader report the files it loads on standard error, and the child
  // inherits it. MakeFilm cannot be used here because it wants standard error empty. The variable
  // is removed straight after the run so that later child processes stay quiet.
  const ToolRun run = RunAsctool({"film", "video.mp4", "film.asc"});
  ::unsetenv("LD_DEBUG");
  ASSERT_EQ(run.status, 0) << run.err;
  // Finding the video module also shows that the loader's report was really captured; without
  // that, the two absences below would prove nothing.
  EXPECT_NE(run.err.find("asctool-video.so"), std::string::npos);
  EXPECT_EQ(run.err.find("libSDL2"), std::string::npos);
  EXPECT_EQ(run.err.find("asctool-sound.so"), std::string::npos);
}

// libjpeg and libexif come in with the first JPEG, never as the tool
// starts: a PNG's conversion does not map them.
TEST_F(Asctool, JpegLibrariesLoadOnlyForAJpeg) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x200", "-frames:v", "1", "still.png"}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x200", "-frames:v", "1", "still.jpg"}));
  ::setenv("LD_DEBUG", "files", 1);
  const ToolRun png = RunAsctool({"convert", "still.png", "png.asc"});
  const ToolRun jpeg = RunAsctool({"convert", "still.jpg", "jpeg.asc"});
  ::unsetenv("LD_DEBUG");
  ASSERT_EQ(png.status, 0) << png.err;
  ASSERT_EQ(jpeg.status, 0) << jpeg.err;
  // The JPEG run is the control for the PNG run: a name missing from the first report counts only
  // because the same name does turn up in the second.
  for (const char* library : {"libjpeg", "libexif", "asctool-jpeg.so"}) {
    EXPECT_EQ(png.err.find(library), std::string::npos) << library;
    EXPECT_NE(jpeg.err.find(library), std::string::npos) << library;
  }
}

TEST_F(Asctool, FilmShowsProgressOnATerminalOnly) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", TestPattern, "-c:v", "mpeg4", "video.mp4"}));
  // Headless: MakeFilm checks standard error is empty.
  MakeFilm({"video.mp4", "quiet.asc"});
  PtyScreen::Options options;
  options.program = AsctoolBinary;
  options.args = {"film", "video.mp4", "shown.asc"};
  // The program is started with file names relative to the test's directory, so it has to run
  // there to find the video and to leave its film where it is read below.
  options.workingDirectory = dir_.path();
  options.rows = 24;
  PtyScreen pty(options);
  const auto status = pty.WaitForExit(std::chrono::seconds(60));
  // No value means the program had not ended within the minute. The test stops here, before status
  // is dereferenced.
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  // Output keeps the stream of what was written, so the bar can be found in it even though it has
  // since been erased. RowText, used below, gives what is left on the screen at the end.
  EXPECT_NE(pty.Output().find("36/36 frames ["), std::string::npos) << pty.Output();
  EXPECT_NE(pty.Output().find("frames/s"), std::string::npos);
  // The bar is taken down at the end.
  EXPECT_EQ(pty.RowText(0).find_first_not_of(' '), std::string::npos) << pty.RowText(0);
  // Drawing the bar must not change the film itself.
  EXPECT_EQ(ReadFileBytes("shown.asc"), ReadFileBytes("quiet.asc"));
}

TEST_F(Asctool, BadInputIsReportedAndKeepsTheEarlierOutput) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x40", "-frames:v", "1", "good.png"}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "tone.wav"}));
  ASSERT_TRUE(
      Ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=64x40:rate=25", "-c:v", "mpeg4", "clip.mp4"}));
  WriteBytes("notes.txt", {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'});
  std::vector<std::uint8_t> broken = ReadFileBytes("good.png");
  // The signature is still there, so the file is taken for a PNG by its start and fails only in
  // decoding. That is a different path from notes.txt, though the message has the same form.
  broken.resize(60);  // a PNG header and nothing to decode
  WriteBytes("broken.png", broken);
  // One frame only, numbered 0, so asking for frame 1 is just past the end.
  WriteBytes("still.asc", FilmBytes({FilledFrame('A', 7)}));
  WriteBytes("empty.asc", {});
  // Left empty, and used in two ways: as an input with no pictures in it and as an output path
  // that cannot be written as a file.
  fs::create_directory("folder");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases{
      {{"convert", "notes.txt", "out"}, "notes.txt: not a picture"},
      {{"convert", "broken.png", "out"}, "broken.png: not a picture"},
      {{"convert", "missing.png", "out"}, "missing.png: cannot read: No such file or directory"},
      {{"convert", "tone.wav", "out"}, "tone.wav: not a picture"},
      {{"film", "tone.wav", "out"}, "tone.wav: no video stream"},
      {{"film", "notes.txt", "out"}, "notes.txt: not a video"},
      {{"film", "good.png", "notes.txt", "out"}, "notes.txt: not a picture"},
      {{"film", "clip.mp4", "out", "--start", "5"},
       "clip.mp4: --start 5.000 s is past the end of the video (1.000 s)"},
      {{"film", "folder", "out"}, "folder: no pictures in the folder"},
      {{"png", "empty.asc", "out"}, "empty.asc: no frames (empty file)"},
      {{"png", "still.asc", "out", "--frame", "1"}, "still.asc: no frame 1 (frames 0 to 0)"},
      {{"info", "missing.asc"}, "missing.asc: cannot read: No such file or directory"},
      {{"convert", "good.png", "nowhere/out"}, "nowhere/out: cannot write: No such file or directory"},
      {{"film", "good.png", "good.png", "nowhere/out"},
       "nowhere/out: cannot write: No such file or directory"},
      {{"gif", "still.asc", "folder"}, "folder: cannot write: Is a directory"},
      {{"html", "empty.asc", "out"}, "empty.asc: no frames (empty file)"},
      {{"html", "still.asc", "out", "--frame", "1"}, "still.asc: no frame 1 (frames 0 to 0)"},
      {{"html", "missing.asc", "out"}, "missing.asc: cannot read: No such file or directory"},
      {{"html", "still.asc", "folder"}, "folder: cannot write: Is a directory"},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> earlier{'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    // Written afresh for each case, so that harm done by one cannot show up as the failure of
    // another.
    WriteBytes("out", earlier);
    const ToolRun run = RunAsctool(c.args);
    EXPECT_EQ(run.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(run.err, "asctool: " + c.message + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFileBytes("out"), earlier) << testing::PrintToString(c.args);
    // A failed write to a path that is a directory must leave the directory in place.
    EXPECT_TRUE(fs::is_directory("folder"));
    // No hidden file may be left in the directory after a failure, whichever step the run stopped
    // at.
    EXPECT_EQ(HiddenFiles("."), std::vector<std::string>{}) << testing::PrintToString(c.args);
  }
}

TEST_F(Asctool, WrongUsageIsStatusTwoWithOneLine) {
  const std::vector<std::vector<std::string>> cases{
      {},
      {"convert", "a.png"},
      {"convert", "a.png", "b.asc", "--fit", "--fill"},
      {"png", "a.asc", "b.png", "--scale", "0"},
      {"html", "a.asc", "b.html", "--scale", "17"},
      {"ansi", "a.asc", "--frame", "x"},
      {"ansi", "a.asc", "--size", "0x5"},
      {"ansi", "a.asc", "--size", "80"},
      {"ansi", "a.asc", "--size", "80x1001"},
      {"ansi", "a.asc", "--colors", "88"},
      {"film", "a.mp4", "b.asc", "--start", "-1"},
      {"film", "a.png", "b.png", "c.asc", "--start", "1"},
      {"frobnicate"},
  };
  // None of the files named in these cases exists. Status 2 instead of 1 therefore also shows that
  // the arguments are judged before any file is opened. The values lie just outside what is taken,
  // such as a scale of 0 or 17, or fit only another kind of input, such as a start time for a list
  // of pictures.
  for (const auto& args : cases) {
    const ToolRun run = RunAsctool(args);
    EXPECT_EQ(run.status, 2) << testing::PrintToString(args);
    EXPECT_TRUE(run.err.starts_with("asctool: ")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

TEST_F(Asctool, HelpAndVersion) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"},
                                                                {"convert", "--help"},
                                                                {"film", "--help"},
                                                                {"png", "--help"},
                                                                {"gif", "--help"},
                                                                {"html", "--help"},
                                                                {"ansi", "--help"},
                                                                {"info", "--help"}}) {
    const ToolRun run = RunAsctool(args);
    EXPECT_EQ(run.status, 0) << testing::PrintToString(args);
    // Help that was asked for is a success and goes to standard output, unlike the usage errors
    // above, which go to standard error with status 2.
    EXPECT_NE(run.out.find("Usage: asctool"), std::string::npos) << run.out;
  }
  const ToolRun version = RunAsctool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("asctool ")) << version.out;
}

}  // namespace
