// SPDX-License-Identifier: GPL-2.0-or-later
#include "rows_thread.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Up to 16 rows a batch, a quarter of a megabyte at most, and 4 batches
// waiting: about a megabyte in flight even for the widest pictures (a
// wider row is handed on in place).
constexpr int MostRows = 16;
constexpr std::size_t BatchBytes = std::size_t{256} << 10;
constexpr std::size_t MostWaiting = 4;

}  // namespace

RowsOnAThread::RowsOnAThread(PictureSink& target) : target_(target), queue_(MostWaiting) {}

void RowsOnAThread::Begin(int width, int height, double pixelAspect) {
  Send();
  queue_.Post([this, width, height, pixelAspect] { target_.Begin(width, height, pixelAspect); });
  width_ = width > 0 ? width : 0;
}

void RowsOnAThread::Row(const std::uint8_t* rgb) {
  const std::size_t bytes = static_cast<std::size_t>(width_) * 3;
  if (bytes > BatchBytes) {
    // A row wider than a batch is not copied: once the rows before it are
    // in, it goes to the target from here.
    Send();
    queue_.Drain();
    target_.Row(rgb);
    return;
  }
  if (filling_.rows == 0) {
    filling_.rowBytes = bytes;
    filling_.capacity = static_cast<int>(
        std::clamp<std::size_t>(BatchBytes / std::max<std::size_t>(bytes, 1), 1, std::size_t{MostRows}));
    filling_.rgb.resize(bytes * static_cast<std::size_t>(filling_.capacity));
  }
  std::memcpy(filling_.rgb.data() + bytes * static_cast<std::size_t>(filling_.rows), rgb, bytes);
  if (++filling_.rows == filling_.capacity) Send();
}

void RowsOnAThread::Send() {
  if (filling_.rows == 0) return;
  auto batch = std::make_shared<Batch>(std::move(filling_));
  queue_.Post([this, batch] {
    for (int y = 0; y < batch->rows; ++y)
      target_.Row(batch->rgb.data() + batch->rowBytes * static_cast<std::size_t>(y));
    const std::lock_guard lock(spare_mutex_);
    if (spare_.size() < 2) spare_.push_back(std::move(*batch));
  });
  Batch next;
  {
    const std::lock_guard lock(spare_mutex_);
    if (!spare_.empty()) {
      next = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  next.rows = 0;  // a spare is a batch of rows already handed on
  filling_ = std::move(next);
}

void RowsOnAThread::Finish() {
  Send();
  queue_.Drain();
}
