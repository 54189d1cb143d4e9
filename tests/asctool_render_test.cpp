// SPDX-License-Identifier: GPL-2.0-or-later
// Showing frame files: `asctool png`, `gif`, `ansi` and `info`, run as the
// real program on files the tests write, their output read back.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <memory>

#include "asctool_support.h"
#include "font8x8.h"
#include "palette.h"
#include "pty_screen.h"
#include "virtual_host.h"

namespace {

struct RgbPicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb At(int x, int y) const {
    const std::size_t i =
        3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x));
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

RgbPicture ReadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  RgbPicture out;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  image.format = PNG_FORMAT_RGB;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return {};
  return out;
}

// The colour the PC shows at screen pixel (x, y) of a frame, from the font and palette directly.
Rgb ScreenPixel(const ScreenFrame& frame, int x, int y) {
  const ScreenCell cell = CellAt(frame, y / 8, x / 8);
  const bool lit =
      (RomFont8x8[8 * std::size_t{cell.character} + static_cast<std::size_t>(y % 8)] >> (7 - x % 8)) & 1;
  return VgaPalette[static_cast<std::size_t>(lit ? ForegroundIndex(cell.attribute)
                                                 : BackgroundIndex(cell.attribute))];
}

// Where a picture differs from the frame drawn at `scale`; empty when nowhere.
std::string PictureDifference(const RgbPicture& picture, const ScreenFrame& frame, int scale) {
  if (picture.width != 640 * scale || picture.height != 400 * scale)
    return "size " + std::to_string(picture.width) + "x" + std::to_string(picture.height);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      if (!(picture.At(x, y) == ScreenPixel(frame, x / scale, y / scale)))
        return "pixel " + std::to_string(x) + "," + std::to_string(y);
  return {};
}

class AsctoolRender : public testing::Test {
 protected:
  ScopedTempDir dir_;
  const ScreenFrame a_ = PatternFrame(0);
  const ScreenFrame b_ = PatternFrame(1);
};

TEST_F(AsctoolRender, PngDrawsEachCellWithTheFontInItsColours) {
  WriteBytes("film.asc", FilmBytes({a_, b_}));
  struct Case {
    std::vector<std::string> extra;
    const ScreenFrame* frame;
    int scale;
  };
  for (const Case& c : {Case{{}, &a_, 1}, Case{{"--frame", "1"}, &b_, 1}, Case{{"--scale", "2"}, &a_, 2}}) {
    std::vector<std::string> args{"png", "film.asc", "out.png"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ToolRun run = RunAsctool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(PictureDifference(ReadPng("out.png"), *c.frame, c.scale), "")
        << testing::PrintToString(c.extra);
  }
}

TEST_F(AsctoolRender, PngOfAPartialFrameShowsItOverTheFrameBefore) {
  // 12000 bytes: frame 1 is b's first 2000 cells (rows 0-24) over a's rows 25-49.
  std::vector<std::uint8_t> bytes = FilmBytes({a_});
  bytes.insert(bytes.end(), b_.begin(), b_.begin() + 4000);
  WriteBytes("partial.asc", bytes);
  ScreenFrame shown = a_;
  std::copy_n(b_.begin(), 4000, shown.begin());
  ASSERT_EQ(RunAsctool({"png", "partial.asc", "out.png", "--frame", "1"}).status, 0);
  EXPECT_EQ(PictureDifference(ReadPng("out.png"), shown, 1), "");
}

struct DecodedGif {
  int frames = 0;
  std::vector<int> delays;
  bool loops = false;
  std::vector<RgbPicture> composed;  // each frame as it looks once drawn
};

DecodedGif ReadGif(const std::string& path) {
  DecodedGif out;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr || DGifSlurp(gif) != GIF_OK) return out;
  out.frames = gif->ImageCount;
  const int firstExtensions = gif->ImageCount > 0 ? gif->SavedImages[0].ExtensionBlockCount : 0;
  for (int e = 0; e < firstExtensions; ++e) {
    const ExtensionBlock& block = gif->SavedImages[0].ExtensionBlocks[e];
    if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
        std::string(reinterpret_cast<const char*>(block.Bytes), 11) == "NETSCAPE2.0")
      out.loops = true;
  }
  RgbPicture canvas;
  canvas.width = gif->SWidth;
  canvas.height = gif->SHeight;
  canvas.rgb.assign(static_cast<std::size_t>(canvas.width * canvas.height * 3), 0);
  for (int i = 0; i < gif->ImageCount; ++i) {
    GraphicsControlBlock control{};
    out.delays.push_back(DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK ? control.DelayTime : -1);
    const SavedImage& image = gif->SavedImages[i];
    const ColorMapObject* map =
        image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
    for (int y = 0; y < image.ImageDesc.Height; ++y)
      for (int x = 0; x < image.ImageDesc.Width; ++x) {
        const GifColorType c = map->Colors[image.RasterBits[y * image.ImageDesc.Width + x]];
        const std::size_t at =
            3 * static_cast<std::size_t>((image.ImageDesc.Top + y) * canvas.width + image.ImageDesc.Left + x);
        canvas.rgb[at] = c.Red;
        canvas.rgb[at + 1] = c.Green;
        canvas.rgb[at + 2] = c.Blue;
      }
    out.composed.push_back(canvas);
  }
  DGifCloseFile(gif, &error);
  return out;
}

