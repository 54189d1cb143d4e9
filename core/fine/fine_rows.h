// SPDX-License-Identifier: GPL-2.0-or-later
// The rows' studies for the walk: with threads to spare, helpers study
// rows ahead of the walk into a ring of a few rows that the walk takes
// them from; alone, the walk studies each row just before it walks it.
#pragma once

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "fine_study.h"
#include "task_pool.h"

namespace fine {

class RowStudies {
 public:
  // Studies the row's cells into `studies` (by column).
  using StudyRowOf = std::function<void(int row, Study* studies)>;
  // `threads` in all, the walk's own included.
  RowStudies(unsigned threads, StudyRowOf study);
  // Lets the helpers go and joins them, however the walk ends.
  ~RowStudies();
  RowStudies(const RowStudies&) = delete;
  RowStudies& operator=(const RowStudies&) = delete;

  // The studies of `row` (by column), once made; rows in order.
  const Study* Take(int row);
  // The walk is done with `row`: its slot may take a later row.
  void Walked(int row);

 private:
  void Help();
  StudyRowOf study_;
  int ring_;
  std::vector<Study> ahead_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::array<bool, ScreenRows> searched_{};
  int nextRow_ = 0, walked_ = 0;
  bool stopping_ = false;
  unsigned helpers_ = 0;
  std::optional<TaskPool> pool_;  // last: its threads end before the rest goes
};

}  // namespace fine
