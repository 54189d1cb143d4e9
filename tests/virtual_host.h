// SPDX-License-Identifier: GPL-2.0-or-later
// A host on a virtual tick clock with scripted keys, recording each picture
// the display was given and the tick at which it was given, so that the
// programs' timing is tested without sleeping.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host.h"

// Thrown when the program would wait past the script's end, or polls without
// ever sleeping (a spin).
struct VirtualTimeExhausted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class VirtualHost final : public Host {
 public:
  explicit VirtualHost(std::uint32_t startTick = 1000) : now_(startTick) {}

  // A key is pending from this tick on (it stays pending: nobody takes it).
  void PressKeyAt(std::uint32_t tick) { key_tick_ = tick; }
  // A key to be read from this tick on (ReadKey takes it); keys come in the
  // order typed.
  void TypeKeyAt(std::uint32_t tick, Key key) { typed_.push_back({tick, key}); }
  // Waiting past this tick ends the run with VirtualTimeExhausted.
  void SetLimit(std::uint32_t tick) { limit_ = tick; }
  std::uint32_t Now() const { return now_; }

  struct Shot {
    std::uint32_t tick;
    ScreenFrame frame;
  };
  // One entry per change of the presented picture.
  const std::vector<Shot>& Shots() const { return shots_; }
  // What the display showed at a tick (blank before the first shot).
  ScreenFrame ScreenAt(std::uint32_t tick) const;
  // The ticks at which the picture changed to `frame`.
  std::vector<std::uint32_t> TicksShowing(const ScreenFrame& frame) const;

  // Called each time the clock moves on, with the new tick (to change files
  // while a program runs, say).
  std::function<void(std::uint32_t)> on_advance;

  bool initialised = false;
  bool cursor_hidden = false;
  bool shut_down = false;
  int presents = 0;

  void InitScreen(const ScreenFrame& memory) override;
  void HideCursor() override { cursor_hidden = true; }
  void Present(const ScreenFrame& memory) override;
  std::uint32_t Ticks() override;
  bool KeyPending() override;
  std::optional<Key> ReadKey() override;
  void Sleep(std::optional<std::uint32_t> untilTick, bool wakeOnKey) override;
  void Shutdown() override { shut_down = true; }

 private:
  void Advance(std::uint32_t to);
  void CountPoll();

  std::uint32_t now_;
  std::optional<std::uint32_t> key_tick_;
  struct Typed {
    std::uint32_t tick;
    Key key;
  };
  std::deque<Typed> typed_;
  bool TypedDue() const {
    return !typed_.empty() && static_cast<std::int32_t>(now_ - typed_.front().tick) >= 0;
  }
  std::uint32_t limit_ = 1000000;
  std::vector<Shot> shots_;
  long polls_without_sleep_ = 0;
};

// Installs a host for the life of the value.
class ScopedHost {
 public:
  explicit ScopedHost(Host& host) { SetHost(&host); }
  ~ScopedHost() { SetHost(nullptr); }
  ScopedHost(const ScopedHost&) = delete;
  ScopedHost& operator=(const ScopedHost&) = delete;
};

// The run-time error stop, thrown instead of ending the test process.
struct RunErrorStop {
  std::uint16_t code;
  std::string report;
};
class ScopedRunErrorThrows {
 public:
  ScopedRunErrorThrows();
  ~ScopedRunErrorThrows();
  ScopedRunErrorThrows(const ScopedRunErrorThrows&) = delete;
  ScopedRunErrorThrows& operator=(const ScopedRunErrorThrows&) = delete;
};

// A frame whose every cell holds the same character and attribute.
ScreenFrame FilledFrame(std::uint8_t character, std::uint8_t attribute);
// Writes bytes to a file, replacing it.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
// A film: the frames back to back, plus `extra` bytes of a further frame.
std::vector<std::uint8_t> FilmBytes(const std::vector<ScreenFrame>& frames,
                                    const ScreenFrame* partial = nullptr, std::size_t extra = 0);

// A fresh empty directory that becomes the current one; removed afterwards.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};
