// SPDX-License-Identifier: GPL-2.0-or-later
// `asctool html`: the page it writes, opened in headless Chromium and looked
// at from outside (tests/chromium_page.py): what the canvas holds, which
// frame shows when, the controls, the download and the requests made.
#include <algorithm>
#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "asctool_support.h"
#include "atomic_file.h"
#include "frame_file.h"
#include "render_html.h"
#include "tool_error.h"
#include "virtual_host.h"

namespace {

namespace fs = std::filesystem;

// The tests write small films, have asctool turn them into pages and drive those pages with text
// steps. MakePage runs the tool, OpenPage passes the page to the browser script and collects what
// the eval steps gave, and DifferenceFromPng compares a canvas read that way with what `asctool
// png` draws for the same frame. Timing is checked with a clock set in the URL fragment or by
// letting the real one run. Files such as steps.txt, page.html and expected.png have fixed
// relative names and are overwritten, so calls sharing a directory must not overlap.
const std::string Chromium = "/usr/lib/chromium/chromium";

// When ok is false, error holds the reason and the values may be incomplete, so tests assert ok
// before they index values.
struct Page {
  bool ok = false;
  std::string error;
  std::vector<std::string> values;    // one per "eval" step
  std::vector<std::string> requests;  // every URL the page asked for
};

// Opens `html` (with `fragment`) and runs the steps of chromium_page.py on it.
Page OpenPage(const std::string& html, const std::string& fragment, const std::vector<std::string>& steps) {
  {
    // The inner block closes the stream, which flushes the steps to disk before the browser script
    // is started to read them.
    std::ofstream script("steps.txt");
    // Waiting for player.ready first keeps the caller's steps from looking at a page that is still
    // loading; the answer also proves that the player exists.
    script << "eval player.ready.then(() => 'ready')\n";
    for (const std::string& step : steps) script << step << '\n';
  }
  const ToolRun run = RunProgram(
      PYTHON3_BINARY,
      {CHROMIUM_PAGE_SCRIPT, Chromium, "file://" + fs::absolute(html).string() + fragment, "steps.txt"});
  Page page;
  page.ok = run.status == 0;
  page.error = run.err;
  std::istringstream lines(run.out);
  // Output lines are told apart by their prefix, 6 characters for "value " and 8 for "request ";
  // lines with neither are dropped here but still appear in the not-ready error.
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("value ")) page.values.push_back(line.substr(6));
    if (line.starts_with("request ")) page.requests.push_back(line.substr(8));
  }
  if (page.ok && (page.values.empty() || page.values.front() != "ready")) {
    page.ok = false;
    page.error = "the page did not get ready: " + run.out;
  }
  // With the answer of the added ready step gone, values[0] belongs to the caller's first eval
  // step.
  if (page.ok) page.values.erase(page.values.begin());
  return page;
}

// The canvas as "WIDTH HEIGHT BASE64-RGBA".
const std::string ReadCanvas =
    "eval (() => { const c = document.getElementById('screen');"
    " const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data; let s = '';"
    " for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode.apply(null, d.subarray(i, i + "
    "0x8000));"
    " return c.width + ' ' + c.height + ' ' + btoa(s); })()";
const std::string ReadFrame = "eval player.frame";