TEST_F(AsctoolRender, GifHasEveryFrameAtTheTickRateAndLoops) {
  // Frames 2 and 3 the same, so that a frame with nothing new is kept too.
  const std::vector<ScreenFrame> film{a_, b_, b_, PatternFrame(2), FilledFrame('x', 0x1F)};
  WriteBytes("film.asc", FilmBytes(film));
  const ToolRun run = RunAsctool({"gif", "film.asc", "out.gif"});
  ASSERT_EQ(run.status, 0) << run.err;
  const DecodedGif gif = ReadGif("out.gif");
  ASSERT_EQ(gif.frames, 5);
  EXPECT_EQ(gif.delays, (std::vector<int>{5, 6, 5, 6, 5}));
  EXPECT_TRUE(gif.loops);
  for (std::size_t k = 0; k < film.size(); ++k)
    EXPECT_EQ(PictureDifference(gif.composed[k], film[k], 1), "") << "frame " << k;
}

TEST_F(AsctoolRender, GifOfAStillIsOneFrame) {
  WriteBytes("still.asc", FilmBytes({a_}));
  ASSERT_EQ(RunAsctool({"gif", "still.asc", "out.gif", "--scale", "2"}).status, 0);
  const DecodedGif gif = ReadGif("out.gif");
  ASSERT_EQ(gif.frames, 1);
  EXPECT_FALSE(gif.loops);
  EXPECT_EQ(PictureDifference(gif.composed[0], a_, 2), "");
}

TEST_F(AsctoolRender, AnsiTextShowsTheFrameInATerminal) {
  WriteBytes("film.asc", FilmBytes({a_, b_}));
  struct Case {
    std::vector<std::string> args;
    const ScreenFrame* frame;
  };
  for (const Case& c :
       {Case{{"ansi", "--text", "film.asc"}, &a_}, Case{{"ansi", "--text", "film.asc", "--truecolor"}, &a_},
        Case{{"ansi", "--text", "film.asc", "-c", "full"}, &a_},
        Case{{"ansi", "--text", "film.asc", "--frame", "1"}, &b_}}) {
    // Printed straight to a terminal, as `cat` of a saved copy would be;
    // one row more than the picture, so the last line's end does not scroll it.
    PtyScreen::Options options;
    options.program = AsctoolBinary;
    options.args = c.args;
    options.workingDirectory = dir_.path();
    options.rows = ScreenRows + 1;
    options.columns = ScreenColumns;
    PtyScreen terminal(options);
    const auto status = terminal.WaitForExit();
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(status->code, 0);
    EXPECT_EQ(FirstDifference(terminal.Screen(), *c.frame), "") << testing::PrintToString(c.args);
  }
}

// The lines of terminal text, each as the number of cells it fills; empty
// when a line lacks its closing SGR 0 or positions the cursor.
std::vector<int> TextLineWidths(const std::string& text) {
  std::vector<int> widths;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string::npos) return {};
    const std::string line = text.substr(from, end - from);
    if (!line.ends_with("\x1b[0m")) return {};
    int cells = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\x1b') {
        while (i < line.size() && line[i] != 'm') {
          if (line[i] == 'H' || line[i] == 'C' || line[i] == 'G') return {};
          ++i;
        }
        continue;
      }
      if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++cells;
    }
    widths.push_back(cells);
    from = end + 1;
  }
  return widths;
}

