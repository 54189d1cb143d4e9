// SPDX-License-Identifier: GPL-2.0-or-later
// Playing as it converts, on the virtual clock and keyboard (and, for a
// conversion too slow to keep up, on the real clock): what shows at each
// tick against the frames `asctool film` makes.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <thread>

#include "asctool_support.h"
#include "commands.h"
#include "film.h"
#include "frame_supply.h"
#include "live_player.h"
#include "looks.h"
#include "play_input.h"
#include "recorder.h"
#include "sleep_until.h"
#include "virtual_host.h"

namespace {

constexpr std::uint32_t T0 = 1000;  // the virtual host's first tick
const std::string Clip = "testsrc=duration=8:size=160x100:rate=25";

std::vector<ScreenFrame> FilmFrames(const std::string& video, FilmOptions options = {},
                                    const Look& look = *FindLook("classic")) {
  options.look = &look;
  MakeFilmFromVideo(video, "film.asc", options);
  const std::vector<std::uint8_t> bytes = ReadFileBytes("film.asc");
  std::vector<ScreenFrame> frames;
  for (std::size_t k = 0; k < bytes.size() / FrameBytes; ++k) frames.push_back(FrameFromBytes(bytes, k));
  return frames;
}

ConvertingSupply::Converter Classic() {
  return [](const RgbImage& image, const Look& look) { return FreshFrameOfImage(image, FitMode::Fit, look); };
}

// Frames that are made while the virtual clock stands still, so every frame
// is ready in its tick.
struct VirtualPlay {
  VirtualHost host{T0};
  std::unique_ptr<ConvertingSupply> supply;
  explicit VirtualPlay(std::unique_ptr<PictureScript> script, unsigned threads = 2,
                       const Look& look = *FindLook("classic"))
      : supply(std::make_unique<ConvertingSupply>(std::move(script), threads, look, Classic())) {
    supply->SetAimAhead(false);
    host.on_advance = [this](std::uint32_t) { supply->WaitUntilFull(); };
  }
  PlayResult Run(const LivePlayOptions& options = {}, PlayObserver* observer = nullptr) {
    return PlayLive(host, *supply, options, observer);
  }
};

class Play : public testing::Test {
 protected:
  ScopedTempDir dir_;
  void SetUp() override {
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", Clip, "-c:v", "mpeg4", "-q:v", "3", "clip.mp4"}));
  }
};

TEST_F(Play, FrameKShowsAtTickKAsTheFilmHasIt) {
  for (const std::int64_t start : {std::int64_t{0}, std::int64_t{2500000}}) {
    SCOPED_TRACE(start);
    FilmOptions film;
    film.start_us = start;
    film.duration_us = 3000000;
    const std::vector<ScreenFrame> frames = FilmFrames("clip.mp4", film);
    VirtualPlay play(VideoScript("clip.mp4", start, frames.size()));
    AtomicFile out("shown.asc");
    ShownRecorder recorder(out, false);
    const PlayResult result = play.Run({}, &recorder);
    out.Commit();
    EXPECT_EQ(result.end, PlayResult::End::Finished);
    EXPECT_EQ(result.dropped, 0u);
    EXPECT_EQ(result.due, frames.size());
    for (std::uint32_t k = 0; k < frames.size(); ++k)
      ASSERT_TRUE(play.host.ScreenAt(T0 + k) == frames[k]) << "frame " << k;
    EXPECT_EQ(play.host.Now(), T0 + frames.size());
    EXPECT_TRUE(play.host.shut_down);
    // The recording is the film, frame for frame.
    EXPECT_EQ(ReadFileBytes("shown.asc"), ReadFileBytes("film.asc"));
  }
}

// In the fine and the block look the frames shown keep their cells by the
// look's rule between frames, in order: each picture converted alone (a
// film, which takes its frames in turn, builds each on the one before),
// then the rule.
TEST_F(Play, TheLooksShowTheFilmsFramesRuleIncluded) {
  for (const char* name : {"fine", "blocks"}) {
    SCOPED_TRACE(name);
    const Look& look = *FindLook(name);
    FilmOptions film;
    film.duration_us = 1500000;
    const std::size_t count = FilmFrames("clip.mp4", film, look).size();
    std::vector<ScreenFrame> frames;
    {
      const std::unique_ptr<PictureScript> script = VideoScript("clip.mp4", 0, count);
      script->From(0);
      class FilmFrames steady(look);  // the class, not the function above
      while (std::optional<PictureScript::Item> item = script->Next())
        frames.push_back(item->same ? frames.back() : steady.Next(item->picture(), FitMode::Fit));
    }
    ASSERT_EQ(frames.size(), count);
    VirtualPlay play(VideoScript("clip.mp4", 0, frames.size()), 2, look);
    LivePlayOptions options;
    options.look = &look;
    const PlayResult result = play.Run(options);
    EXPECT_EQ(result.end, PlayResult::End::Finished);
    EXPECT_EQ(result.dropped, 0u);
    for (std::uint32_t k = 0; k < frames.size(); ++k)
      ASSERT_TRUE(play.host.ScreenAt(T0 + k) == frames[k]) << "frame " << k;
  }
}

TEST_F(Play, PauseHoldsTheFrameAndPlayingGoesOnFromIt) {
  const std::vector<ScreenFrame> frames = FilmFrames("clip.mp4");
  VirtualPlay play(VideoScript("clip.mp4", 0, std::nullopt));
  play.host.TypeKeyAt(T0 + 10, Key::Of(' '));
  play.host.TypeKeyAt(T0 + 40, Key::Of(' '));
  play.host.TypeKeyAt(T0 + 45, Key::Of('q'));
  AtomicFile out("shown.asc");
  ShownRecorder recorder(out, false);
  const PlayResult result = play.Run({}, &recorder);
  out.Commit();
  EXPECT_EQ(result.end, PlayResult::End::Quit);
  for (std::uint32_t t = T0 + 9; t < T0 + 40; ++t) ASSERT_TRUE(play.host.ScreenAt(t) == frames[9]) << t;
  for (std::uint32_t j = 0; j < 5; ++j) ASSERT_TRUE(play.host.ScreenAt(T0 + 40 + j) == frames[10 + j]) << j;
  EXPECT_EQ(result.dropped, 0u);
  EXPECT_EQ(play.host.Now(), T0 + 45);
  // The recording has what the display showed at each tick, the pause too.
  const std::vector<std::uint8_t> shown = ReadFileBytes("shown.asc");
  ASSERT_EQ(shown.size(), 45 * FrameBytes);
  for (std::uint32_t j = 0; j < 45; ++j)
    ASSERT_TRUE(FrameFromBytes(shown, j) == play.host.ScreenAt(T0 + j)) << j;
}

TEST_F(Play, SeekingLandsOnTheFrameOfTheTickRate) {
  const std::vector<ScreenFrame> frames = FilmFrames("clip.mp4");
  ASSERT_EQ(frames.size(), 146u);  // 8 s
  const std::uint64_t five = 91;   // 5 s in ticks (30 s is past the end)
  struct Press {
    std::uint32_t at;  // ticks after the start
    Key key;
    std::uint64_t lands;  // the frame shown at that tick
  };
  const std::vector<Press> presses{
      {10, Key::Of(Key::Code::Right), 10 + five},
      {15, Key::Of(Key::Code::Left), 15 + five - five},
      {20, Key::Of(Key::Code::Down), 0},                // not before the start
      {25, Key::Of(Key::Code::Right), 5 + five},        // 5 ticks after landing on 0
      {26, Key::Of(' '), 96},                           // paused: the frame stays
      {30, Key::Of(Key::Code::Left), 96 - five},        // seeking while paused shows the frame
      {34, Key::Of(' '), 6},                            // and playing goes on with the next
      {40, Key::Of(Key::Code::Up), frames.size() - 1},  // not past the end
  };
  VirtualPlay play(VideoScript("clip.mp4", 0, std::nullopt));
  for (const Press& p : presses) play.host.TypeKeyAt(T0 + p.at, p.key);
  const PlayResult result = play.Run();
  for (const Press& p : presses)
    EXPECT_TRUE(play.host.ScreenAt(T0 + p.at) == frames[p.lands])
        << "at tick " << p.at << ": frame " << p.lands;
  EXPECT_TRUE(play.host.ScreenAt(T0 + 34 + 3) == frames[6 + 3]);
  EXPECT_EQ(result.end, PlayResult::End::Finished);
  EXPECT_EQ(play.host.Now(), T0 + 41);  // the last frame had its tick
}

TEST_F(Play, EndsOnQEscapeAndCtrlCAndHandsTheScreenBack) {
  const ScreenFrame a = PatternFrame(1), b = PatternFrame(2);
  const std::vector<std::uint8_t> bytes = FilmBytes({a, b});
  struct Case {
    Key key;
    PlayResult::End end;
  };
  for (const Case& c :
       {Case{Key::Of('q'), PlayResult::End::Quit}, Case{Key::Of(Key::Code::Escape), PlayResult::End::Quit},
        Case{Key::Of(Key::Code::Interrupt), PlayResult::End::Interrupted},
        Case{Key::Of('\x03'), PlayResult::End::Interrupted}}) {
    VirtualHost host(T0);
    WriteBytes("film.asc", bytes);
    FrameFileSupply supply{FrameFileReader(::open("film.asc", O_RDONLY | O_CLOEXEC), true)};
    host.TypeKeyAt(T0 + 5, c.key);
    LivePlayOptions options;
    options.loop = true;
    const PlayResult result = PlayLive(host, supply, options);
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(host.Now(), T0 + 5);
    EXPECT_TRUE(host.shut_down && host.cursor_hidden);
    // Looping: frame 0 again after frame 1.
    EXPECT_TRUE(host.ScreenAt(T0 + 2) == a);
    EXPECT_TRUE(host.ScreenAt(T0 + 3) == b);
  }
}

TEST_F(Play, AStillIsHeldUntilAKeyAndTheStatusLineComesAndGoes) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x200", "-frames:v", "1", "still.png"}));
  const PlayInput input = IdentifyInput("still.png", "still.png");
  ASSERT_EQ(input.kind, PlayInput::Kind::Picture);
  const ScreenFrame picture = FrameOfImage(*input.picture, FitMode::Fit, *FindLook("classic"));
  const ScreenFrame fine = FrameOfImage(*input.picture, FitMode::Fit, *FindLook("fine"));
  ASSERT_FALSE(fine == picture);
  VirtualPlay play(StillScript(*input.picture));
  play.host.TypeKeyAt(T0 + 100, Key::Of('i'));
  play.host.TypeKeyAt(T0 + 200, Key::Of('l'));  // to the fine look, the status line still up
  play.host.TypeKeyAt(T0 + 300, Key::Of('i'));
  play.host.TypeKeyAt(T0 + 400, Key::Of('q'));
  LivePlayOptions options;
  options.still = true;
  AtomicFile out("shown.asc");
  ShownRecorder recorder(out, true);
  play.Run(options, &recorder);
  out.Commit();
  EXPECT_TRUE(play.host.ScreenAt(T0) == picture);
  EXPECT_TRUE(play.host.ScreenAt(T0 + 99) == picture);
  const ScreenFrame status = play.host.ScreenAt(T0 + 150);
  const std::string text = StatusText(0, 0, std::nullopt, 0, *FindLook("classic"), false);
  for (int c = 0; c < ScreenColumns; ++c) {
    const ScreenCell cell = CellAt(status, ScreenRows - 1, c);
    EXPECT_EQ(cell.character, c < static_cast<int>(text.size()) ? text[static_cast<std::size_t>(c)] : ' ');
    EXPECT_EQ(cell.attribute, 0x70);
  }
  for (int r = 0; r < ScreenRows - 1; ++r)
    for (int c = 0; c < ScreenColumns; ++c) {
      ASSERT_EQ(CellAt(status, r, c).character, CellAt(picture, r, c).character);
      ASSERT_EQ(CellAt(status, r, c).attribute, CellAt(picture, r, c).attribute);
    }
  // After `l` the picture is shown in the other look, and kept as the still shown last.
  const ScreenFrame switched = play.host.ScreenAt(T0 + 250);
  for (int r = 0; r < ScreenRows - 1; ++r)
    for (int c = 0; c < ScreenColumns; ++c)
      ASSERT_EQ(CellAt(switched, r, c).attribute, CellAt(fine, r, c).attribute);
  EXPECT_TRUE(play.host.ScreenAt(T0 + 350) == fine);
  EXPECT_EQ(play.host.Now(), T0 + 400);
  EXPECT_EQ(ReadFileBytes("shown.asc"), std::vector<std::uint8_t>(fine.begin(), fine.end()));
}

