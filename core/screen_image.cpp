// SPDX-License-Identifier: GPL-2.0-or-later
#include "screen_image.h"

#include <algorithm>

void RowsReady::Publish(int rows) {
  {
    const std::lock_guard lock(mutex_);
    rows_ = std::max(rows_, rows);
  }
  changed_.notify_all();
}

void RowsReady::WaitFor(int rows) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return rows_ >= rows; });
}
