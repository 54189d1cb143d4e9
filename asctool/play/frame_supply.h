// SPDX-License-Identifier: GPL-2.0-or-later
// Film frames for the player, made ahead of the clock. A supply is told
// where playing starts (Restart) and is then asked, tick by tick, for the
// newest frame that is ready for the frame now due.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "frame_file.h"
#include "look.h"
#include "picture_frame.h"
#include "picture_frame.h"
#include "rgb_image.h"
#include "screen.h"
#include "task_pool.h"

class FrameSupply {
 public:
  virtual ~FrameSupply() = default;
  // Frames from k on; what was made for any other frame is let go.
  virtual void Restart(std::uint64_t k) = 0;
  // The newest ready frame at or before k that was not taken yet, its number
  // returned; nothing when there is none. Throws what making a frame threw.
  virtual std::optional<std::uint64_t> TakeLatest(std::uint64_t k, ScreenFrame& out) = 0;
  // Waits up to `timeout` until frame k is ready or known to be past the
  // end; true when it is. Throws what making a frame threw.
  virtual bool WaitFor(std::uint64_t k, std::chrono::milliseconds timeout) = 0;
  // Frames in the film, once known; before that, what the source states.
  virtual std::optional<std::uint64_t> Length() const = 0;
  virtual std::optional<std::uint64_t> ExpectedLength() const { return Length(); }
  // Whether the frames change with the look.
  virtual bool Converts() const { return false; }
  virtual void SetLook(const Look&) {}
};

// A frame file: nothing to make.
class FrameFileSupply final : public FrameSupply {
 public:
  explicit FrameFileSupply(FrameFileReader file) : file_(std::move(file)) {}
  void Restart(std::uint64_t) override { taken_.reset(); }
  std::optional<std::uint64_t> TakeLatest(std::uint64_t k, ScreenFrame& out) override;
  bool WaitFor(std::uint64_t, std::chrono::milliseconds) override { return true; }
  std::optional<std::uint64_t> Length() const override {
    return file_.Shape() ? file_.Shape()->ShownFrameCount() : 0;
  }

 private:
  FrameFileReader file_;
  std::optional<std::uint64_t> taken_;
};

// The pictures of a film's frames, read in order by one thread.
class PictureScript {
 public:
  virtual ~PictureScript() = default;
  struct Item {
    std::function<RgbImage()> picture;  // run on a worker
    bool same = false;                  // the same picture as the frame before
  };
  // The next call of Next gives frame k.
  virtual void From(std::uint64_t k) = 0;
  // The next frame's picture; nothing after the last frame.
  virtual std::optional<Item> Next() = 0;
  // The length the source states, if any.
  virtual std::optional<std::uint64_t> ExpectedLength() const { return std::nullopt; }
};

// Pictures converted on worker threads, a few frames ahead of the one due.
// A frame whose time has passed before a worker takes it up is not made:
// when conversion cannot keep up, frames are left out and the clock goes on.
class ConvertingSupply final : public FrameSupply {
 public:
  // A frame as converted on its own; with its picture, the frames shown
  // follow the look's rule between frames, as `asctool film` makes them.
  using Converter = std::function<FreshFrame(const RgbImage&, const Look&)>;
  // workers 0: a few, as the machine has them.
  ConvertingSupply(std::unique_ptr<PictureScript> script, unsigned workers, const Look& look,
                   Converter convert);
  ~ConvertingSupply() override;
  ConvertingSupply(const ConvertingSupply&) = delete;
  ConvertingSupply& operator=(const ConvertingSupply&) = delete;

  void Restart(std::uint64_t k) override;
  std::optional<std::uint64_t> TakeLatest(std::uint64_t k, ScreenFrame& out) override;
  bool WaitFor(std::uint64_t k, std::chrono::milliseconds timeout) override;
  std::optional<std::uint64_t> Length() const override;
  std::optional<std::uint64_t> ExpectedLength() const override;
  bool Converts() const override { return true; }
  void SetLook(const Look& look) override;

  // Waits until the frames ahead fill the window (or reach the end) and are
  // all made: for a clock that moves only when it is told to.
  void WaitUntilFull();

  // Whether a frame due before its conversion could end is left out (the
  // default). A clock that stands still while frames are made has no such
  // frames, so it turns this off: the real time a conversion takes must not
  // leave frames out on it.
  void SetAimAhead(bool aimAhead);

  static unsigned DefaultWorkers();

 private:
  struct Slot;
  void Produce();
  void Work();  // the job at the front, on a worker
  bool Quiet() const;
  // The look's rule between the frames taken (null: none), made when first wanted.
  FrameRule* RuleOf(const Look& look);

  std::unique_ptr<PictureScript> script_;
  Converter convert_;
  std::size_t window_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable frame_ready_;
  std::condition_variable restart_;
  std::deque<std::shared_ptr<Slot>> jobs_;
  std::map<std::uint64_t, std::shared_ptr<Slot>> frames_;
  const Look* look_;
  std::uint64_t generation_ = 0;
  std::uint64_t restart_from_ = 0;
  bool restart_pending_ = false;
  bool producing_ = false;
  bool priming_ = true;
  std::uint64_t wanted_ = 0;
  std::optional<std::uint64_t> length_;
  std::optional<std::uint64_t> expected_length_;
  std::optional<std::uint64_t> taken_;
  int working_ = 0;
  double conversion_ms_ = 0;  // a running mean
  bool aim_ahead_ = true;
  std::map<const Look*, std::unique_ptr<FrameRule>> rules_;  // between the frames taken, in order
  std::exception_ptr failure_;
  bool stopping_ = false;
  // Last: their threads end before the rest goes.
  std::optional<TaskPool> workers_;
  std::optional<TaskPool> producer_;
};
