// Frames converted side by side and handed on in order. Tasks are taken in
// the order given and run on a pool of threads; their results go to the
// sink one at a time, in that same order, from one thread. At most a small
// window of tasks is waiting or done-but-unwritten at any time, so a long
// film never piles up in memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "screen.h"

class OrderedPipeline {
 public:
  using Task = std::function<ScreenFrame()>;
  using Sink = std::function<void(const ScreenFrame&)>;

  // workers 0: one per CPU the process may use.
  OrderedPipeline(unsigned workers, Sink sink);
  ~OrderedPipeline();
  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;

  // Waits while the window is full. Throws the first failure (of a task or
  // the sink, the earliest in order) once it is known. An empty task is the
  // result before it again, handed on without converting anything.
  void Submit(Task task);
  // At most this many tasks waiting, running or done-but-unwritten (at
  // least 1): what keeps large frames in flight within a memory budget.
  void LimitInFlight(std::size_t tasks);
  // Waits until every task's result has gone to the sink; throws the first failure.
  void Finish();

  static unsigned DefaultWorkers();

 private:
  void Work();
  void Write();
  void Stop();

  Sink sink_;
  std::size_t window_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable result_ready_;
  std::condition_variable room_;
  std::deque<std::pair<std::uint64_t, Task>> queue_;
  // monostate: the same as the result before.
  std::map<std::uint64_t, std::variant<ScreenFrame, std::exception_ptr, std::monostate>> results_;
  ScreenFrame last_{};
  std::uint64_t submitted_ = 0;
  std::uint64_t written_ = 0;
  bool closing_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> workers_;
  std::thread writer_;
};
