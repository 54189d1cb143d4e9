/*
 * Reads a whole frame file into memory in one go, then builds single screens from those bytes by
 * index, including a last one whose data stops partway.
 */
#include "frame_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tool_error.h"

FrameFileView FrameFileView::Load(const std::string& path) {
  const auto fail = [&](int error) { return ToolError(path, std::string("cannot read: ") + std::strerror(error)); };
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fail(errno);
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which may overwrite errno.
      const int error = errno;
      close(fd);
      throw fail(error);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  close(fd);
  return FrameFileView(std::move(bytes));
}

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
    // The trailing partial frame is laid over the frame before it, so what it lacks keeps its
    // earlier contents: with 2 whole frames and 100 bytes over, index 2 gives frame 1 with its
    // first 100 bytes replaced.
    if (index > 0) copy(index - 1, FrameBytes);
    copy(index, static_cast<std::size_t>(PartialBytes()));
  }
  return screen;
}