// Each character adds 6 bits, and a byte is taken off as soon as 8 are waiting. "TWE=" gives 0x4D
// after the W with 4 bits left, then 0x61 after the E with 2 left; those last bits are padding and
// are dropped. Characters outside the alphabet, '=' among them, are skipped rather than reported.
std::vector<std::uint8_t> FromBase64(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    if (c >= '0' && c <= '9') v = c - '0' + 52;
    if (c == '+') v = 62;
    if (c == '/') v = 63;
    if (v < 0) continue;
    // Old bits fall off the top of the unsigned word, which is harmless because fewer than 8 are
    // still waiting at this point.
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

struct Rgba {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bytes;
};

// Uses libpng's simplified reading, which converts whatever the PNG stores to 8-bit RGBA, the
// layout getImageData returns. A file that cannot be read gives a 0x0 picture with no bytes.
Rgba ReadPngRgba(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Rgba out;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  // The format has to be set between the two libpng calls: the first fills in the file's own
  // format, and both PNG_IMAGE_SIZE and the final read go by this field.
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.bytes.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without gaps, as they are in the canvas data.
  if (!png_image_finish_read(&image, nullptr, out.bytes.data(), 0, nullptr)) return {};
  return out;
}

// Where the canvas differs from `asctool png FILE` with `args`; empty when nowhere.
std::string DifferenceFromPng(const std::string& canvas, const std::string& file,
                              std::vector<std::string> args) {
  args.insert(args.begin(), {"png", file, "expected.png"});
  const ToolRun run = RunAsctool(args);
  if (run.status != 0) return "asctool png: " + run.err;
  const Rgba expected = ReadPngRgba("expected.png");
  std::istringstream fields(canvas);
  Rgba shown;
  std::string data;
  // Base64 has no spaces, so the third field takes all the pixel data. If the text is not of this
  // form the fields stay zero or empty, and the size check below reports it.
  fields >> shown.width >> shown.height >> data;
  shown.bytes = FromBase64(data);
  // Sizes are compared first so that the loop can index both byte vectors with one counter.
  if (shown.width != expected.width || shown.height != expected.height ||
      shown.bytes.size() != expected.bytes.size())
    return "canvas " + std::to_string(shown.width) + "x" + std::to_string(shown.height) + ", expected " +
           std::to_string(expected.width) + "x" + std::to_string(expected.height);
  for (std::size_t i = 0; i < shown.bytes.size(); ++i)
    if (shown.bytes[i] != expected.bytes[i]) {
      // Four bytes make a pixel: in a canvas 640 wide, byte 2570 is in pixel 642, reported as
      // "2,1".
      const std::size_t pixel = i / 4;
      return "pixel " + std::to_string(pixel % static_cast<std::size_t>(shown.width)) + "," +
             std::to_string(pixel / static_cast<std::size_t>(shown.width));
    }
  return {};
}

// The frame the tick rate gives `ms` milliseconds in, from `first`.
std::uint64_t FrameAt(double ms, std::uint64_t first, std::uint64_t frames) {
  // A frame lasts 65536 / 1193182 s, about 54.925 ms. From frame 5 of 40, just over 30 ticks gives
  // 35; from frame 0, just over 40 ticks wraps to 0. The time must not be negative and the film
  // must not be empty.
  return (first + static_cast<std::uint64_t>(std::floor(ms * 1193182.0 / 65536000.0))) % frames;
}

// Fixed notation keeps exponents out of the URL, and 17 decimals keep times a thousandth of a
// millisecond either side of a tick apart.
std::string Fragment(double ms) {
  std::ostringstream text;
  text.precision(17);
  text << "#clock=" << std::fixed << ms;
  return text.str();
}

ToolRun MakePage(const std::string& in, const std::string& out, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{"html", in, out};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunAsctool(args);
}

class AsctoolHtml : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves SetUp before any film is written and keeps the test body from running.
    if (access(Chromium.c_str(), X_OK) != 0)
      GTEST_SKIP() << Chromium << " is not installed (Debian's chromium, scripts/setup.sh): page not tested";
    // Three frames, the last partial with an odd count: 2500 whole cells and
    // the character byte of one more over the frame before.
    WriteBytes("film.asc", FilmBytes({PatternFrame(0), PatternFrame(1)}, &partial_, 5001));
    WriteBytes("still.asc", FilmBytes({PatternFrame(3)}));
    WriteBytes("part.asc", FilmBytes({}, &partial_, 5000));  // over the blank screen
  }
  const ScreenFrame partial_ = PatternFrame(2);
  ScopedTempDir dir_;
};

