// SPDX-License-Identifier: GPL-2.0-or-later
#include "task_pool.h"

#include <system_error>

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>

namespace {

// A worker takes none of the signals that end, stop or resize the program:
// they come to the thread that draws and writes, which ends it after its
// last write rather than while it is drawing.
void HoldOffProgramSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

unsigned UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

TaskPool::TaskPool(unsigned threads) {
  if (threads == 0) threads = UsableCpus();
  threads_.reserve(threads);
  // Where the system gives fewer threads than asked, the pool makes do with
  // those it has; with none it cannot work at all.
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      if (threads_.empty()) throw;
      break;
    }
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void TaskPool::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void TaskPool::Work() {
  HoldOffProgramSignals();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

void RunParallel(unsigned n, const std::function<void(unsigned)>& fn, unsigned threads) {
  if (n == 0) return;
  if (threads == 0 || threads > n) threads = n;
  std::vector<std::exception_ptr> failures(n);
  std::mutex mutex;
  unsigned next = 0;
  const auto run = [&] {
    for (;;) {
      unsigned i;
      {
        std::lock_guard lock(mutex);
        if (next == n) return;
        i = next++;
      }
      try {
        fn(i);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t)
    helpers.emplace_back([&run] {
      HoldOffProgramSignals();
      run();
    });
  run();
  for (std::thread& t : helpers) t.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  pool_.reset();
}

void SerialQueue::Post(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.size() < waiting_ || failure_; });
  if (failure_ || closing_) return;
  queue_.push_back(std::move(task));
  if (running_) return;
  running_ = true;
  lock.unlock();
  pool_->Post([this] { Run(); });
}

void SerialQueue::Drain() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return (queue_.empty() && !running_) || failure_; });
  if (failure_) std::rethrow_exception(failure_);
}

void SerialQueue::Run() {
  std::unique_lock lock(mutex_);
  while (!queue_.empty() && !closing_) {
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    changed_.notify_all();  // room in the queue
    std::exception_ptr failure;
    try {
      task();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure) {
      if (!failure_) failure_ = failure;
      queue_.clear();
    }
  }
  running_ = false;
  lock.unlock();
  changed_.notify_all();
}
