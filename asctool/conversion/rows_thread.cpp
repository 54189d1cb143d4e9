#include "rows_thread.h"

#include <algorithm>
#include <cstring>

namespace {

// Up to 16 rows a batch, a quarter of a megabyte at most (at least a row),
// and 4 batches waiting: about a megabyte in flight even for the widest
// pictures.
constexpr int MostRows = 16;
constexpr std::size_t BatchBytes = std::size_t{256} << 10;
constexpr std::size_t MostWaiting = 4;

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
    filling_.rowBytes = bytes;
    filling_.capacity = static_cast<int>(
        std::clamp<std::size_t>(BatchBytes / std::max<std::size_t>(bytes, 1), 1, std::size_t{MostRows}));
    filling_.rgb.resize(bytes * static_cast<std::size_t>(filling_.capacity));
  }
  std::memcpy(filling_.rgb.data() + bytes * static_cast<std::size_t>(filling_.rows), rgb, bytes);
  if (++filling_.rows == filling_.capacity) Send();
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
  next.rows = 0;  // a spare is a batch of rows already handed on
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
        for (int y = 0; y < batch.rows; ++y)
          target_.Row(batch.rgb.data() + batch.rowBytes * static_cast<std::size_t>(y));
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
