// SPDX-License-Identifier: GPL-2.0-or-later
#include "fine_rows.h"

#include <algorithm>
#include <system_error>

namespace fine {

// The search is two thirds of the work: three searching keep ahead of the
// walk, more would only wait on it, and one alone would fall behind it.
RowStudies::RowStudies(unsigned threads, StudyRowOf study)
    : study_(std::move(study)), ring_(std::min(ScreenRows, 4 * static_cast<int>(std::min(threads, 4u)))) {
  threads = std::min(threads, 4u);
  if (threads > 2) {
    try {
      pool_.emplace(threads - 1);
      helpers_ = pool_->Threads();
    } catch (const std::system_error&) {
      pool_.reset();  // no threads to spare: the walk studies alone
    }
  }
  ahead_.resize(std::size_t(helpers_ > 0 ? ring_ : 1) * ScreenColumns);
  for (unsigned i = 0; i < helpers_; ++i) pool_->Post([this] { Help(); });
}

RowStudies::~RowStudies() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  pool_.reset();
}

void RowStudies::Help() {
  for (;;) {
    int row;
    {
      std::unique_lock lock(mutex_);
      if ((row = nextRow_++) >= ScreenRows) return;
      changed_.wait(lock, [&] { return stopping_ || walked_ > row - ring_; });  // its slot is free
      if (stopping_) return;
    }
    study_(row, &ahead_[std::size_t((row % ring_) * ScreenColumns)]);
    {
      const std::lock_guard lock(mutex_);
      searched_[std::size_t(row)] = true;
    }
    changed_.notify_all();
  }
}

const Study* RowStudies::Take(int row) {
  if (helpers_ == 0) {
    study_(row, ahead_.data());
    return ahead_.data();
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return searched_[std::size_t(row)]; });
  return &ahead_[std::size_t((row % ring_) * ScreenColumns)];
}

void RowStudies::Walked(int row) {
  if (helpers_ == 0) return;
  {
    const std::lock_guard lock(mutex_);
    walked_ = row + 1;
  }
  changed_.notify_all();
}

}  // namespace fine
