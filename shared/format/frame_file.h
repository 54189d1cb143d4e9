// SPDX-License-Identifier: GPL-2.0-or-later
// Frame files as the players show them: whole frames of 8000 bytes, a
// partial last frame laid over the one before, and a still only when the
// size is exactly 8000 bytes (the players compare the 32-bit size). The
// reader takes frames on demand and never holds more than a frame's worth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "screen.h"

// What a file of `size` bytes holds.
struct FrameFileShape {
  std::uint64_t size = 0;

  bool Still() const { return IsStill(static_cast<std::uint32_t>(size)); }
  std::uint64_t WholeFrameCount() const { return WholeFrames(size); }
  std::uint64_t PartialBytes() const { return PartialFrameBytes(size); }
  // Frames the players show in one pass: a still is one; for a film the
  // partial last frame counts.
  std::uint64_t ShownFrameCount() const {
    return Still() ? 1 : WholeFrameCount() + (PartialBytes() > 0 ? 1 : 0);
  }
};

// The outcome of a read: the bytes of the frame that came (8000, fewer for
// a partial last frame, 0 past the end) or the errno of a failure.
struct FrameRead {
  std::size_t bytes = 0;
  int error = 0;
};

// Reads an open frame file. A regular file is read at offsets, in any
// order; anything else (a pipe, a FIFO) as a stream, forward only and at
// most StreamLimit bytes (more is the error EFBIG).
class FrameFileReader {
 public:
  // The longest stream taken: the longest film a player can play.
  static constexpr std::uint64_t StreamLimit = UINT32_MAX;

  // Reads from `fd`, closed at the end when `owned`.
  FrameFileReader(int fd, bool owned);
  ~FrameFileReader();
  FrameFileReader(FrameFileReader&& other) noexcept;
  FrameFileReader& operator=(FrameFileReader&&) = delete;
  FrameFileReader(const FrameFileReader&) = delete;
  FrameFileReader& operator=(const FrameFileReader&) = delete;

  // The errno of looking at the descriptor, 0 when it can be read.
  int OpenError() const { return openError_; }
  bool Seekable() const { return seekable_; }
  // The size: known at once for a regular file, at the end for a stream.
  std::optional<FrameFileShape> Shape() const;

  // Up to `count` bytes of the file's start, without taking them.
  FrameRead Peek(std::uint8_t* into, std::size_t count);
  // Whether the file is a still; on a stream, only before any frame is read.
  FrameRead IsStill(bool& still);
  // The next frame laid over `screen`: its bytes are screen[0, bytes).
  FrameRead Next(ScreenFrame& screen);
  // The screen while frame `index` is shown, on a blank screen: a partial
  // frame lies over the frame before it. 0 bytes: no such frame. On a
  // stream, only frames not yet passed.
  FrameRead ScreenOf(std::uint64_t index, ScreenFrame& screen);
  // Frames taken so far by Next.
  std::uint64_t NextIndex() const { return next_; }

 private:
  // Stream: make at least `count` bytes wait in the lookahead (fewer at the end).
  int Fill(std::size_t count);
  std::size_t ReadStream(std::uint8_t* into, std::size_t count, int& error);

  int fd_ = -1;
  bool owned_ = false;
  bool seekable_ = false;
  int openError_ = 0;
  std::uint64_t size_ = 0;           // regular file: at open; stream: bytes taken so far
  bool ended_ = false;               // stream: the end was seen
  std::vector<std::uint8_t> ahead_;  // stream: bytes read but not yet taken
  ScreenFrame previous_{};           // stream: the last frame taken, for a partial one after it
  std::uint64_t next_ = 0;
};
