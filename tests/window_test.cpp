// SPDX-License-Identifier: GPL-2.0-or-later
// The window display end to end: the real programs on a private X server,
// their windows read back by screenshot and driven by keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "asctool_support.h"
#include "display_support.h"
#include "virtual_host.h"

namespace {

using namespace std::chrono_literals;

const std::string Player = PLAYER_BINARY;
const std::string Converter = CONVERTER_BINARY;
const std::string MakeSample = MAKE_SAMPLE_BINARY;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    x_ = XServer::Start(whyNot);
    if (x_ == nullptr) GTEST_SKIP() << "no X server for the window tests: " << whyNot;
  }

  std::unique_ptr<Child> Run(const std::string& program, const std::vector<std::string>& args,
                             std::vector<std::pair<std::string, std::string>> env = {}) {
    env.emplace_back("DISPLAY", x_->name());
    return std::make_unique<Child>(program, args, env);
  }

  // The window's picture as asctool png draws the frame file at `scale`.
  RgbPicture Png(const std::string& frameFile, int scale) {
    const std::string out = "expected-" + std::to_string(scale) + ".png";
    const ToolRun run = RunAsctool({"png", frameFile, out, "--scale", std::to_string(scale)}, dir_.path());
    EXPECT_EQ(run.status, 0) << run.err;
    return ReadPng(dir_.path() + "/" + out);
  }

  // Waits until the window shows `expected` stretched over the rectangle.
  void ExpectShows(unsigned long window, const RgbPicture& expected, int x, int y, int width, int height) {
    std::string difference;
    const bool shown = Eventually([&] {
      difference = PictureDifference(x_->Screenshot(window), expected, x, y, width, height);
      return difference.empty();
    });
    EXPECT_TRUE(shown) << difference;
  }

  ScopedTempDir dir_;
  std::unique_ptr<XServer> x_;
};

// A film of 400 frames in five stretches that begin where asctool play's
// seeks land (5 s is 91 frames, 30 s 546), each stretch two pictures that
// take turns a tick each, so that a film that is not paused changes at once.
constexpr std::uint64_t Stretches[] = {0, 91, 217, 308, 399};
constexpr std::size_t PlayFrames = 400;

std::size_t PictureOf(std::uint64_t frame) {
  std::size_t stretch = 0;
  while (stretch + 1 < std::size(Stretches) && Stretches[stretch + 1] <= frame) ++stretch;
  return 2 * stretch + frame % 2;
}

class AsctoolWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped()) return;
    std::vector<ScreenFrame> film;
    for (std::uint64_t k = 0; k < PlayFrames; ++k)
      film.push_back(PatternFrame(static_cast<unsigned>(PictureOf(k))));
    WriteBytes("film.asc", FilmBytes(film));
  }

  // The picture asctool png draws of each of the film's pictures.
  const std::vector<RgbPicture>& Pictures() {
    if (pictures_.empty())
      for (unsigned i = 0; i < 2 * std::size(Stretches); ++i) {
        const std::string name = "picture" + std::to_string(i) + ".asc";
        WriteBytes(name, FilmBytes({PatternFrame(i)}));
        pictures_.push_back(Png(name, 2));
      }
    return pictures_;
  }

  // The picture the window shows, once it shows one of the film's whole.
  std::optional<std::size_t> Showing(unsigned long window) {
    std::optional<std::size_t> found;
    Eventually([&] {
      const RgbPicture shot = x_->Screenshot(window);
      for (std::size_t i = 0; i < Pictures().size() && !found; ++i)
        if (PictureDifference(shot, Pictures()[i], 0, 0, 1280, 800).empty()) found = i;
      return found.has_value();
    });
    return found;
  }

  std::vector<RgbPicture> pictures_;
};