TEST_F(AsctoolRender, AnsiWritesTheWholeScreenAsABlockPictureFittedToTheSize) {
  ScreenFrame frame{};
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c)
      PutCell(frame, r, c, {' ', r < 25 ? std::uint8_t{0x10} : std::uint8_t{0x40}});
  WriteBytes("flat.asc", FilmBytes({frame}));
  const struct {
    std::vector<std::string> args;
    int lines, width;
    const char* blue;  // how the top's blue is told
  } cases[] = {
      {{"--size", "80x24", "-c", "full"}, 24, 77, "48;2;0;0;170m"},
      {{"--size", "80x24", "--truecolor"}, 24, 77, "48;2;0;0;170m"},
      {{"-s", "200x60", "--colors", "256"}, 60, 192, "48;5;19m"},
      {{"--size", "40x12", "-c", "16"}, 12, 38, "\x1b[44m"},
      {{"-c", "full"}, 25, 80, "48;2;0;0;170m"},  // not a terminal: 80x25
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args{"ansi", "flat.asc"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunAsctool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(TextLineWidths(run.out), std::vector<int>(static_cast<std::size_t>(c.lines), c.width));
    EXPECT_NE(run.out.find(c.blue), std::string::npos);
  }

  // Printed to a terminal: fitted to it above the prompt's line, in the screen's colours.
  PtyScreen::Options options;
  options.program = AsctoolBinary;
  options.args = {"ansi", "flat.asc"};
  options.workingDirectory = dir_.path();
  options.rows = 12;
  options.columns = 40;
  options.env = {{"COLORTERM", "truecolor"}};
  PtyScreen terminal(options);
  const auto status = terminal.WaitForExit();
  ASSERT_TRUE(status.has_value());
  ASSERT_EQ(status->code, 0);
  // 35 columns by 11 rows.
  std::string written = terminal.Output();
  std::erase(written, '\r');  // the terminal's own line ends
  EXPECT_EQ(TextLineWidths(written), std::vector<int>(11, 35)) << terminal.Screen().ScreenText();
  EXPECT_EQ(terminal.CellAt(0, 0).background, VgaPalette[1]);
  EXPECT_EQ(terminal.CellAt(10, 34).background, VgaPalette[4]);
  EXPECT_EQ(terminal.CellAt(0, 35).background, EmulatedTerminal::DefaultBackground);
  EXPECT_EQ(terminal.Screen().Cursor(), std::make_pair(11, 0));

  // Without 24-bit colour, the 256-colour cube that TERM promises: its colours
  // are the same everywhere, unlike the first 16's.
  options.env = {{"TERM", "xterm-256color"}};
  PtyScreen cube(options);
  ASSERT_TRUE(cube.WaitForExit().has_value());
  EXPECT_NE(cube.Output().find("48;5;19m"), std::string::npos) << cube.Output();
  EXPECT_NE(cube.Output().find("48;5;124m"), std::string::npos);
}

TEST_F(AsctoolRender, InfoTellsFramesTimeCharactersAndColours) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> lines;
  };
  const ScreenFrame yellowOnBlue = FilledFrame('A', 0x1E);
  const ScreenFrame whiteOnRed = FilledFrame('B', 0x4F);
  std::vector<std::uint8_t> withPartial = FilmBytes({yellowOnBlue});
  withPartial.insert(withPartial.end(), whiteOnRed.begin(), whiteOnRed.begin() + 4000);
  const std::vector<Case> cases{
      {FilmBytes({yellowOnBlue}),
       {"f.asc: still, 1 frame (8000 bytes), shown until a key", "characters: 1 of 256: 41",
        "foreground colours: 1 of 16: 14 yellow", "background colours: 1 of 16: 1 blue"}},
      {{},
       {"f.asc: film, 0 whole frames (0 bytes)", "partial last frame: none",
        "playing time: 0 ticks, 0.000 s"}},
      {FilmBytes({yellowOnBlue, whiteOnRed}),
       {"f.asc: film, 2 whole frames (16000 bytes)", "partial last frame: none",
        "playing time: 2 ticks, 0.110 s at 18.2065 frames/s", "characters: 2 of 256: 41-42",
        "attributes: 2 of 256", "foreground colours: 2 of 16: 14 yellow, 15 white",
        "background colours: 2 of 16: 1 blue, 4 red"}},
      {withPartial,
       {"f.asc: film, 1 whole frame (12000 bytes)",
        "partial last frame: 4000 bytes (2000 cells), shown over the frame before it",
        "playing time: 2 ticks"}},
      // 73536 bytes is no still: 9 frames and 1536 bytes of a tenth
      {std::vector<std::uint8_t>(73536, 0x20),
       {"f.asc: film, 9 whole frames (73536 bytes)", "partial last frame: 1536 bytes (768 cells)",
        "playing time: 10 ticks"}},
  };
  for (const Case& c : cases) {
    WriteBytes("f.asc", c.bytes);
    const ToolRun run = RunAsctool({"info", "f.asc"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& line : c.lines)
      EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
  }
}

