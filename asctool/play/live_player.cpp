// SPDX-License-Identifier: GPL-2.0-or-later
#include "live_player.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "film_timing.h"
#include "tool_error.h"

namespace {

constexpr std::uint8_t StatusAttribute = 0x70;  // black on light grey
constexpr auto PrimeSlice = std::chrono::milliseconds(20);

// Hands the display back however playing ends.
class ScreenHeld {
 public:
  explicit ScreenHeld(Host& host) : host_(host) {}
  ~ScreenHeld() { host_.Shutdown(); }
  ScreenHeld(const ScreenHeld&) = delete;
  ScreenHeld& operator=(const ScreenHeld&) = delete;

 private:
  Host& host_;
};

class LivePlayer {
 public:
  LivePlayer(Host& host, FrameSupply& supply, const LivePlayOptions& options, PlayObserver* observer,
             SoundOutput* sound)
      : host_(host),
        supply_(supply),
        options_(options),
        observer_(observer),
        sound_(sound),
        look_(options.look) {}

  // Plays on a screen already given (StartScreen).
  PlayResult Run() {
    std::uint32_t endTick = 0;
    if (Prime(0)) {
      for (;;) {
        if (HandleKeys() || Interrupted()) break;
        // A still waits for a key; with no keyboard left (a headless run
        // whose input has ended) it has been shown, and that is the end.
        if (options_.still && !options_.stillTicks && host_.KeysEnded()) {
          endTick = host_.Ticks();
          finished_ = true;
          break;
        }
        const std::uint32_t now = host_.Ticks();
        if (!paused_) {
          const std::uint64_t position = p0_ + static_cast<std::uint32_t>(now - t0_);
          if (options_.still) {
            if (options_.stillTicks && static_cast<std::uint32_t>(now - t0_) >= *options_.stillTicks) {
              endTick = t0_ + *options_.stillTicks;
              finished_ = true;
              break;
            }
          } else if (const std::optional<std::uint64_t> length = supply_.Length();
                     length && position >= *length) {
            CloseSegment(*length - 1);
            endTick = t0_ + static_cast<std::uint32_t>(*length - p0_);
            if (!options_.loop) {
              finished_ = true;
              break;
            }
            if (!Prime(0)) break;
            continue;
          } else {
            due_ = std::max(due_, position);
            ScreenFrame frame;
            if (const std::optional<std::uint64_t> got = supply_.TakeLatest(position, frame))
              Show(*got, frame, now);
          }
        }
        host_.Sleep(paused_ ? std::nullopt : std::optional<std::uint32_t>(now + 1), true);
      }
    }
    if (!finished_) {
      endTick = host_.Ticks();
      CloseSegment(std::min(due_, LastFrame()));
    }
    if (sound_ != nullptr) {
      if (finished_)
        sound_->Finish();
      else
        sound_->Stop();
    }
    PlayResult result;
    result.end = interrupted_ || Interrupted() ? PlayResult::End::Interrupted
                 : finished_                   ? PlayResult::End::Finished
                 : other_                      ? *other_
                                               : PlayResult::End::Quit;
    result.dropped = dropped_;
    result.due = dueTotal_;
    result.endTick = endTick;
    result.look = look_;
    return result;
  }

 private:
  std::uint64_t LastFrame() const {
    const std::optional<std::uint64_t> length = supply_.ExpectedLength();
    return length && *length > 0 ? *length - 1 : UINT64_MAX;
  }

  // Starts playing (or shows, when paused) at frame k, once it is ready;
  // false when an end was asked for meanwhile.
  bool Prime(std::uint64_t k) {
    supply_.SetLook(*look_);
    supply_.Restart(k);
    while (!supply_.WaitFor(k, PrimeSlice)) {
      // Only an end is taken while waiting; other keys would act on a frame not there yet.
      while (const std::optional<Key> key = host_.ReadKey())
        if (EndsPlaying(*key)) return false;
      if (Interrupted()) return false;
    }
    ScreenFrame frame;
    const std::uint32_t now = host_.Ticks();
    const std::optional<std::uint64_t> got = supply_.TakeLatest(k, frame);
    if (!got) {
      // Past the end: the end has come.
      const std::optional<std::uint64_t> length = supply_.Length();
      p0_ = length.value_or(k);
      t0_ = now;
      return true;
    }
    p0_ = k;
    t0_ = now;
    segmentClosed_ = false;
    segmentStart_ = k;
    due_ = k;
    shownInSegment_ = 0;
    Show(k, frame, now);
    if (sound_ != nullptr && !options_.still) {
      sound_->PlayFrom(k);
      if (paused_) sound_->Pause(true);
    }
    return true;
  }