TEST_F(AsctoolWindowTest, PlaysInTheWindowAsAsctoolPngDrawsTheFrames) {
  auto play = Run(AsctoolBinary, {"play", "film.asc"});
  const unsigned long window = x_->WaitForWindow(play->pid());
  ASSERT_NE(window, 0u) << play->Errors();
  ASSERT_TRUE(Showing(window).has_value());

  // Paused, it holds its frame while a playing film would change every tick.
  ASSERT_TRUE(x_->Key(window, "space"));
  std::this_thread::sleep_for(200ms);
  const std::optional<std::size_t> held = Showing(window);
  ASSERT_TRUE(held.has_value());
  for (int shot = 0; shot < 6; ++shot) {
    std::this_thread::sleep_for(60ms);
    EXPECT_TRUE(PictureDifference(x_->Screenshot(window), Pictures()[*held], 0, 0, 1280, 800).empty())
        << "shot " << shot;
  }

  // Seeking while paused shows the frame it lands on.
  struct Seek {
    const char* key;
    std::uint64_t frame;
  };
  const Seek seeks[] = {{"Up", 399}, {"Left", 308}, {"Left", 217}, {"Down", 0}, {"Right", 91}};
  for (const Seek& s : seeks) {
    SCOPED_TRACE(s.key);
    ASSERT_TRUE(x_->Key(window, s.key));
    ExpectShows(window, Pictures()[PictureOf(s.frame)], 0, 0, 1280, 800);
  }
  ASSERT_TRUE(x_->Key(window, "q"));
  EXPECT_EQ(play->Wait(), 0) << play->Errors();
}

TEST_F(AsctoolWindowTest, KeysAndClosingEndPlayAsAtTheTerminal) {
  struct Case {
    const char* keys;  // null: the window is closed
    int status;
  };
  const Case cases[] = {
      {"q", 0},
      {"F11 Escape", 0},  // full screen is no key
      {"ctrl+c", 130},
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys != nullptr ? c.keys : "closed");
    auto play = Run(AsctoolBinary, {"play", "--loop", "film.asc"}, {{"TEXTPIC_DISPLAY", "window"}});
    const unsigned long window = x_->WaitForWindow(play->pid());
    ASSERT_NE(window, 0u) << play->Errors();
    if (c.keys != nullptr)
      ASSERT_TRUE(x_->Key(window, c.keys));
    else
      x_->Close(window);
    EXPECT_EQ(play->Wait(), c.status) << play->Errors();
  }
}

// Without a window asctool never loads SDL, as the converter does not.
TEST(AsctoolWithoutWindow, LoadsNoWindowLibrary) {
  ScopedTempDir dir;
  WriteBytes("film.asc", FilmBytes({PatternFrame(1), PatternFrame(2)}));
  Child play(AsctoolBinary, {"play", "--loop", "film.asc", "--record", "seen.asc"}, {});
  // Frames go to the recording (a file without a name yet) as they show:
  // the display is set up by then.
  const std::string fds = "/proc/" + std::to_string(play.pid()) + "/fd";
  ASSERT_TRUE(Eventually([&] {
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(fds, error))
      if (std::filesystem::read_symlink(fd.path(), error).string().ends_with("(deleted)") &&
          std::filesystem::file_size(fd.path(), error) >= FrameBytes)
        return true;
    return false;
  })) << play.Errors();
  std::ifstream maps("/proc/" + std::to_string(play.pid()) + "/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  EXPECT_NE(mapped.find("asctool"), std::string::npos) << "the maps were read while it ran";
  EXPECT_EQ(mapped.find("libSDL2"), std::string::npos);
  play.Write("q");
  EXPECT_EQ(play.Wait(), 0) << play.Errors();
}

