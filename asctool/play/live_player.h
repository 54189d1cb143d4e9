// SPDX-License-Identifier: GPL-2.0-or-later
// Playing as the frames are made: the clock, the keys and what the display
// shows, on any host. Film frame k is due at the k-th tick after playing
// started; a frame not ready in its tick is left out (dropped), and the
// clock goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <optional>

#include "frame_supply.h"
#include "host.h"
#include "looks.h"
#include "tick_rate.h"

struct LivePlayOptions {
  bool loop = false;                        // from the start again at the end
  bool still = false;                       // one picture, held until a key
  std::optional<std::uint32_t> stillTicks;  // or for this long
  const Look* look = FindLook("classic");
  std::int64_t startMicroseconds = 0;  // the source's time at frame 0, for the status line
  std::string where;                   // the input and its place in the list, for the status line
};

// What was shown, for a recording and for the tests.
class PlayObserver {
 public:
  virtual ~PlayObserver() = default;
  // A new picture (film frame `frame`) went up at `tick`.
  virtual void Shown(std::uint32_t tick, std::uint64_t frame, const ScreenFrame& screen) = 0;
  // Playing ended at `tick`: the last picture was up until then.
  virtual void Ended(std::uint32_t /*tick*/) {}
};

// The sound, kept in step with the pictures.
class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // Plays from film frame k's time on.
  virtual void PlayFrom(std::uint64_t frame) = 0;
  virtual void Pause(bool paused) = 0;
  virtual void Stop() = 0;
  // Stops once what is on its way has been heard (the pictures have ended).
  virtual void Finish() { Stop(); }
};

struct PlayResult {
  // Next and Previous: n (PageDown) and p (PageUp) asked for another input.
  enum class End { Finished, Quit, Interrupted, Next, Previous };
  End end = End::Finished;
  std::uint32_t endTick = 0;   // the last picture was up until then
  const Look* look = nullptr;  // the look at the end (the l key changes it)
  std::uint64_t dropped = 0;   // frames that came due and were never shown
  std::uint64_t due = 0;       // frames that came due
};

// Keys: space pauses and resumes, left and right seek 5 s, down and up 30 s,
// `l` changes the look, `i` shows a status line over the last row, n and
// PageDown, p and PageUp end it for another input, q and Esc end, and so
// does Ctrl-C (as Interrupted). The host is given the screen at the start
// and handed back (Shutdown) at every end.
PlayResult PlayLive(Host& host, FrameSupply& supply, const LivePlayOptions& options,
                    PlayObserver* observer = nullptr, SoundOutput* sound = nullptr);

// One input of a list, ready to play.
struct PlayItem {
  std::unique_ptr<FrameSupply> supply;
  std::unique_ptr<SoundOutput> sound;
  LivePlayOptions options;  // its look is replaced by the one in use
};

// Inputs played in turn on one screen: each ends at its own end or at n
// and p; `loop` goes round the list. `open(i)` makes input i ready, or
// throws ToolError: that input is passed over and its message kept.
struct PlayListResult {
  PlayResult::End end = PlayResult::End::Finished;
  std::uint64_t dropped = 0;
  std::uint64_t due = 0;
  std::vector<std::string> passedOver;  // the messages of inputs that could not be played
};
PlayListResult PlayList(Host& host, std::size_t count, const std::function<PlayItem(std::size_t)>& open,
                        bool loop, const Look& look, PlayObserver* observer = nullptr);

// The time of film frame k after frame 0, in microseconds rounded down.
inline std::int64_t FrameMicroseconds(std::uint64_t frame) {
  return static_cast<std::int64_t>(static_cast<TickWide>(frame) * TimerDivisor * 1000000u / TimerInputHz);
}

// The status line's text.
std::string StatusText(double seconds, std::uint64_t frame, std::optional<std::uint64_t> length,
                       std::uint64_t dropped, const Look& look, bool paused, const std::string& where = "");
// The status line's place of input `index` (from 0) of `count` and its name,
// "3/12 name", shortened from the left to fit `room` characters.
std::string WhereText(std::size_t index, std::size_t count, const std::string& name, std::size_t room = 40);
