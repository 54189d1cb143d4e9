// SPDX-License-Identifier: GPL-2.0-or-later
// A picture's rows handed to another sink on a thread of its own, so that
// decoding the next rows and fitting the last ones run side by side.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "picture_sink.h"
#include "task_pool.h"

class RowsOnAThread : public PictureSink {
 public:
  explicit RowsOnAThread(PictureSink& target);
  // Stops the thread; whatever was not yet handed on is dropped.
  ~RowsOnAThread() override = default;
  RowsOnAThread(const RowsOnAThread&) = delete;
  RowsOnAThread& operator=(const RowsOnAThread&) = delete;

  void Begin(int width, int height, double pixelAspect) override;
  void Row(const std::uint8_t* rgb) override;
  // Once every row is in: waits until the target has them all, and throws
  // what the target threw, if anything.
  void Finish();

 private:
  struct Batch {
    int rows = 0;
    int capacity = 0;          // the rows it takes
    std::size_t rowBytes = 0;  // width * 3 of the Begin before it
    std::vector<std::uint8_t> rgb;
  };
  void Send();  // the batch being filled

  PictureSink& target_;
  int width_ = 0;
  Batch filling_;
  std::mutex spare_mutex_;
  std::vector<Batch> spare_;  // handed back, for their buffers
  SerialQueue queue_;         // last: it ends before the rest goes
};
