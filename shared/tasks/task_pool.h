// SPDX-License-Identifier: GPL-2.0-or-later
// Work side by side on a few threads, in the shapes the programs use:
//   TaskPool       threads taking tasks from one queue
//   RunParallel    fn(0) ... fn(n - 1) at once, waiting for all
//   OrderedStage   tasks run on a pool, their results handed on one at a
//                  time in the order given, within a window
//   SerialQueue    tasks run one at a time in the order given, beside the
//                  thread that gives them, a few waiting at most
// Every failure is caught where it happens and thrown again on the thread
// that waits for the work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

// The CPUs this process may run on (its affinity: taskset, cpusets), at least 1.
unsigned UsableCpus();

class TaskPool {
 public:
  // threads 0: one per CPU this process may use. Fewer where the system
  // will not start them all (std::system_error when it starts none).
  explicit TaskPool(unsigned threads = 0);
  // Runs every task already posted, then ends the threads.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // A task must not throw (what the pool's users post catches its own).
  void Post(std::function<void()> task);
  unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// fn(i) for every i below n, at most `threads` at once (0: n), this thread
// one of them. Returns once all have ended; throws the failure of the
// lowest i that failed.
void RunParallel(unsigned n, const std::function<void(unsigned)>& fn, unsigned threads = 0);

// Thrown by OrderedStage::Submit when its `interrupted` says so.
class StageInterrupted : public std::runtime_error {
 public:
  StageInterrupted() : std::runtime_error("interrupted") {}
};

template <typename Result>
class OrderedStage {
 public:
  using Task = std::function<Result()>;
  using Sink = std::function<void(const Result&)>;

  // workers 0: one per CPU the process may use. The sink is called on
  // whichever thread finds the next result in order, never two at once.
  // `interrupted`, when given, is asked whenever Submit waits.
  OrderedStage(unsigned workers, Sink sink, std::function<bool()> interrupted = {})
      : sink_(std::move(sink)), interrupted_(std::move(interrupted)) {
    if (workers == 0) workers = UsableCpus();
    window_ = 2 * std::size_t{workers} + 2;
    pool_.emplace(workers);
  }
  // Tasks not yet begun are dropped; the running ones end first.
  ~OrderedStage() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    pool_.reset();
  }
  OrderedStage(const OrderedStage&) = delete;
  OrderedStage& operator=(const OrderedStage&) = delete;

  // Waits while the window is full. Throws the first failure (of a task or
  // the sink, the earliest in order) once it is known, StageInterrupted
  // when interrupted. An empty task is the result before it again, handed
  // on without running anything.
  void Submit(Task task) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return failure_ || submitted_ - written_ < window_ || Interrupted(); });
    if (failure_) std::rethrow_exception(failure_);
    if (Interrupted()) throw StageInterrupted();
    const std::uint64_t index = submitted_++;
    if (!task) {
      results_.emplace(index, Repeat{});
      Deliver(lock);
      return;
    }
    lock.unlock();
    pool_->Post([this, index, task = std::move(task)] {
      {
        std::lock_guard check(mutex_);
        if (stopping_ || failure_) return;
      }
      Outcome outcome;
      try {
        outcome = task();
      } catch (...) {
        outcome = std::current_exception();
      }
      std::unique_lock done(mutex_);
      results_.emplace(index, std::move(outcome));
      Deliver(done);
    });
  }
  // At most this many tasks waiting, running or done-but-not-handed-on (at
  // least 1): what keeps large results in flight within a memory budget.
  void LimitInFlight(std::size_t tasks) {
    std::lock_guard lock(mutex_);
    window_ = std::max<std::size_t>(1, std::min(window_, tasks));
  }
  // Waits until every result has gone to the sink; throws the first failure.
  void Finish() {
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return failure_ || (written_ == submitted_ && !delivering_); });
      stopping_ = true;
    }
    pool_.reset();
    std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  struct Repeat {};
  // A result, a failure, or (an empty task) the result before again.
  struct Outcome {
    std::optional<Result> result;
    std::exception_ptr failure;
    Outcome() = default;
    Outcome(Result r) : result(std::move(r)) {}
    Outcome(std::exception_ptr e) : failure(std::move(e)) {}
    Outcome(Repeat) {}
  };

  bool Interrupted() const { return interrupted_ && interrupted_(); }

  // Hands on every result that is next in order, unless another thread is
  // doing so already (it takes this one too: it looks again before it stops).
  void Deliver(std::unique_lock<std::mutex>& lock) {
    if (delivering_) return;
    delivering_ = true;
    while (!stopping_ && !failure_) {
      auto at = results_.find(written_);
      if (at == results_.end()) break;
      Outcome outcome = std::move(at->second);
      results_.erase(at);
      std::exception_ptr failed = outcome.failure;
      if (!failed) {
        lock.unlock();
        try {
          if (outcome.result) last_ = std::move(*outcome.result);
          sink_(last_);
        } catch (...) {
          failed = std::current_exception();
        }
        lock.lock();
      }
      if (failed)
        failure_ = failed;
      else
        ++written_;
    }
    delivering_ = false;
    lock.unlock();
    room_.notify_all();
  }

  Sink sink_;
  std::function<bool()> interrupted_;
  std::size_t window_ = 1;
  std::mutex mutex_;
  std::condition_variable room_;
  std::map<std::uint64_t, Outcome> results_;
  Result last_{};
  std::uint64_t submitted_ = 0;
  std::uint64_t written_ = 0;
  bool delivering_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::optional<TaskPool> pool_;  // last: its threads end before the rest goes
};

// Tasks run one at a time, in the order given, on a thread of their own,
// so the giver goes on meanwhile. At most `waiting` tasks wait; after a
// failure the rest are dropped.
class SerialQueue {
 public:
  explicit SerialQueue(std::size_t waiting) : waiting_(waiting) {}
  // Drops what still waits; the running task ends first.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Waits while the queue is full; after a failure the task is dropped.
  void Post(std::function<void()> task);
  // Waits until every task has run; throws the first failure.
  void Drain();

 private:
  void Run();

  std::size_t waiting_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
  bool closing_ = false;
  std::exception_ptr failure_;
  std::optional<TaskPool> pool_{std::in_place, 1};  // last: its thread ends before the rest goes
};
