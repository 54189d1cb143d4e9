// SPDX-License-Identifier: GPL-2.0-or-later
// A frame file of what the display showed, one frame a tick, so that it
// plays back as it was seen (pauses, seeks and dropped frames included).
// A still is kept as the one picture last shown.
#pragma once

#include "atomic_file.h"
#include "live_player.h"

class ShownRecorder final : public PlayObserver {
 public:
  ShownRecorder(AtomicFile& out, bool still) : out_(out), still_(still) {}
  void Shown(std::uint32_t tick, std::uint64_t frame, const ScreenFrame& screen) override;
  void Ended(std::uint32_t tick) override;
  // Whether what is played is one still (known once the input is open).
  void SetStill(bool still) { still_ = still; }

 private:
  void Write(std::uint32_t ticks);

  AtomicFile& out_;
  bool still_;
  bool have_ = false;
  ScreenFrame last_{};
  std::uint32_t since_ = 0;
};
