// SPDX-License-Identifier: GPL-2.0-or-later
#include "recorder.h"

void ShownRecorder::Write(std::uint32_t ticks) {
  for (std::uint32_t i = 0; i < ticks; ++i) out_.Write(last_.data(), last_.size());
}

void ShownRecorder::Shown(std::uint32_t tick, std::uint64_t, const ScreenFrame& screen) {
  if (have_ && !still_) Write(tick - since_);
  last_ = screen;
  since_ = tick;
  have_ = true;
}

void ShownRecorder::Ended(std::uint32_t tick) {
  if (!have_) return;
  // The last picture was up at least for the tick it went up in.
  const std::uint32_t ticks = still_ ? 1 : tick - since_;
  Write(ticks == 0 ? 1 : ticks);
  have_ = false;
}