  void Show(std::uint64_t k, const ScreenFrame& frame, std::uint32_t tick) {
    screen_ = frame;
    shown_ = k;
    ++shownInSegment_;
    if (observer_ != nullptr) observer_->Shown(tick, k, frame);
    Present();
  }

  void Present() {
    if (!status_) {
      host_.SetCaption({});
      host_.Present(screen_);
      return;
    }
    ScreenFrame shown = screen_;
    const std::string text = StatusText(
        static_cast<double>(options_.startMicroseconds) / 1e6 + FrameTimeSeconds(shown_), shown_,
        options_.still ? std::nullopt : supply_.ExpectedLength(), dropped_, *look_, paused_, options_.where);
    // A display with a line of its own shows the status there, the picture whole.
    if (host_.SetCaption(text)) {
      host_.Present(screen_);
      return;
    }
    const std::size_t row = (ScreenRows - 1) * ScreenColumns * 2;
    for (int c = 0; c < ScreenColumns; ++c) {
      shown[row + 2 * static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(
          static_cast<std::size_t>(c) < text.size() ? text[static_cast<std::size_t>(c)] : ' ');
      shown[row + 2 * static_cast<std::size_t>(c) + 1] = StatusAttribute;
    }
    host_.Present(shown);
  }

  // The frames of the stretch that ends now: those that came due and never showed are dropped.
  void CloseSegment(std::uint64_t lastDue) {
    if (segmentClosed_) return;
    segmentClosed_ = true;
    if (options_.still) return;
    const std::uint64_t came = lastDue >= segmentStart_ ? lastDue - segmentStart_ + 1 : 0;
    dueTotal_ += came;
    dropped_ += came > shownInSegment_ ? came - shownInSegment_ : 0;
  }

  bool EndsPlaying(const Key& key) {
    if (key.code == Key::Code::Interrupt || (key.code == Key::Code::Character && key.character == '\x03')) {
      interrupted_ = true;
      return true;
    }
    const bool character = key.code == Key::Code::Character;
    if (key.code == Key::Code::PageDown || (character && (key.character == 'n' || key.character == 'N'))) {
      other_ = PlayResult::End::Next;
      return true;
    }
    if (key.code == Key::Code::PageUp || (character && (key.character == 'p' || key.character == 'P'))) {
      other_ = PlayResult::End::Previous;
      return true;
    }
    return key.code == Key::Code::Escape ||
           (key.code == Key::Code::Character && (key.character == 'q' || key.character == 'Q'));
  }

  std::uint64_t Position() const {
    if (options_.still) return 0;  // one frame, whatever the time
    return paused_ ? pausedAt_ : p0_ + static_cast<std::uint32_t>(host_.Ticks() - t0_);
  }

  // True when playing is to end.
  bool HandleKeys() {
    while (const std::optional<Key> key = host_.ReadKey()) {
      if (EndsPlaying(*key)) return true;
      if (key->code == Key::Code::Character) {
        switch (key->character) {
          case ' ':
            TogglePause();
            break;
          case 'i':
          case 'I':
            status_ = !status_;
            Present();
            break;
          case 'l':
          case 'L':
            if (supply_.Converts()) {
              look_ = &NextLook(*look_);
              if (!Restart(Position())) return true;
            } else {
              Present();  // the status line tells the look
            }
            break;
          default:
            break;
        }
      } else if (!options_.still) {
        const std::int64_t seconds = key->code == Key::Code::Left    ? -5
                                     : key->code == Key::Code::Right ? 5
                                     : key->code == Key::Code::Down  ? -30
                                     : key->code == Key::Code::Up    ? 30
                                                                     : 0;
        if (seconds != 0 && !Seek(seconds)) return true;
      }
    }
    return false;
  }

  void TogglePause() {
    if (options_.still) return;
    const std::uint32_t now = host_.Ticks();
    if (!paused_) {
      // Held on the frame that is up; the next one comes with the resume.
      pausedAt_ = shown_;
      paused_ = true;
      if (sound_ != nullptr) sound_->Pause(true);
    } else {
      paused_ = false;
      p0_ = pausedAt_ + 1;
      t0_ = now;
      if (sound_ != nullptr) sound_->Pause(false);
    }
    Present();
  }

  // Plays on from frame k after a change of place or look.
  bool Restart(std::uint64_t k) {
    CloseSegment(paused_ ? pausedAt_ : std::min(due_, LastFrame()));
    if (!Prime(k)) return false;
    if (paused_) pausedAt_ = k;
    return true;
  }

  bool Seek(std::int64_t seconds) {
    const std::uint64_t step = FramesForMicroseconds(std::abs(seconds) * 1000000);
    const std::uint64_t from = Position();
    std::uint64_t to = seconds < 0 ? (from > step ? from - step : 0) : from + step;
    to = std::min(to, LastFrame());
    return Restart(to);
  }

  Host& host_;
  FrameSupply& supply_;
  const LivePlayOptions& options_;
  PlayObserver* observer_;
  SoundOutput* sound_;
  const Look* look_;
  ScreenFrame screen_ = BlankFrame();
  std::uint64_t shown_ = 0;
  std::uint64_t p0_ = 0;  // the frame due at tick t0_
  std::uint32_t t0_ = 0;
  bool paused_ = false;
  std::uint64_t pausedAt_ = 0;
  bool status_ = false;
  bool finished_ = false;
  bool interrupted_ = false;
  std::optional<PlayResult::End> other_;  // n or p
  std::uint64_t segmentStart_ = 0;
  std::uint64_t shownInSegment_ = 0;
  std::uint64_t due_ = 0;
  bool segmentClosed_ = true;  // until the first frame is up
  std::uint64_t dropped_ = 0;
  std::uint64_t dueTotal_ = 0;
};

}  // namespace

std::string StatusText(double seconds, std::uint64_t frame, std::optional<std::uint64_t> length,
                       std::uint64_t dropped, const Look& look, bool paused, const std::string& where) {
  char text[320];
  const int minutes = static_cast<int>(seconds / 60);
  std::string of = length ? " of " + std::to_string(*length) : "";
  std::snprintf(text, sizeof text, " %d:%05.2f  frame %llu%s  dropped %llu  look %s%s%s%s", minutes,
                seconds - 60.0 * minutes, static_cast<unsigned long long>(frame), of.c_str(),
                static_cast<unsigned long long>(dropped), std::string(look.Name()).c_str(),
                paused ? "  paused" : "", where.empty() ? "" : "  ", where.c_str());
  return text;
}

std::string WhereText(std::size_t index, std::size_t count, const std::string& name, std::size_t room) {
  const std::string place = std::to_string(index + 1) + "/" + std::to_string(count) + " ";
  std::string shown = name;
  // The status row holds single bytes: what is not printable ASCII shows as '?'.
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
  const std::size_t left = room > place.size() + 3 ? room - place.size() : 3;
  if (shown.size() > left) shown = "..." + shown.substr(shown.size() - (left - 3));
  return place + shown;
}

namespace {

void StartScreen(Host& host) {
  host.ReadKey();  // keys are read from now on, Ctrl-C included
  host.InitScreen(BlankFrame());
  host.HideCursor();
}

}  // namespace

PlayResult PlayLive(Host& host, FrameSupply& supply, const LivePlayOptions& options, PlayObserver* observer,
                    SoundOutput* sound) {
  ScreenHeld held(host);
  StartScreen(host);
  const PlayResult result = LivePlayer(host, supply, options, observer, sound).Run();
  if (observer != nullptr) observer->Ended(result.endTick);
  return result;
}

PlayListResult PlayList(Host& host, std::size_t count, const std::function<PlayItem(std::size_t)>& open,
                        bool loop, const Look& look, PlayObserver* observer) {
  PlayListResult list;
  if (count == 0) return list;
  ScreenHeld held(host);
  StartScreen(host);
  const Look* current = &look;
  std::size_t index = 0;
  bool forward = true;
  std::size_t failedInARow = 0;
  std::optional<std::uint32_t> endTick;
  for (;;) {
    std::optional<PlayItem> item;
    try {
      item = open(index);
      failedInARow = 0;
    } catch (const ToolError& e) {
      list.passedOver.emplace_back(e.what());
      ++failedInARow;
    }
    // Back past the first input that cannot be played, the way is forward again.
    PlayResult::End end =
        forward || (index == 0 && !loop) ? PlayResult::End::Next : PlayResult::End::Previous;
    if (item) {
      item->options.look = current;
      const PlayResult result =
          LivePlayer(host, *item->supply, item->options, observer, item->sound.get()).Run();
      item->sound.reset();
      current = result.look;
      list.dropped += result.dropped;
      list.due += result.due;
      endTick = result.endTick;
      end = result.end;
    }
    if (Interrupted()) end = PlayResult::End::Interrupted;
    if (end == PlayResult::End::Quit || end == PlayResult::End::Interrupted) {
      list.end = end;
      break;
    }
    // An input that cannot be played is passed over, once round the list at most.
    if (failedInARow >= count) break;
    forward = end != PlayResult::End::Previous;
    if (forward) {
      if (index + 1 < count) {
        ++index;
      } else if (loop) {
        index = 0;
      } else {
        break;
      }
    } else {
      index = index > 0 ? index - 1 : (loop ? count - 1 : 0);
    }
  }
  if (observer != nullptr && endTick) observer->Ended(*endTick);
  return list;
}