TEST_F(WindowTest, ShowsThePictureAsAsctoolDrawsItAtEveryWindowShape) {
  WriteBytes("still.asc", FilmBytes({PatternFrame(3)}));
  struct Shape {
    int width, height;  // the window
    int scale;          // whole factor of asctool png's picture
    int x, y, shownWidth, shownHeight;
  };
  struct Case {
    const char* shape;          // TEXTPIC_SHAPE
    std::pair<int, int> first;  // the window's first size
    std::vector<Shape> shapes;
  };
  const Case cases[] = {
      // The screen of 1600x1200 has room for a factor of 2 either way.
      {"",
       {1280, 800},
       {
           {640, 480, 1, 0, 40, 640, 400},   // square pixels, letterboxed
           {1280, 800, 2, 0, 0, 1280, 800},  // factor 2
           {1400, 1000, 2, 60, 100, 1280, 800},
           {700, 420, 1, 30, 10, 640, 400},
           {320, 240, 1, 0, 20, 320, 200},  // too small for a factor of 1: shrunk in shape
       }},
      {"4:3",
       {1280, 960},
       {
           {640, 480, 1, 0, 0, 640, 480},       // 4:3, 400 lines as 480
           {1280, 800, 2, 0, 0, 1280, 800},     // square pixels give the larger factor
           {1400, 900, 2, 60, 50, 1280, 800},   // the same, letterboxed
           {1400, 1000, 2, 60, 20, 1280, 960},  // 4:3 at 2
           {700, 420, 1, 30, 10, 640, 400},     // too short for 4:3 at 1
           {320, 300, 1, 0, 30, 320, 240},      // shrunk in shape
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("TEXTPIC_SHAPE=") + c.shape);
    auto player = Run(Player, {"still.asc"}, {{"TEXTPIC_SHAPE", c.shape}});
    const unsigned long window = x_->WaitForWindow(player->pid());
    ASSERT_NE(window, 0u) << player->Errors();
    EXPECT_EQ(x_->WindowSize(window), c.first);
    for (const Shape& s : c.shapes) {
      SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
      x_->Resize(window, s.width, s.height);
      ASSERT_TRUE(Eventually([&] { return x_->WindowSize(window) == std::make_pair(s.width, s.height); }));
      ExpectShows(window, Png("still.asc", s.scale), s.x, s.y, s.shownWidth, s.shownHeight);
    }
    if (std::string(c.shape) == "4:3") {
      // At 4:3 and a factor of 2, line for line what asctool png draws at that shape.
      x_->Resize(window, 1280, 960);
      ASSERT_TRUE(Eventually([&] { return x_->WindowSize(window) == std::make_pair(1280, 960); }));
      const ToolRun run =
          RunAsctool({"png", "still.asc", "tall.png", "--scale", "2", "--shape", "4:3"}, dir_.path());
      ASSERT_EQ(run.status, 0) << run.err;
      const RgbPicture tall = ReadPng(dir_.path() + "/tall.png");
      ASSERT_EQ(tall.height, 960);
      ExpectShows(window, tall, 0, 0, 1280, 960);
    }
    x_->Key(window, "space");
    EXPECT_EQ(player->Wait(), 0);
  }
}

TEST_F(WindowTest, KeysEndThePlayerAsTheyDoAtTheTerminal) {
  WriteBytes("film.asc", FilmBytes({FilledFrame('a', 0x1E), FilledFrame('b', 0x2F)}));
  struct Case {
    const char* keys;
    int status;
  };
  const Case cases[] = {
      {"q", 0},
      {"ctrl+c", 255},
      {"F11 Return", 0},  // full screen is no key; Enter is
      {"shift", -1},      // a modifier alone is no key either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    auto player = Run(Player, {"film.asc"});
    const unsigned long window = x_->WaitForWindow(player->pid());
    ASSERT_NE(window, 0u) << player->Errors();
    ASSERT_TRUE(x_->Key(window, c.keys));
    if (c.status < 0) {
      EXPECT_EQ(player->Wait(1s), std::nullopt);
      ASSERT_TRUE(x_->Key(window, "x"));
      EXPECT_EQ(player->Wait(), 0);
    } else {
      EXPECT_EQ(player->Wait(), c.status) << player->Errors();
    }
  }
}

TEST_F(WindowTest, ClosingTheWindowEndsAsAKeyWould) {
  WriteBytes("still.asc", FilmBytes({PatternFrame(1)}));
  auto player = Run(Player, {"still.asc"});
  const unsigned long window = x_->WaitForWindow(player->pid());
  ASSERT_NE(window, 0u) << player->Errors();
  x_->Close(window);
  EXPECT_EQ(player->Wait(), 0);
}

TEST_F(WindowTest, AStillCostsNoProcessorTimeWhileItStands) {
  WriteBytes("still.asc", FilmBytes({PatternFrame(2)}));
  auto player = Run(Player, {"still.asc"});
  const unsigned long window = x_->WaitForWindow(player->pid());
  ASSERT_NE(window, 0u) << player->Errors();
  ExpectShows(window, Png("still.asc", 2), 0, 0, 1280, 800);
  const auto before = player->ProcessorTime();
  std::this_thread::sleep_for(2s);
  // Under 1% of a core; a loop that polled would use it all.
  EXPECT_LT((player->ProcessorTime() - before).count(), 20);
  x_->Key(window, "space");
  EXPECT_EQ(player->Wait(), 0);
}

TEST_F(WindowTest, AFilmShowsWholeFramesOneATick) {
  ScreenFrame second = PatternFrame(7);
  for (int row = 20; row < 30; ++row)
    for (int column = 10; column < 50; ++column) PutCell(second, row, column, {'#', 0x4E});
  WriteBytes("film.asc", FilmBytes({PatternFrame(7), second}));
  WriteBytes("first.asc", FilmBytes({PatternFrame(7)}));
  WriteBytes("second.asc", FilmBytes({second}));
  const RgbPicture frames[] = {Png("first.asc", 2), Png("second.asc", 2)};
  auto player = Run(Player, {"film.asc"});
  const unsigned long window = x_->WaitForWindow(player->pid());
  ASSERT_NE(window, 0u) << player->Errors();
  // Every screenshot shows one frame or the other, and both come by.
  bool seen[2] = {false, false};
  int torn = 0;
  Eventually([&] {
    const RgbPicture shot = x_->Screenshot(window);
    bool any = false;
    for (int i = 0; i < 2; ++i)
      if (PictureDifference(shot, frames[i], 0, 0, 1280, 800).empty()) seen[i] = any = true;
    torn += any ? 0 : 1;
    return seen[0] && seen[1];
  });
  EXPECT_TRUE(seen[0] && seen[1]);
  // A screenshot may catch the window while a frame is being drawn, rarely.
  EXPECT_LE(torn, 3);
  x_->Key(window, "space");
  EXPECT_EQ(player->Wait(), 0);
}

TEST_F(WindowTest, TheConverterShowsItsPictureAndTakesTheLineFromEitherSide) {
  const ToolRun sample = RunProgram(MakeSample, {}, dir_.path());
  ASSERT_EQ(sample.status, 0);
  for (const bool fromInput : {true, false}) {
    SCOPED_TRACE(fromInput ? "line on standard input" : "Enter in the window");
    std::filesystem::remove("bmp1.asc");
    auto converter = Run(Converter, {});
    const unsigned long window = x_->WaitForWindow(converter->pid());
    ASSERT_NE(window, 0u) << converter->Errors();
    ASSERT_TRUE(Eventually([] { return std::filesystem::exists("bmp1.asc"); }));
    ExpectShows(window, Png("bmp1.asc", 2), 0, 0, 1280, 800);
    // The listing went to the screen, not to standard output.
    EXPECT_EQ(converter->Output(), "");
    if (fromInput) {
      converter->Write("typed\n");
    } else {
      // An input that ends without a line leaves the wait to the window.
      converter->CloseInput();
      EXPECT_EQ(converter->Wait(500ms), std::nullopt);
      ASSERT_TRUE(x_->Key(window, "Return"));
    }
    EXPECT_EQ(converter->Wait(), 0);
  }
}

// A display number that no X server has: neither its socket nor its lock
// file is there.
std::string FreeDisplay() {
  for (int n = 77; n < 1000; ++n) {
    const std::string number = std::to_string(n);
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + number) &&
        !std::filesystem::exists("/tmp/.X" + number + "-lock"))
      return ":" + number;
  }
  return ":999";
}