TEST(PlayStatus, TellsTimeFrameDroppedAndLook) {
  EXPECT_EQ(StatusText(75.5, 1374, 2000, 3, *FindLook("classic"), false),
            " 1:15.50  frame 1374 of 2000  dropped 3  look classic");
  EXPECT_EQ(StatusText(2, 36, std::nullopt, 0, *FindLook("fine"), true),
            " 0:02.00  frame 36  dropped 0  look fine  paused");
}

// The real clock, no keys; what the player showed is told by its observer.
class RealClockHost final : public Host {
 public:
  void InitScreen(const ScreenFrame&) override {}
  void HideCursor() override {}
  void Present(const ScreenFrame&) override {}
  std::uint32_t Ticks() override { return TickAtNanoseconds(MonotonicNanoseconds()); }
  bool KeyPending() override { return false; }
  void Sleep(std::optional<std::uint32_t> untilTick, bool) override {
    const int ms = MillisecondsUntilTick(untilTick);
    if (ms > 0) SleepMilliseconds(ms);
  }
};

struct ShownLog final : PlayObserver {
  struct Entry {
    std::uint32_t tick;
    std::uint64_t frame;
    ScreenFrame screen;
  };
  std::vector<Entry> shown;
  std::uint32_t ended = 0;
  void Shown(std::uint32_t tick, std::uint64_t frame, const ScreenFrame& screen) override {
    shown.push_back({tick, frame, screen});
  }
  void Ended(std::uint32_t tick) override { ended = tick; }
};

