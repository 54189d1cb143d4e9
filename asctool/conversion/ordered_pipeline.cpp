#include "ordered_pipeline.h"

#include "tool_error.h"

unsigned OrderedPipeline::DefaultWorkers() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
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
    std::variant<ScreenFrame, std::exception_ptr> result;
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
    std::variant<ScreenFrame, std::exception_ptr> result;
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
        sink_(std::get<ScreenFrame>(result));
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