TEST_F(AsctoolHtml, CanvasIsWhatPngDraws) {
  const double tick = 65536000.0 / 1193182.0;  // ms
  struct Case {
    std::string file;
    std::vector<std::string> options;
    int scale;
    double clock;         // ms into playing
    std::uint64_t frame;  // shown then
  };
  const std::vector<Case> cases{
      {"still.asc", {}, 1, 5000, 0},
      {"film.asc", {}, 1, 0, 0},
      {"film.asc", {"--scale", "2"}, 2, 0.5 * tick, 0},
      {"film.asc", {"--frame", "1", "--scale", "3"}, 3, 0, 1},
      {"film.asc", {}, 1, 2.5 * tick, 2},                // the partial frame over frame 1
      {"film.asc", {"--frame", "2"}, 1, 1.5 * tick, 0},  // played on past the end: the start again
      {"part.asc", {}, 1, 3.5 * tick, 0},
      // The monitor's 4:3: 480 lines for each scale step, as png draws them.
      {"still.asc", {"--shape", "4:3"}, 1, 0, 0},
      {"film.asc", {"--shape", "4:3", "--scale", "2"}, 2, 2.5 * tick, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + testing::PrintToString(c.options) + " at " + std::to_string(c.clock));
    const ToolRun run = MakePage(c.file, "page.html", c.options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    const Page page = OpenPage("page.html", Fragment(c.clock), {ReadFrame, ReadCanvas});
    ASSERT_TRUE(page.ok) << page.error;
    ASSERT_EQ(page.values.size(), 2u);
    EXPECT_EQ(page.values[0], std::to_string(c.frame));
    std::vector<std::string> png{"--frame", std::to_string(c.frame), "--scale", std::to_string(c.scale)};
    if (std::find(c.options.begin(), c.options.end(), "--shape") != c.options.end())
      png.push_back("--shape=4:3");
    EXPECT_EQ(DifferenceFromPng(page.values[1], c.file, png), "");
  }
}

TEST_F(AsctoolHtml, FramesFollowTheTickRate) {
  // A long film where each frame changes a few cells of the one before.
  std::vector<ScreenFrame> frames{PatternFrame(0)};
  // Frame k starts as a copy of frame k - 1 and gets three cells with character k, which no
  // earlier step wrote, so showing a neighbouring frame changes the pixels.
  for (int k = 1; k < 40; ++k) {
    ScreenFrame next = frames.back();
    for (int i = 0; i < 3; ++i)
      PutCell(next, (k * 7 + i) % ScreenRows, (k * 13 + 5 * i) % ScreenColumns,
              {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k * 17)});
    frames.push_back(next);
  }
  WriteBytes("long.asc", FilmBytes(frames));
  const double tick = 65536000.0 / 1193182.0;
  struct Case {
    std::uint64_t first;
    double clock;
  };
  // Either side of where frame 20 begins, the last frame and the start again.
  for (const Case& c : {Case{0, 20 * tick - 0.001}, Case{0, 20 * tick + 0.001}, Case{0, 40 * tick - 0.001},
                        Case{0, 40 * tick + 0.001}, Case{5, 30 * tick + 0.001}}) {
    SCOPED_TRACE("from " + std::to_string(c.first) + " at " + std::to_string(c.clock) + " ms");
    ASSERT_EQ(MakePage("long.asc", "long.html", {"--frame", std::to_string(c.first)}).status, 0);
    const Page page = OpenPage("long.html", Fragment(c.clock), {ReadFrame, ReadCanvas});
    ASSERT_TRUE(page.ok) << page.error;
    ASSERT_EQ(page.values.size(), 2u);
    // The cases come to frames 19, 20, 39, 0 and 35.
    const std::uint64_t expected = FrameAt(c.clock, c.first, 40);
    EXPECT_EQ(page.values[0], std::to_string(expected));
    EXPECT_EQ(DifferenceFromPng(page.values[1], "long.asc", {"--frame", std::to_string(expected)}), "");
  }

  // On the real clock: the frame of the time gone by, held while paused.
  ASSERT_EQ(MakePage("long.asc", "long.html").status, 0);
  // Frame and time are read in one expression, so no animation frame can come between them.
  const std::string clock = "eval [player.frame, performance.now() - player.origin].join(' ')";
  const Page page =
      OpenPage("long.html", "", {"sleep 1000", clock, "key Space", ReadFrame, "sleep 500", ReadFrame});
  ASSERT_TRUE(page.ok) << page.error;
  ASSERT_EQ(page.values.size(), 3u);
  std::istringstream fields(page.values[0]);
  std::uint64_t frame = 0;
  double elapsed = 0;
  fields >> frame >> elapsed;
  EXPECT_GE(elapsed, 1000);
  // Drawn at the last animation frame before the look: a little earlier.
  EXPECT_LE(frame, FrameAt(elapsed, 0, 40));
  // The 250 ms allowance is about 4.5 ticks: at 1000 ms, frames 13 to 18 pass. Both bounds hold
  // only within the first round of the film, 40 ticks or about 2197 ms.
  EXPECT_GE(frame, FrameAt(elapsed - 250, 0, 40));
  // The 500 ms between these two looks is about 9 ticks, so a player that had not paused would
  // show another frame.
  EXPECT_EQ(page.values[2], page.values[1]);
}

