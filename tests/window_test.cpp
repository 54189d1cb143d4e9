// The window display end to end: the real programs on a private X server,
// their windows read back by screenshot and driven by keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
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

TEST_F(WindowTest, ShowsThePictureAsAsctoolDrawsItAtEveryWindowShape) {
  WriteBytes("still.asc", FilmBytes({PatternFrame(3)}));
  auto player = Run(Player, {"still.asc"});
  const unsigned long window = x_->WaitForWindow(player->pid());
  ASSERT_NE(window, 0u) << player->Errors();
  // The screen of 1600x1200 has room for a factor of 2.
  EXPECT_EQ(x_->WindowSize(window), std::make_pair(1280, 960));

  struct Shape {
    int width, height;  // the window
    int scale;          // whole factor
    int x, y, shownWidth, shownHeight;
  };
  const Shape shapes[] = {
      {640, 480, 1, 0, 0, 640, 480},       // 4:3, 400 lines as 480
      {1280, 800, 2, 0, 0, 1280, 800},     // square pixels give the larger factor
      {1400, 900, 2, 60, 50, 1280, 800},   // the same, letterboxed
      {1400, 1000, 2, 60, 20, 1280, 960},  // 4:3 at 2
      {700, 420, 1, 30, 10, 640, 400},     // too short for 4:3 at 1
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    x_->Resize(window, s.width, s.height);
    ASSERT_TRUE(Eventually([&] { return x_->WindowSize(window) == std::make_pair(s.width, s.height); }));
    ExpectShows(window, Png("still.asc", s.scale), s.x, s.y, s.shownWidth, s.shownHeight);
  }
  x_->Key(window, "space");
  EXPECT_EQ(player->Wait(), 0);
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
  ExpectShows(window, Png("still.asc", 2), 0, 0, 1280, 960);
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
      if (PictureDifference(shot, frames[i], 0, 0, 1280, 960).empty()) seen[i] = any = true;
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
    ExpectShows(window, Png("bmp1.asc", 2), 0, 0, 1280, 960);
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

TEST_F(WindowTest, DisplayChoice) {
  WriteBytes("still.asc", FilmBytes({PatternFrame(4)}));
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
      {{{"DISPLAY", ":77"}}, false, 0, ""},  // no server there: headless
      {{{"DISPLAY", ":77"}, {"TEXTPIC_DISPLAY", "window"}},
       false,
       1,
       "player: TEXTPIC_DISPLAY=window: no window display ("},
      {{{"TEXTPIC_DISPLAY", "terminal"}},
       false,
       1,
       "player: TEXTPIC_DISPLAY=terminal: there is no terminal\n"},
      {{{"TEXTPIC_DISPLAY", "pixels"}}, false, 1, "player: TEXTPIC_DISPLAY=pixels: there is no terminal\n"},
      {{{"TEXTPIC_DISPLAY", "vga"}},
       false,
       1,
       "player: TEXTPIC_DISPLAY=vga is none of window, terminal, pixels, none\n"},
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
}

}  // namespace
