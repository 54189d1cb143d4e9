// SPDX-License-Identifier: GPL-2.0-or-later
#include "render_gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include "atomic_file.h"
#include "frame_source.h"
#include "tick_rate.h"
#include "palette.h"
#include "screen_pixels.h"
#include "tool_error.h"

namespace {

std::uint64_t RoundedCentiseconds(std::uint64_t ticks) {
  const std::uint64_t numerator = ticks * 100 * TimerDivisor;
  return (2 * numerator + TimerInputHz) / (2 * TimerInputHz);
}

struct Sink {
  AtomicFile* out;
  std::exception_ptr failure;
};

int WriteToSink(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* sink = static_cast<Sink*>(gif->UserData);
  // giflib is C: nothing may be thrown through it.
  try {
    sink->out->Write(bytes, static_cast<std::size_t>(length));
    return length;
  } catch (...) {
    sink->failure = std::current_exception();
    return 0;
  }
}

// The cells that differ between two screens, as a rectangle of cells.
struct CellRect {
  int top, left, bottom, right;  // bottom and right exclusive
};
CellRect ChangedCells(const ScreenFrame& before, const ScreenFrame& after) {
  CellRect r{ScreenRows, ScreenColumns, 0, 0};
  for (int row = 0; row < ScreenRows; ++row)
    for (int column = 0; column < ScreenColumns; ++column) {
      const std::size_t at = CellOffset(row, column);
      if (before[at] == after[at] && before[at + 1] == after[at + 1]) continue;
      r.top = std::min(r.top, row);
      r.bottom = std::max(r.bottom, row + 1);
      r.left = std::min(r.left, column);
      r.right = std::max(r.right, column + 1);
    }
  // Nothing changed: a frame is still needed for its time, so send one cell.
  if (r.bottom == 0) r = {0, 0, 1, 1};
  return r;
}

class GifEncoder {
 public:
  GifEncoder(AtomicFile& out, int scale, ScreenShape shape)
      : scale_(scale), shape_(shape), height_(ShownScreenHeight(shape) * scale) {
    sink_.out = &out;
    int error = 0;
    gif_ = EGifOpen(&sink_, WriteToSink, &error);
    if (gif_ == nullptr) Fail(error);
    EGifSetGifVersion(gif_, true);
    GifColorType colours[16];
    for (std::size_t i = 0; i < 16; ++i) colours[i] = {VgaPalette[i].r, VgaPalette[i].g, VgaPalette[i].b};
    ColorMapObject* map = GifMakeMapObject(16, colours);
    if (map == nullptr) throw std::bad_alloc();
    const int status = EGifPutScreenDesc(gif_, ScreenPixelWidth * scale, height_, 4, 0, map);
    GifFreeMapObject(map);
    if (status == GIF_ERROR) Fail(gif_->Error);
  }
  ~GifEncoder() {
    if (gif_ != nullptr) EGifCloseFile(gif_, nullptr);
  }
  GifEncoder(const GifEncoder&) = delete;
  GifEncoder& operator=(const GifEncoder&) = delete;

  void LoopForever() {
    const GifByteType application[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const GifByteType loop[] = {1, 0, 0};  // sub-block 1, count 0: for ever
    Check(EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE));
    Check(EGifPutExtensionBlock(gif_, sizeof application, application));
    Check(EGifPutExtensionBlock(gif_, sizeof loop, loop));
    Check(EGifPutExtensionTrailer(gif_));
  }

  // The frame's changed part over the picture so far, shown for `delay` hundredths.
  void Add(const ScreenFrame& screen, const ScreenFrame* previous, int delay) {
    if (previous != nullptr || delay > 0) {
      GraphicsControlBlock control{};
      control.DisposalMode = DISPOSE_DO_NOT;
      control.DelayTime = delay;
      control.TransparentColor = NO_TRANSPARENT_COLOR;
      GifByteType extension[4];
      const std::size_t length = EGifGCBToExtension(&control, extension);
      Check(EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension));
    }
    const CellRect cells =
        previous != nullptr ? ChangedCells(*previous, screen) : CellRect{0, 0, ScreenRows, ScreenColumns};
    const IndexedPicture picture = DrawShownScreen(screen, scale_, shape_);
    const int unit = 8 * scale_;
    const int left = cells.left * unit;
    const int top = FirstLineShowing(cells.top * 8);
    const int width = (cells.right - cells.left) * unit;
    const int height = FirstLineShowing(cells.bottom * 8) - top;
    Check(EGifPutImageDesc(gif_, left, top, width, height, false, nullptr));
    for (int y = top; y < top + height; ++y) {
      auto* line = const_cast<GifPixelType*>(
          picture.index.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
          static_cast<std::size_t>(left));
      Check(EGifPutLine(gif_, line, width));
    }
  }

  void Close() {
    int error = 0;
    GifFileType* gif = gif_;
    gif_ = nullptr;
    if (EGifCloseFile(gif, &error) == GIF_ERROR) Fail(error);
  }

 private:
  void Check(int status) {
    if (status == GIF_ERROR) Fail(gif_ != nullptr ? gif_->Error : E_GIF_ERR_WRITE_FAILED);
  }
  [[noreturn]] void Fail(int error) {
    if (sink_.failure) std::rethrow_exception(sink_.failure);
    throw std::runtime_error(std::string("GIF encoding failed: ") + GifErrorString(error));
  }

  // The first picture line that shows screen line `line` (or, for 400, the
  // picture's end).
  int FirstLineShowing(int line) const {
    return static_cast<int>((static_cast<long long>(line) * height_ + ScreenPixelHeight - 1) /
                            ScreenPixelHeight);
  }

  int scale_;
  ScreenShape shape_;
  int height_;  // picture lines
  Sink sink_{};
  GifFileType* gif_ = nullptr;
};

}  // namespace

int FrameDelayCentiseconds(std::uint64_t frame) {
  return static_cast<int>(RoundedCentiseconds(frame + 1) - RoundedCentiseconds(frame));
}

void WriteGif(FrameFileReader& film, const std::string& name, int scale, AtomicFile& out) {
  std::uint8_t first = 0;
  FrameRead read = film.Peek(&first, 1);
  if (read.error != 0) FailedRead(name, read.error);
  if (read.bytes == 0) throw ToolError(name, "no frames (empty file)");
  bool still = false;
  if (read = film.IsStill(still); read.error != 0) FailedRead(name, read.error);
  GifEncoder gif(out, scale, CurrentScreenShape());
  ScreenFrame screen = BlankFrame();
  if (still) {
    if (read = film.ScreenOf(0, screen); read.error != 0) FailedRead(name, read.error);
    gif.Add(screen, nullptr, 0);
  } else {
    gif.LoopForever();
    // Each frame read over the one before, as the player does: a partial
    // last frame shows the rest of the frame before it.
    ScreenFrame previous{};
    for (std::uint64_t k = 0;; ++k) {
      if (Interrupted()) throw ToolError("", "interrupted");
      previous = screen;
      read = film.Next(screen);
      if (read.error != 0) FailedRead(name, read.error);
      if (read.bytes == 0) break;
      gif.Add(screen, k == 0 ? nullptr : &previous, FrameDelayCentiseconds(k));
    }
  }
  gif.Close();
}
