// SPDX-License-Identifier: GPL-2.0-or-later
// `asctool play` as a user runs it: headless with a recording, from standard
// input, with its sound on SDL's disk driver, and in a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <thread>

#include "asctool_support.h"
#include "pty_screen.h"
#include "run_process.h"
#include "virtual_host.h"

namespace {

using namespace std::chrono_literals;

const std::string Clip = "testsrc=duration=8:size=640x360:rate=25";

std::vector<ScreenFrame> Frames(const std::vector<std::uint8_t>& bytes) {
  std::vector<ScreenFrame> frames;
  for (std::size_t k = 0; k < bytes.size() / FrameBytes; ++k) frames.push_back(FrameFromBytes(bytes, k));
  return frames;
}

// A recording of a play without pauses or seeks: a frame each tick of the
// film, each one the film's frame of that tick or, where one was dropped,
// an earlier one.
void ExpectRecordingKeepsTheFilmsClock(const std::vector<ScreenFrame>& recorded,
                                       const std::vector<ScreenFrame>& film) {
  ASSERT_EQ(recorded.size(), film.size());
  std::size_t k = 0;
  std::size_t same = 0;
  for (std::size_t j = 0; j < recorded.size(); ++j) {
    while (k <= j && !(recorded[j] == film[k])) ++k;
    ASSERT_LE(k, j) << "recorded frame " << j << " is no film frame up to its time";
    same += k == j ? 1 : 0;
  }
  EXPECT_GT(same, 0u);
}

class PlayProgram : public testing::Test {
 protected:
  ScopedTempDir dir_;
  std::vector<ScreenFrame> film_;

  void MakeClip(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"-f", "lavfi", "-i", Clip};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-c:v", "mpeg4", "-q:v", "3", "clip.mkv"});
    ASSERT_TRUE(Ffmpeg(args));
    const ToolRun run = RunAsctool({"film", "clip.mkv", "--look", "classic", "film.asc"});
    ASSERT_EQ(run.status, 0) << run.err;
    film_ = Frames(ReadFileBytes("film.asc"));
  }
};

