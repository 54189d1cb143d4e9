// SPDX-License-Identifier: GPL-2.0-or-later
#include "frame_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "media_signature.h"
#include "tool_error.h"

void FailedRead(const std::string& path, int error) {
  if (error == EFBIG)
    throw ToolError(path, "longer than " + std::to_string(FrameFileReader::StreamLimit) +
                              " bytes, more than a player plays; give it as a file");
  throw ToolError(path, std::string("cannot read: ") + std::strerror(error));
}

FrameFileReader OpenFrameFile(const std::string& path) {
  const bool standardInput = path == "-";
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) FailedRead(path, errno);
  FrameFileReader file(fd, !standardInput);
  if (file.OpenError() != 0) FailedRead(path, file.OpenError());
  struct stat st {};
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
    throw ToolError(path, "a device, not a frame file");

  std::uint8_t start[SignatureBytes];
  const FrameRead peeked = file.Peek(start, sizeof start);
  if (peeked.error != 0) FailedRead(path, peeked.error);
  switch (RecogniseMedia({start, peeked.bytes})) {
    case MediaKind::Picture:
      throw ToolError(path, "a picture, not a frame file (asctool convert makes one)");
    case MediaKind::Video:
      throw ToolError(path, "a video, not a frame file (asctool film makes one)");
    case MediaKind::Unknown:
      break;
  }
  return file;
}

FrameFileShape ShapeOf(const std::string& path, FrameFileReader& file) {
  ScreenFrame scratch{};
  while (!file.Shape()) {
    const FrameRead read = file.Next(scratch);
    if (read.error != 0) FailedRead(path, read.error);
  }
  return *file.Shape();
}

ScreenFrame FrameOfFile(const std::string& path, FrameFileReader& file, std::uint64_t index) {
  ScreenFrame screen{};
  const FrameRead read = file.ScreenOf(index, screen);
  if (read.error != 0) FailedRead(path, read.error);
  if (read.bytes > 0) return screen;
  // Past the end: how many frames there are, for the message.
  const FrameFileShape shape = ShapeOf(path, file);
  if (shape.ShownFrameCount() == 0) throw ToolError(path, "no frames (empty file)");
  throw ToolError(path, "no frame " + std::to_string(index) + " (frames 0 to " +
                            std::to_string(shape.ShownFrameCount() - 1) + ")");
}