TEST_F(Play, ASlowConversionDropsFramesAndTheClockGoesOn) {
  FilmOptions film;
  film.duration_us = 2000000;
  const std::vector<ScreenFrame> frames = FilmFrames("clip.mp4", film);
  // Three ticks a frame on one thread: at most one frame in three can keep up.
  const ConvertingSupply::Converter slow = [](const RgbImage& image, const Look& look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(165));
    return FreshFrameOfImage(image, FitMode::Fit, look);
  };
  RealClockHost host;
  ConvertingSupply supply(VideoScript("clip.mp4", 0, frames.size()), 1, *FindLook("classic"), slow);
  ShownLog log;
  const PlayResult result = PlayLive(host, supply, {}, &log);
  ASSERT_FALSE(log.shown.empty());
  const std::uint32_t start = log.shown.front().tick;
  EXPECT_EQ(log.shown.front().frame, 0u);
  std::optional<std::uint64_t> before;
  for (const ShownLog::Entry& e : log.shown) {
    ASSERT_LT(e.frame, frames.size());
    EXPECT_TRUE(e.screen == frames[e.frame]) << "frame " << e.frame;
    // Never a frame ahead of its time, and never one older than what was up.
    EXPECT_LE(e.frame, e.tick - start);
    if (before) {
      EXPECT_GT(e.frame, *before);
    }
    before = e.frame;
  }
  EXPECT_EQ(result.due, frames.size());
  EXPECT_GT(result.dropped, frames.size() / 2);
  EXPECT_EQ(result.dropped, frames.size() - log.shown.size());
  // The film took its own time: the end is where the clock says, not later.
  EXPECT_EQ(log.ended, start + frames.size());
}

}  // namespace