TEST_F(PlayProgram, HeadlessPlaysTheFilmOnItsClockAndRecordsIt) {
  MakeClip();
  const ToolRun run = RunAsctool(
      {"play", "clip.mkv", "--look", "classic", "--mute", "--duration", "3", "--record", "shown.asc"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<ScreenFrame> film(film_.begin(), film_.begin() + 55);  // 3 s
  ExpectRecordingKeepsTheFilmsClock(Frames(ReadFileBytes("shown.asc")), film);
  // Dropped frames are told at the end; none, nothing is said.
  if (run.err.empty()) {
    EXPECT_TRUE(HiddenFiles(dir_.path()).empty());
    return;
  }
  std::istringstream told(run.err);
  std::string tool, of, rest;
  unsigned long dropped = 0, due = 0;
  told >> tool >> dropped >> of >> due;
  std::getline(told, rest);
  EXPECT_EQ(tool + of + rest, "asctool:of frames dropped") << run.err;
  EXPECT_EQ(due, 55u) << run.err;
  EXPECT_GT(dropped, 0u);
  EXPECT_LE(dropped, due);
  EXPECT_TRUE(HiddenFiles(dir_.path()).empty());
}

// Headless with its input at an end, no key can come: a still held until a
// key is shown and that is the end (a film plays on to its own end).
TEST_F(PlayProgram, HeadlessStillEndsWhenNoKeyCanCome) {
  const ScreenFrame a = PatternFrame(3);
  WriteBytes("still.asc", std::vector<std::uint8_t>(a.begin(), a.end()));
  const ToolRun run =
      RunAsctool({"play", "still.asc", "--hold", "0", "--record", "shown.asc"});  // input: /dev/null
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFileBytes("shown.asc"), std::vector<std::uint8_t>(a.begin(), a.end()));
}

TEST_F(PlayProgram, PlaysFromStandardInput) {
  MakeClip();
  struct Case {
    std::string input;
    std::vector<ScreenFrame> expected;
  };
  const ScreenFrame a = PatternFrame(1), b = PatternFrame(2);
  std::vector<std::uint8_t> bytes(a.begin(), a.end());
  bytes.insert(bytes.end(), b.begin(), b.end());
  WriteBytes("two.asc", bytes);
  const std::vector<ScreenFrame> twoSeconds(film_.begin(), film_.begin() + 36);
  for (const Case& c : {Case{"clip.mkv", twoSeconds}, Case{"two.asc", {a, b}}}) {
    SCOPED_TRACE(c.input);
    std::vector<std::string> args{"play", "-", "--look", "classic", "--mute", "--record", "shown.asc"};
    if (c.input == "clip.mkv") args.insert(args.end(), {"--duration", "2"});
    const ProcessResult run = RunProcess(AsctoolBinary, args, dir_.path(), dir_.path() + "/" + c.input);
    ASSERT_EQ(run.status, 0);
    ExpectRecordingKeepsTheFilmsClock(Frames(ReadFileBytes("shown.asc")), c.expected);
  }
}

TEST_F(PlayProgram, WrongInputsAreToldBeforeTheDisplayIsTouched) {
  WriteBytes("text.txt", {'h', 'i', '\n'});
  WriteBytes("empty.asc", {});
  // A grey PNG's header of 20000 x 20000 pixels and an empty first block of data.
  WriteBytes("huge.png",
             {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
              0x52, 0x00, 0x00, 0x4E, 0x20, 0x00, 0x00, 0x4E, 0x20, 0x08, 0x00, 0x00, 0x00, 0x00, 0xC6,
              0x1B, 0x19, 0xE5, 0x00, 0x00, 0x00, 0x00, 0x49, 0x44, 0x41, 0x54, 0x35, 0xAF, 0x06, 0x1E});
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases{
      {{"play", "missing.mp4"}, "missing.mp4: cannot read: No such file or directory"},
      {{"play", "empty.asc", "missing.mp4"}, "missing.mp4: cannot read: No such file or directory"},
      {{"play", "text.txt"}, "text.txt: not a video, a picture or a frame file"},
      {{"play", "empty.asc"}, "empty.asc: no frames (empty file)"},
      // A picture says what is wrong with it, as convert does.
      {{"play", "huge.png"}, "huge.png: 20000x20000 pixels, past the limit of 268435456 pixels"},
      {{"play", "--start", "1", "empty.asc"}, "empty.asc: "},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunAsctool(c.args);
    EXPECT_EQ(run.status, 1) << testing::PrintToString(c.args);
    EXPECT_NE(run.err.find("asctool: " + c.message), std::string::npos) << run.err;
  }
}

// Runs of one picture in a recording: each picture and how many ticks it stayed.
std::vector<std::pair<ScreenFrame, std::size_t>> Runs(const std::vector<ScreenFrame>& frames) {
  std::vector<std::pair<ScreenFrame, std::size_t>> runs;
  for (const ScreenFrame& frame : frames) {
    if (runs.empty() || !(runs.back().first == frame))
      runs.emplace_back(frame, 1);
    else
      ++runs.back().second;
  }
  return runs;
}

TEST_F(PlayProgram, HeadlessPlaysEachInputInTurnHoldingItsStills) {
  const ScreenFrame a = PatternFrame(5);
  WriteBytes("one.asc", std::vector<std::uint8_t>(a.begin(), a.end()));
  std::filesystem::create_directory("pics");
  // Natural order: 9 before 10.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x40", "-frames:v", "1", "pics/10.png"}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=64x40", "-frames:v", "1", "pics/9.png"}));
  for (const char* n : {"9", "10"})
    ASSERT_EQ(RunAsctool({"convert", std::string("pics/") + n + ".png", "--look", "classic",
                          n + std::string(".asc")})
                  .status,
              0);
  const ToolRun run =
      RunAsctool({"play", "one.asc", "pics", "--hold", "0.5", "--look", "classic", "--record", "shown.asc"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const auto runs = Runs(Frames(ReadFileBytes("shown.asc")));
  const std::vector<ScreenFrame> expected{a, FrameFromBytes(ReadFileBytes("9.asc"), 0),
                                          FrameFromBytes(ReadFileBytes("10.asc"), 0)};
  ASSERT_EQ(runs.size(), expected.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(runs[i].first == expected[i]);
    // Half a second is 9 ticks; the recording keeps the ticks each was up
    // (a loaded machine may take a few more to bring the next one in).
    EXPECT_GE(runs[i].second, 9u);
    EXPECT_LE(runs[i].second, 15u);
  }
}

// A pipe is kept as it comes, in a file no one else can see, and an
// interrupt ends the wait for more at once; so it does the wait for a
// FIFO's writer.
TEST_F(PlayProgram, StandardInputIsKeptUnnamedAndAnInterruptEndsTheWait) {
  std::filesystem::create_directory("t");
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  const std::string tool = "'" + std::string(AsctoolBinary) + "'";
  struct Case {
    std::string script;
    std::string message;
  };
  for (const Case& c :
       {Case{"(printf x; sleep 1; ls -A t > listing; sleep 3) | TMPDIR=t timeout -k 2 1 " + tool +
                 " play - 2>err",
             "asctool: standard input: interrupted\n"},
        Case{"TMPDIR=t timeout -k 2 1 " + tool + " play fifo 2>err", "asctool: fifo: interrupted\n"}}) {
    SCOPED_TRACE(c.script);
    const ProcessResult run = RunProcess("/bin/sh", {"-c", c.script + "; echo $?"}, dir_.path());
    // timeout's own status when the program ended at the TERM; 137 when it had to be killed.
    EXPECT_EQ(run.output, "124\n");
    EXPECT_TRUE(ReadFileBytes("listing").empty());
    EXPECT_TRUE(std::filesystem::is_empty("t"));
    const std::vector<std::uint8_t> err = ReadFileBytes("err");
    EXPECT_EQ(std::string(err.begin(), err.end()), c.message);
  }
}

// The power of one frequency in the samples (Goertzel).
double Power(const std::vector<std::int16_t>& samples, double hz, double rate) {
  const double w = 2 * std::numbers::pi * hz / rate;
  double s1 = 0, s2 = 0;
  for (const std::int16_t x : samples) {
    const double s0 = x + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

std::vector<std::int16_t> Samples(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

TEST_F(PlayProgram, TheSoundPlaysInStepUnlessMuted) {
  MakeClip({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=8", "-t", "2", "-c:a",
            "pcm_s16le"});
  ASSERT_TRUE(Ffmpeg({"-i", "clip.mkv", "-f", "s16le", "-ac", "1", "decoded.raw"}));
  const std::vector<std::int16_t> decoded = Samples("decoded.raw");
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", (dir_.path() + "/sound.raw").c_str(), 1);
  // The sound is the point here, not the look: the cheaper one starts sooner.
  const ToolRun played = RunAsctool({"play", "clip.mkv", "--look", "classic"});
  const ToolRun muted = RunAsctool({"play", "clip.mkv", "--mute", "--duration", "0.5"});
  ::unsetenv("SDL_AUDIODRIVER");
  ::unsetenv("SDL_DISKAUDIOFILE");
  ASSERT_EQ(played.status, 0) << played.err;
  ASSERT_EQ(muted.status, 0) << muted.err;
  // The device wrote the video's own samples, every one of them from the
  // start, after the silence it plays while the first picture is made.
  ASSERT_EQ(decoded.size(), 2u * 44100);
  ASSERT_EQ(decoded[0], 0);
  const std::vector<std::int16_t> sound = Samples("sound.raw");
  const auto nonzero = std::find_if(sound.begin(), sound.end(), [](std::int16_t x) { return x != 0; });
  ASSERT_NE(nonzero, sound.end());
  const std::size_t offset = static_cast<std::size_t>(nonzero - sound.begin()) - 1;
  EXPECT_LT(offset, 44100u / 2);
  ASSERT_GE(sound.size(), offset + decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) ASSERT_EQ(sound[offset + i], decoded[i]) << "sample " << i;
  const std::vector<std::int16_t> first(sound.begin() + static_cast<std::ptrdiff_t>(offset),
                                        sound.begin() + static_cast<std::ptrdiff_t>(offset) + 44100);
  EXPECT_GT(Power(first, 440, 44100), 1000 * Power(first, 660, 44100));
  // Without a device the sound system's own lines stay away: one line at
  // most, and only for a video with sound that is not muted.
  ::setenv("SDL_AUDIODRIVER", "alsa", 1);
  ::setenv("ALSA_CONFIG_PATH", (dir_.path() + "/no-such-alsa.conf").c_str(), 1);
  const ToolRun noDevice = RunAsctool({"play", "clip.mkv", "--duration", "0.3"});
  const ToolRun noDeviceMuted = RunAsctool({"play", "clip.mkv", "--mute", "--duration", "0.3"});
  ::unsetenv("SDL_AUDIODRIVER");
  ::unsetenv("ALSA_CONFIG_PATH");
  EXPECT_EQ(noDevice.status, 0);
  // A loaded machine may drop a frame, which is told on a line of its own.
  const auto withoutDropped = [](const std::string& err) {
    std::string kept;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
      if (line.find(" frames dropped") == std::string::npos) kept += line + "\n";
    return kept;
  };
  EXPECT_EQ(withoutDropped(noDevice.err),
            "asctool: clip.mkv: no sound device could be opened, so it plays without sound\n");
  EXPECT_EQ(withoutDropped(noDeviceMuted.err), "");
  // Muted, the sound device is never opened: no file appears.
  std::remove("sound.raw");
  const ToolRun again = RunAsctool({"play", "clip.mkv", "--mute", "--duration", "0.5"});
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(ReadFileBytes("sound.raw").empty());
}

void ExpectTerminalBack(PtyScreen& pty) {
  const tcflag_t flags = ICANON | ECHO | ISIG;
  EXPECT_EQ(pty.Modes().c_lflag & flags, pty.InitialModes().c_lflag & flags);
  EXPECT_TRUE(pty.Screen().CursorVisible());
  EXPECT_GE(pty.Screen().Cursor().first, ScreenRows);  // below the picture
}

PtyScreen::Options InTerminal(const ScopedTempDir& dir, std::vector<std::string> args) {
  PtyScreen::Options options;
  options.program = AsctoolBinary;
  options.args = std::move(args);
  options.workingDirectory = dir.path();
  options.rows = 60;
  options.columns = 100;
  return options;
}

bool ShowsAbove(PtyScreen& pty, const ScreenFrame& frame, int rows) {
  return FirstDifference(pty.Screen(), frame, rows).empty();
}

TEST_F(PlayProgram, InATerminalKeysEndItAndTheTerminalComesBack) {
  const ScreenFrame a = PatternFrame(3), b = PatternFrame(4);
  std::vector<std::uint8_t> bytes(a.begin(), a.end());
  bytes.insert(bytes.end(), b.begin(), b.end());
  WriteBytes("two.asc", bytes);
  struct Case {
    std::string key;
    int status;
  };
  for (const Case& c : {Case{"q", 0}, Case{"\x1b", 0}, Case{"\x03", 130}}) {
    SCOPED_TRACE(testing::PrintToString(c.key));
    PtyScreen pty(InTerminal(dir_, {"play", "two.asc", "--loop"}));
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_TRUE(pty.WaitFor([&](PtyScreen& s) { return ShowsAbove(s, a, ScreenRows); }));
      ASSERT_TRUE(pty.WaitFor([&](PtyScreen& s) { return ShowsAbove(s, b, ScreenRows); }));
    }
    EXPECT_FALSE(pty.Screen().CursorVisible());
    pty.Send(c.key);
    const auto status = pty.WaitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, c.status);
    ExpectTerminalBack(pty);
  }
}

TEST_F(PlayProgram, InATerminalNAndPGoThroughTheListAndLoopGoesRoundIt) {
  const std::vector<ScreenFrame> frames{PatternFrame(3), PatternFrame(4), PatternFrame(6)};
  const std::vector<std::string> names{"a.asc", "b.asc", "c.asc"};
  for (std::size_t i = 0; i < frames.size(); ++i)
    WriteBytes(names[i], std::vector<std::uint8_t>(frames[i].begin(), frames[i].end()));
  {
    PtyScreen pty(InTerminal(dir_, {"play", "a.asc", "b.asc", "c.asc", "--hold", "0"}));
    ASSERT_TRUE(pty.WaitFor([&](PtyScreen& s) { return ShowsAbove(s, frames[0], ScreenRows); }));
    struct Step {
      std::string key;
      std::size_t shows;
    };
    for (const Step& step :
         {Step{"n", 1}, Step{"\x1b[6~", 2}, Step{"p", 1}, Step{"\x1b[5~", 0}, Step{"p", 0}, Step{"N", 1}}) {
      SCOPED_TRACE(testing::PrintToString(step.key));
      pty.Send(step.key);
      ASSERT_TRUE(pty.WaitFor([&](PtyScreen& s) { return ShowsAbove(s, frames[step.shows], ScreenRows); }))
          << pty.Screen().ScreenText();
    }
    pty.Send("i");
    ASSERT_TRUE(pty.WaitFor([](PtyScreen& s) {
      return s.RowText(ScreenRows - 1).find("  2/3 b.asc") != std::string::npos;
    })) << pty.RowText(ScreenRows - 1);
    // Past the last input, playing ends.
    pty.Send("nn");
    const auto status = pty.WaitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
    ExpectTerminalBack(pty);
  }
  {
    // Held a while each, round and round.
    PtyScreen pty(InTerminal(dir_, {"play", "a.asc", "b.asc", "--hold", "0.2", "--loop"}));
    for (const std::size_t shows : {0, 1, 0, 1}) {
      ASSERT_TRUE(pty.WaitFor([&](PtyScreen& s) { return ShowsAbove(s, frames[shows], ScreenRows); }));
    }
    pty.Send("q");
    const auto status = pty.WaitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
  }
}

// A stopped play ended as a shell's `kill %1` ends it (the signal, then
// SIGCONT, while the shell holds the terminal) leaves the terminal as it
// was: the converting threads take no signal, the drawing one ends it.
TEST_F(PlayProgram, AStoppedPlayEndedByASignalLeavesTheTerminalBack) {
  MakeClip();
  for (const int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(testing::Message() << "signal " << sig << ", run " << run);
      PtyScreen::Options options =
          InTerminal(dir_, {"play", "clip.mkv", "--mute", "--look", "classic", "--loop"});
      options.jobControl = true;
      PtyScreen pty(options);
      ASSERT_TRUE(pty.WaitFor(
          [&](PtyScreen& s) {
            return std::any_of(film_.begin(), film_.end(), [&](const ScreenFrame& frame) {
              return ShowsAbove(s, frame, ScreenRows - 1);
            });
          },
          std::chrono::seconds(60)));
      pty.Send("\x1a");
      ASSERT_TRUE(
          pty.WaitFor([](PtyScreen& s) { return s.Output().find("[stopped]") != std::string::npos; }));
      pty.SignalJob(sig);
      pty.SignalJob(SIGCONT);
      // The shell notices the job's end once a line is typed, as a shell tells it at its next prompt.
      std::this_thread::sleep_for(500ms);
      pty.Send("\n");
      const auto status = pty.WaitForExit();
      ASSERT_TRUE(status.has_value());
      EXPECT_FALSE(status->exited);
      EXPECT_EQ(status->signal, sig);
      const tcflag_t flags = ICANON | ECHO | ISIG;
      EXPECT_EQ(pty.Modes().c_lflag & flags, pty.InitialModes().c_lflag & flags);
      EXPECT_TRUE(pty.Screen().CursorVisible());
    }
  }
}

// A hang-up in the middle of a storm of resizes ends play after its last
// write: no synchronized update is left open, the modes come back.
TEST_F(PlayProgram, AHangUpDuringResizesLeavesNoUpdateOpen) {
  MakeClip();
  static constexpr std::string_view SyncBegin = "\x1b[?2026h", SyncEnd = "\x1b[?2026l";
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    PtyScreen::Options options = InTerminal(dir_, {"play", "clip.mkv", "--mute", "--loop"});
    options.env = {{"TEXTPIC_DISPLAY", "terminal"}};
    PtyScreen pty(options);
    ASSERT_TRUE(pty.WaitFor([](PtyScreen& s) { return s.Output().find(SyncEnd) != std::string::npos; },
                            std::chrono::seconds(60)));
    for (int k = 0; k < 40; ++k) {
      pty.Resize(30 + k % 31, 60 + (7 * k) % 81);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      if (k == 10 + 5 * run) pty.Signal(SIGHUP);
    }
    const auto status = pty.WaitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->signal, SIGHUP);
    const std::string& out = pty.Output();
    const std::size_t lastBegin = out.rfind(SyncBegin);
    ASSERT_NE(lastBegin, std::string::npos);
    EXPECT_NE(out.find(SyncEnd, lastBegin), std::string::npos) << "a synchronized update left open";
    const tcflag_t flags = ICANON | ECHO | ISIG;
    EXPECT_EQ(pty.Modes().c_lflag & flags, pty.InitialModes().c_lflag & flags);
    EXPECT_TRUE(pty.Screen().CursorVisible());
  }
}

// The frame number the status line tells, or -1.
long StatusFrame(PtyScreen& pty) {
  const std::string row = pty.RowText(ScreenRows - 1);
  const std::size_t at = row.find(" frame ");
  if (at == std::string::npos || row.find("of 146 ") == std::string::npos ||
      row.find("paused") == std::string::npos)
    return -1;
  return std::stol(row.substr(at + 7));
}

TEST_F(PlayProgram, InATerminalAPausedFrameAndASeekShowTheFilmsFrames) {
  MakeClip();
  PtyScreen pty(InTerminal(dir_, {"play", "clip.mkv", "--look", "classic", "--mute"}));
  // The first picture waits for the video's module and decoder, which take
  // long on a loaded machine under the sanitizers; by then the film's clock
  // may have passed its first frames, so any of its frames counts as begun
  // (the bars above and below a picture look alike in every frame).
  ASSERT_TRUE(pty.WaitFor(
      [&](PtyScreen& s) {
        return std::any_of(film_.begin(), film_.end(),
                           [&](const ScreenFrame& frame) { return ShowsAbove(s, frame, ScreenRows - 1); });
      },
      std::chrono::seconds(60)));
  pty.Send(" i");
  ASSERT_TRUE(pty.WaitFor([&](PtyScreen& s) { return StatusFrame(s) >= 0; })) << pty.Screen().ScreenText();
  const long paused = StatusFrame(pty);
  ASSERT_LT(paused, 146 - 91);
  EXPECT_TRUE(ShowsAbove(pty, film_[static_cast<std::size_t>(paused)], ScreenRows - 1))
      << FirstDifference(pty.Screen(), film_[static_cast<std::size_t>(paused)], ScreenRows - 1);
  pty.Send("\x1b[C");  // right: 5 s on
  ASSERT_TRUE(pty.WaitFor([&](PtyScreen& s) { return StatusFrame(s) == paused + 91; }))
      << pty.RowText(ScreenRows - 1);
  EXPECT_TRUE(pty.WaitFor([&](PtyScreen& s) {
    return ShowsAbove(s, film_[static_cast<std::size_t>(paused + 91)], ScreenRows - 1);
  })) << FirstDifference(pty.Screen(), film_[static_cast<std::size_t>(paused + 91)], ScreenRows - 1);
  pty.Send("q");
  const auto status = pty.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  ExpectTerminalBack(pty);
  // Below the picture, a count of dropped frames only when some were dropped.
  for (int row = ScreenRows; row < 60; ++row)
    EXPECT_EQ(pty.RowText(row).find(" 0 of "), std::string::npos) << pty.Screen().ScreenText();
}

}  // namespace

