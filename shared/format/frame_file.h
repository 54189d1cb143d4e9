// Frame files as the players show them: whole frames, and a partial last
// frame laid over the one before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "screen.h"

class FrameFileView {
 public:
  explicit FrameFileView(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::uint64_t Size() const { return bytes_.size(); }
  bool IsStill() const { return bytes_.size() == FrameBytes; }
  std::uint64_t WholeFrameCount() const { return WholeFrames(bytes_.size()); }
  std::uint64_t PartialBytes() const { return PartialFrameBytes(bytes_.size()); }
  // Frames the players show in one pass: the partial last frame is one.
  std::uint64_t ShownFrameCount() const { return WholeFrameCount() + (PartialBytes() > 0 ? 1 : 0); }

  // The screen while frame `index` (< ShownFrameCount) is shown: a partial
  // frame lies over the frame before it, or over the blank screen when it
  // is the only one.
  ScreenFrame ScreenOf(std::uint64_t index) const;

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};
