#include "frame_file.h"

#include <algorithm>

ScreenFrame FrameFileView::ScreenOf(std::uint64_t index) const {
  ScreenFrame screen = BlankFrame();
  const std::uint64_t whole = WholeFrameCount();
  const auto copy = [&](std::uint64_t frame, std::size_t count) {
    const auto from = bytes_.begin() + static_cast<std::ptrdiff_t>(frame * FrameBytes);
    std::copy(from, from + static_cast<std::ptrdiff_t>(count), screen.begin());
  };
  if (index < whole) {
    copy(index, FrameBytes);
  } else {
    if (index > 0) copy(index - 1, FrameBytes);
    copy(index, static_cast<std::size_t>(PartialBytes()));
  }
  return screen;
}