namespace {

TEST_F(PlayProgram, InASmallTerminalTheStatusLineIsTheLastRowBesideTheWholePicture) {
  // A still in two colours: the top half blue, the bottom half red.
  ScreenFrame still{};
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c)
      PutCell(still, r, c, {' ', r < 25 ? std::uint8_t{0x10} : std::uint8_t{0x40}});
  WriteBytes("still.asc", std::vector<std::uint8_t>(still.begin(), still.end()));
  PtyScreen::Options options = InTerminal(dir_, {"play", "still.asc"});
  options.rows = 24;
  options.columns = 80;
  options.env = {{"TEXTPIC_DISPLAY", "terminal"}};
  PtyScreen pty(options);
  // 77 columns by 24 rows, from column 1 (`up`: moved up by lines below it).
  const auto whole = [](PtyScreen& s, int up = 0) {
    return s.CellAt(0, 1).background == VgaPalette[1] && s.CellAt(22 - up, 77).background == VgaPalette[4] &&
           s.CellAt(0, 0).background == EmulatedTerminal::DefaultBackground;
  };
  ASSERT_TRUE(pty.WaitFor(whole)) << pty.Screen().ScreenText();
  pty.Send("i");
  ASSERT_TRUE(pty.WaitFor([](PtyScreen& s) {
    return s.RowText(23).starts_with(" 0:00.00  frame 0  dropped 0");
  })) << pty.Screen().ScreenText();
  EXPECT_TRUE(whole(pty));
  EXPECT_EQ(pty.CellAt(23, 0).background, VgaPalette[7]);
  pty.Send("i");
  ASSERT_TRUE(pty.WaitFor([](PtyScreen& s) {
    return s.RowText(23) == std::string(80, ' ') && s.CellAt(23, 77).background == VgaPalette[4];
  }));
  pty.Send("iq");
  const auto status = pty.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  // The status line wiped, the picture moved up a line for the prompt.
  EXPECT_EQ(pty.RowText(23), std::string(80, ' '));
  EXPECT_EQ(pty.Screen().Cursor(), std::make_pair(23, 0));
  EXPECT_TRUE(pty.Screen().CursorVisible());
  EXPECT_TRUE(whole(pty, 1)) << pty.Screen().ScreenText();
}

}  // namespace
