// SPDX-License-Identifier: GPL-2.0-or-later
// The frame file reader: the same frames, still test and size from a
// regular file (read at offsets) and from a pipe (read once, forward).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "frame_file.h"
#include "virtual_host.h"

namespace {

// A file of `size` bytes whose byte i is i * 7 + i / 8000 (each frame differs).
std::vector<std::uint8_t> Bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / FrameBytes);
  return bytes;
}

// What a player shows while frame k is up: a partial frame over the one before.
ScreenFrame Expected(const std::vector<std::uint8_t>& bytes, std::size_t k) {
  ScreenFrame screen = BlankFrame();
  const auto lay = [&](std::size_t frame) {
    const std::size_t at = frame * FrameBytes;
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
              bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + FrameBytes)),
              screen.begin());
  };
  if (k > 0) lay(k - 1);
  lay(k);
  return screen;
}

// A pipe that a thread fills with `bytes`; the read end is returned.
int PipeOf(const std::vector<std::uint8_t>& bytes, std::thread& writer) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  writer = std::thread([bytes, fd = ends[1]] {
    [[maybe_unused]] const ssize_t ignored = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
  });
  return ends[0];
}

TEST(FrameFileReader, RegularFilesAndPipesGiveTheSameFrames) {
  const struct {
    std::size_t size;
    std::uint64_t shown;
    bool still;
  } cases[] = {
      {0, 0, false},     {5000, 1, false},  {8000, 1, true},    {12000, 2, false},
      {16000, 2, false}, {16001, 3, false}, {73536, 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::vector<std::uint8_t> bytes = Bytes(c.size);
    ScopedTempDir dir;
    WriteBytes("film.asc", bytes);
    for (const bool pipe : {false, true}) {
      SCOPED_TRACE(pipe ? "pipe" : "regular file");
      std::thread writer;
      const int fd = pipe ? PipeOf(bytes, writer) : ::open("film.asc", O_RDONLY);
      {
        FrameFileReader file(fd, true);
        EXPECT_EQ(file.Seekable(), !pipe);
        bool still = !c.still;
        EXPECT_EQ(file.IsStill(still).error, 0);
        EXPECT_EQ(still, c.still);
        // Each frame as shown, then nothing past the last.
        ScreenFrame screen{};
        for (std::uint64_t k = 0; k <= c.shown; ++k) {
          const FrameRead read = file.ScreenOf(k, screen);
          EXPECT_EQ(read.error, 0);
          if (k == c.shown) {
            EXPECT_EQ(read.bytes, 0u);
          } else {
            EXPECT_EQ(read.bytes, std::min<std::size_t>(FrameBytes, c.size - k * FrameBytes));
            EXPECT_TRUE(screen == Expected(bytes, k)) << "frame " << k;
          }
        }
        ASSERT_TRUE(file.Shape().has_value());
        EXPECT_EQ(file.Shape()->size, c.size);
        EXPECT_EQ(file.Shape()->ShownFrameCount(), c.shown);
        if (!pipe) {
          // At offsets, in any order.
          EXPECT_EQ(file.ScreenOf(0, screen).error, 0);
          if (c.shown > 0) {
            EXPECT_TRUE(screen == Expected(bytes, 0));
          }
        }
      }
      if (writer.joinable()) writer.join();
    }
  }
}

TEST(FrameFileReader, TheStillTestComparesThe32BitSize) {
  // 2^32 + 8000 bytes is a still to a player, which compares 32 bits.
  EXPECT_TRUE((FrameFileShape{(std::uint64_t{1} << 32) + FrameBytes}.Still()));
  EXPECT_EQ((FrameFileShape{(std::uint64_t{1} << 32) + FrameBytes}.ShownFrameCount()), 1u);
  EXPECT_FALSE(FrameFileShape{FrameBytes + 65536}.Still());
}

TEST(FrameFileReader, PeekLeavesTheBytesForTheFrames) {
  const std::vector<std::uint8_t> bytes = Bytes(9000);
  std::thread writer;
  FrameFileReader file(PipeOf(bytes, writer), true);
  std::uint8_t start[16];
  const FrameRead peeked = file.Peek(start, sizeof start);
  EXPECT_EQ(peeked.bytes, sizeof start);
  EXPECT_TRUE(std::equal(start, start + sizeof start, bytes.begin()));
  ScreenFrame screen = BlankFrame();
  EXPECT_EQ(file.Next(screen).bytes, FrameBytes);
  EXPECT_TRUE(std::equal(screen.begin(), screen.end(), bytes.begin()));
  EXPECT_EQ(file.Next(screen).bytes, 1000u);
  EXPECT_EQ(file.Next(screen).bytes, 0u);
  writer.join();
}

}  // namespace