// At the monitor's 4:3 a frame that changes a few cells is drawn over the
// canvas lines that show them: stepped to, the canvas is what png draws.
TEST_F(AsctoolHtml, AtFourThirdsAChangeIsDrawnOverTheLinesThatShowIt) {
  std::vector<ScreenFrame> frames{PatternFrame(0)};
  for (int k = 1; k < 4; ++k) {
    ScreenFrame next = frames.back();
    for (int row : {0, 17, 49}) PutCell(next, row, 10 * k, {static_cast<std::uint8_t>(k), 0x4E});
    frames.push_back(next);
  }
  WriteBytes("few.asc", FilmBytes(frames));
  ASSERT_EQ(MakePage("few.asc", "few.html", {"--shape", "4:3", "--scale", "2"}).status, 0);
  const Page page =
      OpenPage("few.html", "#clock=0",
               {"key Space", "key ArrowRight", "key ArrowRight", "key ArrowRight", ReadFrame, ReadCanvas});
  ASSERT_TRUE(page.ok) << page.error;
  ASSERT_EQ(page.values.size(), 2u);
  EXPECT_EQ(page.values[0], "3");
  EXPECT_EQ(DifferenceFromPng(page.values[1], "few.asc", {"--frame", "3", "--scale", "2", "--shape", "4:3"}),
            "");
}

TEST_F(AsctoolHtml, SpaceAndClickPauseAndPlayArrowsStepWhilePaused) {
  ASSERT_EQ(MakePage("film.asc", "page.html").status, 0);
  const std::string state =
      "eval player.frame + ' ' + player.paused + ' ' + document.getElementById('counter').textContent";
  // The clock fixed at 0 keeps playback from moving the frame by itself, so changes come from the
  // keys alone. Paused, the arrows go 0, 1, 2, round to 0, back to 2, then 1; the click plays on
  // from 1, where the arrow again does nothing, and the last click pauses there.
  const Page page = OpenPage(
      "page.html", "#clock=0",
      {"key ArrowRight", state,  // playing: no step
       "key Space", "key ArrowRight", "key ArrowRight", state, ReadCanvas, "key ArrowRight", ReadFrame,
       "key ArrowLeft", ReadFrame,  // round the ends
       "key ArrowLeft", "click 100 100", state, "key ArrowRight", ReadFrame, "click 100 100", state});
  ASSERT_TRUE(page.ok) << page.error;
  ASSERT_EQ(page.values.size(), 8u);
  EXPECT_EQ(page.values[0], "0 false Frame 0 (0 to 2) · playing");
  EXPECT_EQ(page.values[1], "2 true Frame 2 (0 to 2) · paused");
  EXPECT_EQ(DifferenceFromPng(page.values[2], "film.asc", {"--frame", "2"}), "");
  EXPECT_EQ(page.values[3], "0");
  EXPECT_EQ(page.values[4], "2");
  EXPECT_EQ(page.values[5], "1 false Frame 1 (0 to 2) · playing");
  EXPECT_EQ(page.values[6], "1");
  EXPECT_EQ(page.values[7], "1 true Frame 1 (0 to 2) · paused");
}

TEST_F(AsctoolHtml, SelfContainedWithTheFileToDownload) {
  fs::create_directory("in");
  // The space and angle brackets would break the title or the download name if they were put into
  // the HTML unescaped.
  fs::copy_file("film.asc", "in/my film <1>.asc");
  ASSERT_EQ(MakePage("in/my film <1>.asc", "page.html").status, 0);
  // Lists src and href values that are neither data: nor blob: URLs; an empty answer means the
  // markup points at nothing outside the page.
  const std::string outside =
      "eval [...document.querySelectorAll('[src], [href]')].map(e => e.getAttribute('src') ?? "
      "e.getAttribute('href'))"
      ".filter(u => !/^(data|blob):/.test(u)).join(' ')";
  const std::string download =
      "eval (async () => { const a = document.getElementById('download');"
      " const b = new Uint8Array(await (await fetch(a.href)).arrayBuffer()); let s = '';"
      " for (let i = 0; i < b.length; ++i) s += String.fromCharCode(b[i]);"
      " return a.href.split(':')[0] + ' ' + btoa(s) + ' ' + a.download; })()";
  const Page page = OpenPage("page.html", "", {outside, download, "eval document.title"});
  ASSERT_TRUE(page.ok) << page.error;
  ASSERT_EQ(page.values.size(), 3u);
  EXPECT_EQ(page.values[0], "");
  // The search starts past "blob ", so it finds the space that ends the base64; the file name
  // after it has a space of its own.
  const std::size_t space = page.values[1].find(' ', 5);
  ASSERT_NE(space, std::string::npos);
  EXPECT_EQ(page.values[1].substr(0, 5), "blob ");
  EXPECT_EQ(FromBase64(page.values[1].substr(5, space - 5)), ReadFileBytes("film.asc"));
  EXPECT_EQ(page.values[1].substr(space + 1), "my film <1>.asc");
  EXPECT_EQ(page.values[2], "my film <1>.asc");
  // The page itself, and the download the test fetched.
  for (const std::string& url : page.requests)
    EXPECT_TRUE(url == "file://" + fs::absolute("page.html").string() || url.starts_with("blob:")) << url;
}

