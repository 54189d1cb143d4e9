// SPDX-License-Identifier: GPL-2.0-or-later
// Any bytes as a frame file, read at offsets and as a stream: the reader
// gives each frame whole, a partial last one, then nothing, and both ways
// agree on what the file holds.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frame_file.h"
#include "write_all.h"

namespace {

// Every frame in order; aborts on a read that is not what the size says.
std::uint64_t ReadAll(FrameFileReader& reader, std::size_t size, ScreenFrame& last) {
  if (reader.OpenError() != 0) std::abort();
  bool still = false;
  if (reader.IsStill(still).error != 0 || still != (size == FrameBytes)) std::abort();
  std::uint64_t taken = 0, frames = 0;
  for (;;) {
    const FrameRead r = reader.Next(last);
    if (r.error != 0 || r.bytes > FrameBytes) std::abort();
    if (r.bytes == 0) break;
    taken += r.bytes;
    ++frames;
    if (r.bytes < FrameBytes && taken != size) std::abort();  // only the last is partial
  }
  if (taken != size || reader.Next(last).bytes != 0) std::abort();
  const auto shape = reader.Shape();
  if (!shape || shape->size != size || (!shape->Still() && shape->ShownFrameCount() != frames)) std::abort();
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ScreenFrame atOffsets, streamed, jumped;
  // Both ways start from the blank screen a jump starts from.
  atOffsets = BlankFrame();
  streamed = BlankFrame();
  const int file = ::memfd_create("frames", MFD_CLOEXEC);
  if (file < 0 || WriteAll(file, data, size) != 0) std::abort();
  FrameFileReader seekable(file, true);
  if (!seekable.Seekable()) std::abort();
  const std::uint64_t frames = ReadAll(seekable, size, atOffsets);
  if (frames > 0) {
    // The last frame at once shows what reading them all showed.
    if (seekable.ScreenOf(frames - 1, jumped).error != 0 || jumped != atOffsets) std::abort();
    if (seekable.ScreenOf(frames, jumped).bytes != 0) std::abort();
  }

  // A pipe holds this much without a reader.
  int ends[2];
  if (size > 60000 || ::pipe2(ends, O_CLOEXEC) != 0) return 0;
  if (WriteAll(ends[1], data, size) != 0) std::abort();
  ::close(ends[1]);
  FrameFileReader stream(ends[0], true);
  if (stream.Seekable() || ReadAll(stream, size, streamed) != frames || streamed != atOffsets) std::abort();
  return 0;
}
