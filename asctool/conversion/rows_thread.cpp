#include "rows_thread.h"

#include <cstring>

namespace {

// Rows a batch, and batches waiting at most: a few hundred kilobytes in
// flight for the widest pictures the decoders hand on whole rows of.
constexpr int BatchRows = 16;
constexpr std::size_t MostWaiting = 8;

}  // namespace

RowsOnAThread::RowsOnAThread(PictureSink& target) : target_(target), thread_([this] { Run(); }) {}

RowsOnAThread::~RowsOnAThread() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

void RowsOnAThread::Begin(int width, int height, double pixelAspect) {
  Send();
  Batch begin;
  begin.begin = true;
  begin.width = width;
  begin.height = height;
  begin.pixelAspect = pixelAspect;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < MostWaiting || failure_; });
    queue_.push_back(std::move(begin));
  }
  changed_.notify_all();
  width_ = width > 0 ? width : 0;
}

void RowsOnAThread::Row(const std::uint8_t* rgb) {
  const std::size_t bytes = static_cast<std::size_t>(width_) * 3;
  if (filling_.rows == 0) {
    filling_.rgb.resize(bytes * BatchRows);
  }
  std::memcpy(filling_.rgb.data() + bytes * static_cast<std::size_t>(filling_.rows), rgb, bytes);
  if (++filling_.rows == BatchRows) Send();
}

void RowsOnAThread::Send() {
  if (filling_.rows == 0) return;
  Batch next;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < MostWaiting || failure_; });
    queue_.push_back(std::move(filling_));
    if (!spare_.empty()) {
      next = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  changed_.notify_all();
  next.rows = 0;
  next.begin = false;
  filling_ = std::move(next);
}

void RowsOnAThread::Finish() {
  Send();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || failure_; });
  if (failure_) std::rethrow_exception(failure_);
}

void RowsOnAThread::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    if (closing_) return;
    Batch batch = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    changed_.notify_all();  // room in the queue
    std::exception_ptr failure;
    try {
      if (batch.begin) {
        target_.Begin(batch.width, batch.height, batch.pixelAspect);
      } else {
        // Each row is width * 3 bytes of the Begin before it, as sent.
        const std::size_t bytes = batch.rgb.size() / BatchRows;
        for (int y = 0; y < batch.rows; ++y)
          target_.Row(batch.rgb.data() + bytes * static_cast<std::size_t>(y));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    busy_ = false;
    if (failure && !failure_) failure_ = failure;
    if (!batch.begin && spare_.size() < 2) spare_.push_back(std::move(batch));
    changed_.notify_all();
    if (failure_) {
      queue_.clear();
      closing_ = true;
      return;
    }
  }
}
