// SPDX-License-Identifier: GPL-2.0-or-later
#include "virtual_host.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "runerror.h"

ScreenFrame VirtualHost::ScreenAt(std::uint32_t tick) const {
  ScreenFrame shown = BlankFrame();
  for (const Shot& shot : shots_) {
    if (static_cast<std::int32_t>(shot.tick - tick) > 0) break;
    shown = shot.frame;
  }
  return shown;
}

std::vector<std::uint32_t> VirtualHost::TicksShowing(const ScreenFrame& frame) const {
  std::vector<std::uint32_t> ticks;
  for (const Shot& shot : shots_)
    if (shot.frame == frame) ticks.push_back(shot.tick);
  return ticks;
}

void VirtualHost::InitScreen(const ScreenFrame& memory) {
  initialised = true;
  shots_.push_back({now_, memory});
}

void VirtualHost::Present(const ScreenFrame& memory) {
  ++presents;
  if (shots_.empty() || shots_.back().frame != memory) shots_.push_back({now_, memory});
}

void VirtualHost::CountPoll() {
  if (++polls_without_sleep_ > 100000) throw VirtualTimeExhausted("polled without sleeping");
}

std::uint32_t VirtualHost::Ticks() {
  CountPoll();
  return now_;
}

bool VirtualHost::KeyPending() {
  CountPoll();
  return (key_tick_ && static_cast<std::int32_t>(now_ - *key_tick_) >= 0) || TypedDue();
}

std::optional<Key> VirtualHost::ReadKey() {
  CountPoll();
  if (!TypedDue()) return std::nullopt;
  const Key key = typed_.front().key;
  typed_.pop_front();
  return key;
}

void VirtualHost::Advance(std::uint32_t to) {
  if (static_cast<std::int32_t>(to - limit_) > 0) throw VirtualTimeExhausted("script ended");
  now_ = to;
  polls_without_sleep_ = 0;
  if (on_advance) on_advance(now_);
}

void VirtualHost::Sleep(std::optional<std::uint32_t> untilTick, bool wakeOnKey) {
  const bool pending = (key_tick_ && static_cast<std::int32_t>(now_ - *key_tick_) >= 0) || TypedDue();
  if (wakeOnKey && pending) return;
  std::optional<std::uint32_t> wake = untilTick;
  const auto earlier = [&wake](std::uint32_t tick) {
    if (!wake || static_cast<std::int32_t>(tick - *wake) < 0) wake = tick;
  };
  if (wakeOnKey && key_tick_) earlier(*key_tick_);
  if (wakeOnKey && !typed_.empty()) earlier(typed_.front().tick);
  if (!wake) throw VirtualTimeExhausted("waits for ever");
  if (static_cast<std::int32_t>(*wake - now_) > 0)
    Advance(*wake);
  else
    polls_without_sleep_ = 0;  // a sleep that was due already is still a sleep
}

namespace {
[[noreturn]] void ThrowRunError(std::uint16_t code, const std::string& report) {
  throw RunErrorStop{code, report};
}
}  // namespace

ScopedRunErrorThrows::ScopedRunErrorThrows() { SetRunErrorHook(&ThrowRunError); }
ScopedRunErrorThrows::~ScopedRunErrorThrows() { SetRunErrorHook(nullptr); }

ScreenFrame FilledFrame(std::uint8_t character, std::uint8_t attribute) {
  ScreenFrame frame{};
  for (std::size_t i = 0; i < FrameBytes; i += 2) {
    frame[i] = character;
    frame[i + 1] = attribute;
  }
  return frame;
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> FilmBytes(const std::vector<ScreenFrame>& frames, const ScreenFrame* partial,
                                    std::size_t extra) {
  std::vector<std::uint8_t> bytes;
  for (const ScreenFrame& f : frames) bytes.insert(bytes.end(), f.begin(), f.end());
  if (partial != nullptr)
    bytes.insert(bytes.end(), partial->begin(), partial->begin() + static_cast<std::ptrdiff_t>(extra));
  return bytes;
}

ScopedTempDir::ScopedTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "textpic-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  std::filesystem::remove_all(path_, ignored);
}
