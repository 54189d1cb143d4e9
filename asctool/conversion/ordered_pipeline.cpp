#include "ordered_pipeline.h"

#include <sched.h>

#include "tool_error.h"

unsigned OrderedPipeline::DefaultWorkers() {
  // The CPUs this process may use (taskset, cgroups' cpusets), not the machine's.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

void OrderedPipeline::LimitInFlight(std::size_t tasks) {
  std::lock_guard lock(mutex_);
  window_ = std::max<std::size_t>(1, std::min(window_, tasks));
}

OrderedPipeline::OrderedPipeline(unsigned workers, Sink sink) : sink_(std::move(sink)) {
  if (workers == 0) workers = DefaultWorkers();
  window_ = 2 * std::size_t{workers} + 2;
  writer_ = std::thread([this] { Write(); });
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

OrderedPipeline::~OrderedPipeline() { Stop(); }

void OrderedPipeline::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  result_ready_.notify_all();
  room_.notify_all();
  for (std::thread& t : workers_)
    if (t.joinable()) t.join();
  if (writer_.joinable()) writer_.join();
}

void OrderedPipeline::Work() {
  for (;;) {
    std::pair<std::uint64_t, Task> job;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return stopping_ || closing_ || !queue_.empty(); });
      if (stopping_ || queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    std::variant<ScreenFrame, std::exception_ptr, std::monostate> result;
    try {
      result = job.second();
    } catch (...) {
      result = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      results_.emplace(job.first, std::move(result));
    }
    result_ready_.notify_all();
  }
}

void OrderedPipeline::Write() {
  for (;;) {
    std::variant<ScreenFrame, std::exception_ptr, std::monostate> result;
    {
      std::unique_lock lock(mutex_);
      result_ready_.wait(lock, [&] {
        return stopping_ || results_.contains(written_) || (closing_ && written_ == submitted_);
      });
      if (stopping_ || !results_.contains(written_)) return;
      auto node = results_.extract(written_);
      result = std::move(node.mapped());
    }
    std::exception_ptr failed;
    if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
      failed = *error;
    } else {
      try {
        if (const auto* frame = std::get_if<ScreenFrame>(&result)) last_ = *frame;
        sink_(last_);
      } catch (...) {
        failed = std::current_exception();
      }
    }
    {
      std::lock_guard lock(mutex_);
      if (failed) {
        failure_ = failed;
        stopping_ = true;
      } else {
        ++written_;
      }
    }
    room_.notify_all();
    if (failed) {
      work_ready_.notify_all();
      return;
    }
  }
}

void OrderedPipeline::Submit(Task task) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return stopping_ || submitted_ - written_ < window_ || Interrupted(); });
  if (failure_) std::rethrow_exception(failure_);
  if (stopping_ || Interrupted()) throw ToolError("", "interrupted");
  if (!task) {
    results_.emplace(submitted_++, std::monostate{});
    lock.unlock();
    result_ready_.notify_all();
    return;
  }
  queue_.emplace_back(submitted_++, std::move(task));
  lock.unlock();
  work_ready_.notify_one();
}

void OrderedPipeline::Finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_ready_.notify_all();
  result_ready_.notify_all();
  if (writer_.joinable()) writer_.join();
  Stop();
  std::lock_guard lock(mutex_);
  if (failure_) std::rethrow_exception(failure_);
}