// At the monitor's 4:3 each scale step draws 640x480: line y of a picture
// H lines high shows screen line 400y/H, the rest as at square pixels. The
// shape comes from --shape or TEXTPIC_SHAPE, the option first.
std::string TallDifference(const RgbPicture& picture, const ScreenFrame& frame, int scale) {
  if (picture.width != 640 * scale || picture.height != 480 * scale)
    return "size " + std::to_string(picture.width) + "x" + std::to_string(picture.height);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      if (!(picture.At(x, y) == ScreenPixel(frame, x / scale, 400 * y / picture.height)))
        return "pixel " + std::to_string(x) + "," + std::to_string(y);
  return {};
}

ToolRun RunAsctoolWith(const std::string& shape, std::vector<std::string> args) {
  args.insert(args.begin(), {"TEXTPIC_SHAPE=" + shape, AsctoolBinary});
  return RunProgram("/usr/bin/env", args);
}

TEST_F(AsctoolRender, PngAndGifInTheMonitorsShape) {
  ScreenFrame changed = b_;
  for (int column = 10; column < 20; ++column) PutCell(changed, 33, column, {'#', 0x4E});
  WriteBytes("film.asc", FilmBytes({a_, b_, changed}));
  struct Case {
    std::string variable;
    std::vector<std::string> options;
    int scale;
    bool tall;
  };
  const Case cases[] = {
      {"", {"--shape", "4:3"}, 1, true},
      {"4:3", {}, 2, true},
      {"16:10", {"--shape", "4:3"}, 1, true},
      {"4:3", {"--shape", "16:10"}, 1, false},
      {"square", {}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("TEXTPIC_SHAPE=" + c.variable + " " + testing::PrintToString(c.options));
    std::vector<std::string> png{
        "png", "film.asc", "out.png", "--frame", "1", "--scale", std::to_string(c.scale)};
    png.insert(png.end(), c.options.begin(), c.options.end());
    ToolRun run = RunAsctoolWith(c.variable, png);
    ASSERT_EQ(run.status, 0) << run.err;
    const RgbPicture picture = ReadPng("out.png");
    EXPECT_EQ(c.tall ? TallDifference(picture, b_, c.scale) : PictureDifference(picture, b_, c.scale), "");

    std::vector<std::string> gif{"gif", "film.asc", "out.gif", "--scale", std::to_string(c.scale)};
    gif.insert(gif.end(), c.options.begin(), c.options.end());
    run = RunAsctoolWith(c.variable, gif);
    ASSERT_EQ(run.status, 0) << run.err;
    const DecodedGif decoded = ReadGif("out.gif");
    ASSERT_EQ(decoded.frames, 3);
    // The last frame sends only the lines of its changed cells.
    const ScreenFrame* frames[] = {&a_, &b_, &changed};
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_EQ(c.tall ? TallDifference(decoded.composed[k], *frames[k], c.scale)
                       : PictureDifference(decoded.composed[k], *frames[k], c.scale),
                "")
          << "frame " << k;
  }
}

TEST_F(AsctoolRender, AShapeThatNamesNoneIsWrongUsage) {
  WriteBytes("still.asc", FilmBytes({a_}));
  struct Case {
    std::string variable;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"wide", {"png", "still.asc", "out.png"}, 2, "asctool: TEXTPIC_SHAPE=wide is none of 16:10, 4:3"},
      {"4:4", {"convert", "still.asc", "out.asc"}, 2, "asctool: TEXTPIC_SHAPE=4:4 is none of 16:10, 4:3"},
      {"", {"gif", "still.asc", "out.gif", "--shape", "5:4"}, 2, "asctool: --shape: 16:10 or 4:3, not '5:4'"},
      {"wide", {"png", "still.asc", "out.png", "--shape", "4:3"}, 0, ""},  // the option decides
      {"wide", {"info", "still.asc"}, 0, ""},                              // no shape to it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("TEXTPIC_SHAPE=" + c.variable + " " + testing::PrintToString(c.args));
    const ToolRun run = RunAsctoolWith(c.variable, c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
    if (c.status != 0) {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    }
  }
}

}  // namespace
