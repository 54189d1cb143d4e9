// SPDX-License-Identifier: GPL-2.0-or-later
// Frames converted side by side and handed on in order: the task pool's
// ordered stage (task_pool.h) for screens. Tasks are taken in the order
// given and run on a pool of threads; their results go to the sink one at
// a time, in that same order. At most a small window of tasks is waiting
// or done-but-unwritten at any time, so a long film never piles up in
// memory.
#pragma once

#include <cstddef>
#include <functional>

#include "screen.h"
#include "task_pool.h"

class OrderedPipeline {
 public:
  using Task = std::function<ScreenFrame()>;
  using Sink = std::function<void(const ScreenFrame&)>;

  // workers 0: one per CPU the process may use.
  OrderedPipeline(unsigned workers, Sink sink);

  // Waits while the window is full. Throws the first failure (of a task or
  // the sink, the earliest in order) once it is known, ToolError
  // "interrupted" on a signal. An empty task is the result before it
  // again, handed on without converting anything.
  void Submit(Task task);
  // At most this many tasks waiting, running or done-but-unwritten (at
  // least 1): what keeps large frames in flight within a memory budget.
  void LimitInFlight(std::size_t tasks) { stage_.LimitInFlight(tasks); }
  // Waits until every task's result has gone to the sink; throws the first failure.
  void Finish() { stage_.Finish(); }

  static unsigned DefaultWorkers() { return UsableCpus(); }

 private:
  OrderedStage<ScreenFrame> stage_;
};