// Needs no browser and so stays out of the fixture, which lets it run where Chromium is missing.
TEST(AsctoolHtmlSize, AFilmIsStoredByItsChanges) {
  ScopedTempDir dir;
  // 200 frames of 8000 bytes, one cell changing a frame.
  std::vector<ScreenFrame> frames{PatternFrame(0)};
  for (int k = 1; k < 200; ++k) {
    // Appending a vector's own last element is allowed even when the vector has to grow; the copy
    // is then changed in place.
    frames.push_back(frames.back());
    PutCell(frames.back(), k % ScreenRows, k % ScreenColumns, {static_cast<std::uint8_t>(k), 0x1F});
  }
  WriteBytes("film.asc", FilmBytes(frames));
  const ToolRun run = MakePage("film.asc", "page.html");
  ASSERT_EQ(run.status, 0) << run.err;
  // The raw film is 1,600,000 bytes, so the whole page, player included, must fit in a fortieth of
  // that.
  EXPECT_LT(fs::file_size("page.html"), 40000u);
  EXPECT_EQ(HiddenFiles("."), std::vector<std::string>{});
}

// The page's policy lets its own script run by its hash, nothing inline
// that a name could smuggle in, and no base or form to send anything.
TEST(AsctoolHtmlPage, ThePolicyAllowsTheOneScriptByItsHash) {
  ScopedTempDir dir;
  WriteBytes("film.asc", FilmBytes({PatternFrame(1), PatternFrame(2)}));
  ASSERT_EQ(MakePage("film.asc", "page.html").status, 0);
  std::ifstream in("page.html");
  const std::string page{std::istreambuf_iterator<char>(in), {}};
  const std::size_t from = page.find("Content-Security-Policy");
  ASSERT_NE(from, std::string::npos);
  const std::size_t open = page.find("content=\"", from) + 9;
  const std::string policy = page.substr(open, page.find('"', open) - open);
  std::vector<std::string> directives;
  std::istringstream split(policy);
  for (std::string d; std::getline(split, d, ';');) directives.push_back(d.substr(d.find_first_not_of(' ')));
  const auto has = [&](const std::string& d) {
    return std::find(directives.begin(), directives.end(), d) != directives.end();
  };
  EXPECT_TRUE(has("default-src 'none'")) << policy;
  EXPECT_TRUE(has("base-uri 'none'")) << policy;
  EXPECT_TRUE(has("form-action 'none'")) << policy;
  const auto script = std::find_if(directives.begin(), directives.end(),
                                   [](const std::string& d) { return d.starts_with("script-src "); });
  ASSERT_NE(script, directives.end()) << policy;
  EXPECT_TRUE(script->starts_with("script-src 'sha256-")) << *script;
  EXPECT_EQ(script->find("unsafe"), std::string::npos) << *script;
  EXPECT_EQ(std::count(page.begin(), page.end(), '@'), 0) << "every placeholder filled";
}

// A film whose page would pass what a browser opens is refused, naming
// the size, with nothing left behind; one within it is written.
TEST(AsctoolHtmlPage, APageLargerThanABrowserOpensIsRefused) {
  ScopedTempDir dir;
  // Frames of noise: they hardly compress.
  std::vector<ScreenFrame> frames(40);
  std::uint32_t x = 12345;
  for (ScreenFrame& f : frames)
    for (std::uint8_t& b : f) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  WriteBytes("noise.asc", FilmBytes(frames));
  const auto write = [](std::uint64_t most) {
    const int fd = ::open("noise.asc", O_RDONLY | O_CLOEXEC);
    FrameFileReader film(fd, true);
    AtomicFile out("page.html");
    WriteHtmlPlayer(film, "noise.asc", "noise.asc", 0, 1, out, most);
    out.Commit();
  };
  // 320000 bytes of noise: more than 400000 characters of Base64.
  try {
    write(100000);
    ADD_FAILURE() << "a page past the limit was written";
  } catch (const ToolError& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message.starts_with("page.html: a page of more than 4")) << message;
    EXPECT_NE(message.find("larger than a browser opens (its film at most 100000 bytes of text)"),
              std::string::npos)
        << message;
  }
  EXPECT_FALSE(fs::exists("page.html"));
  EXPECT_EQ(HiddenFiles("."), std::vector<std::string>{});
  write(MostPageFilmText);
  EXPECT_GT(fs::file_size("page.html"), 400000u);
}

}  // namespace