TEST_F(WindowTest, DisplayChoice) {
  WriteBytes("still.asc", FilmBytes({PatternFrame(4)}));
  const std::string none = FreeDisplay();
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    bool window;
    int status;           // when no window opens
    const char* message;  // the start of the line on standard error
  };
  const Case cases[] = {
      {{{"DISPLAY", ""}}, false, 0, ""},  // headless: the end of input is a key
      {{{"TEXTPIC_DISPLAY", "none"}}, false, 0, ""},
      {{{"TEXTPIC_DISPLAY", "window"}}, true, 0, ""},
      {{{"DISPLAY", none}}, false, 0, ""},  // no server there: headless
      {{{"DISPLAY", none}, {"TEXTPIC_DISPLAY", "window"}},
       false,
       1,
       "player: TEXTPIC_DISPLAY=window: no window display ("},
      {{{"TEXTPIC_DISPLAY", "terminal"}},
       false,
       1,
       "player: TEXTPIC_DISPLAY=terminal: there is no terminal\n"},
      {{{"TEXTPIC_DISPLAY", "pixels"}}, false, 1, "player: TEXTPIC_DISPLAY=pixels: there is no terminal\n"},
      {{{"TEXTPIC_DISPLAY", "text"}}, false, 1, "player: TEXTPIC_DISPLAY=text: there is no terminal\n"},
      {{{"TEXTPIC_DISPLAY", "vga"}},
       false,
       1,
       "player: TEXTPIC_DISPLAY=vga is none of window, terminal, text, pixels, none\n"},
      {{{"TEXTPIC_SHAPE", "wide"}}, false, 1, "player: TEXTPIC_SHAPE=wide is none of 16:10, 4:3\n"},
      // A setting's value reaches the terminal escaped, raw 8-bit controls too.
      {{{"TEXTPIC_DISPLAY",
         "\x1b]0;t\x07\r\x7f\x9b"
         "2J"}},
       false,
       1,
       "player: TEXTPIC_DISPLAY=\\e]0;t\\x07\\r\\x7F\\x9B2J is none of window, terminal, text, pixels, "
       "none\n"},
      {{{"TEXTPIC_SHAPE",
         "\xc2\x9b"
         "2J"}},
       false,
       1,
       "player: TEXTPIC_SHAPE=\\xC2\\x9B2J is none of 16:10, 4:3\n"},
      {{{"TEXTPIC_SHAPE", "4:3"}, {"TEXTPIC_DISPLAY", "window"}}, true, 0, ""},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& [k, v] : c.env) trace += k + "=" + v + " ";
    SCOPED_TRACE(trace);
    std::vector<std::pair<std::string, std::string>> env{{"DISPLAY", x_->name()}};
    for (const auto& kv : c.env) {
      if (kv.first == "DISPLAY") env.clear();
      env.push_back(kv);
    }
    Child player(Player, {"still.asc"}, env);
    if (c.window) {
      const unsigned long window = x_->WaitForWindow(player.pid());
      ASSERT_NE(window, 0u) << player.Errors();
      player.CloseInput();  // input is not the keyboard of a window
      EXPECT_EQ(player.Wait(300ms), std::nullopt);
      x_->Key(window, "space");
      EXPECT_EQ(player.Wait(), 0);
    } else {
      player.CloseInput();
      EXPECT_EQ(player.Wait(), c.status);
      EXPECT_EQ(player.Errors().substr(0, std::strlen(c.message)), c.message);
      if (c.status != 0) {
        const std::string errors = player.Errors();
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
      }
    }
  }
  // The program's own name, as it was started, escaped too.
  const std::string named = "pl\x1b[2Jay\x9b";
  std::filesystem::create_symlink(Player, named);
  Child player("./" + named, {"still.asc"}, {{"DISPLAY", x_->name()}, {"TEXTPIC_DISPLAY", "vga"}});
  player.CloseInput();
  EXPECT_EQ(player.Wait(), 1);
  EXPECT_EQ(player.Errors(),
            "pl\\e[2Jay\\x9B: TEXTPIC_DISPLAY=vga is none of window, terminal, text, pixels, none\n");
}

}  // namespace
