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
    ahead_.resize(std::size_t(ring_) * ScreenColumns);
    for (unsigned i = 1; i < threads; ++i) {
      try {
        helpers_.emplace_back([this] { Help(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  if (helpers_.empty()) ahead_.resize(ScreenColumns);
}

RowStudies::~RowStudies() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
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
  if (helpers_.empty()) {
    study_(row, ahead_.data());
    return ahead_.data();
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return searched_[std::size_t(row)]; });
  return &ahead_[std::size_t((row % ring_) * ScreenColumns)];
}

void RowStudies::Walked(int row) {
  if (helpers_.empty()) return;
  {
    const std::lock_guard lock(mutex_);
    walked_ = row + 1;
  }
  changed_.notify_all();
}

}  // namespace fine
