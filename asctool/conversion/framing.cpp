// SPDX-License-Identifier: GPL-2.0-or-later
#include "framing.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <optional>
#include <vector>

#include "rows_thread.h"
#include "task_pool.h"

namespace {

// The cells a placed picture reaches, `cellPixels` pixels a side: the rest
// are wholly in its bars. A picture that never began reaches none.
CellArea CellsReached(const Placement& p, int cellPixels) {
  if (p.right <= p.left || p.bottom <= p.top) return CellArea{0, 0, 0, 0};
  return CellArea{p.top / cellPixels, p.left / cellPixels, (p.bottom + cellPixels - 1) / cellPixels,
                  (p.right + cellPixels - 1) / cellPixels};
}

// Screens given back when their frame is done, for the next frames: each
// is 768 KB, which would otherwise come fresh from the system every frame,
// to be faulted in by the kernel, on every worker at once. A few are kept,
// as many as a film has in flight.
class SpareScreens {
 public:
  std::shared_ptr<ScreenImage> Take() {
    std::unique_ptr<ScreenImage> screen;
    {
      const std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        screen = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (!screen) screen = std::make_unique<ScreenImage>();  // a spare one is cleared by the fitting
    return std::shared_ptr<ScreenImage>(screen.release(), [this](ScreenImage* done) { Give(done); });
  }

 private:
  static constexpr std::size_t Kept = 64;
  void Give(ScreenImage* done) {
    std::unique_ptr<ScreenImage> screen(done);
    const std::lock_guard lock(mutex_);
    if (spare_.size() < Kept) spare_.push_back(std::move(screen));
  }
  std::mutex mutex_;
  std::vector<std::unique_ptr<ScreenImage>> spare_;
};

// Never destroyed: a screen may come back while the program ends.
SpareScreens& Spares() {
  static SpareScreens* const spares = new SpareScreens;
  return *spares;
}

// A look of the converter's grid: the rows fitted into 320x200 planes.
FreshFrame PlanesFrame(const std::function<void(PictureSink&)>& deliver, FitMode mode, const Look& look,
                       LookFilm* film, unsigned threads, std::optional<std::uint64_t> turn) {
  auto planes = std::make_shared<ImagePlanes>();
  PictureScaler scaler(mode, *planes);
  deliver(scaler);
  const CellArea reached = CellsReached(scaler.Finish(), look.CellPixels());
  const LookPicture picture{planes.get(), nullptr};
  ScreenFrame frame = film == nullptr ? look.Convert(picture, reached, threads)
                      : turn          ? film->ConvertInTurn(*turn, picture, reached, threads)
                                      : film->Convert(picture, reached, threads);
  return FreshFrame{frame, nullptr, std::move(planes)};
}

// A look of the screen's grid: the rows fitted into 640x400 as they come.
FreshFrame ScreenFrameOf(const std::function<void(PictureSink&)>& deliver, FitMode mode, const Look& look,
                         LookFilm* film, unsigned threads, std::optional<std::uint64_t> turn) {
  std::shared_ptr<ScreenImage> screen = Spares().Take();
  const LookPicture picture{nullptr, screen.get()};
  // The film's turn goes to the first conversion (a picture begun twice is
  // converted again, from its final place).
  const auto convert = [&](const CellArea& area, const RowsReady* ready) {
    if (film == nullptr) return look.Convert(picture, area, threads, ready);
    const std::optional<std::uint64_t> mine = std::exchange(turn, std::nullopt);
    return mine ? film->ConvertInTurn(*mine, picture, area, threads, ready)
                : film->Convert(picture, area, threads, ready);
  };
  PictureScaler scaler(mode, *screen);
  if (threads <= 1) {
    deliver(scaler);
    const CellArea reached = CellsReached(scaler.Finish(), look.CellPixels());
    return FreshFrame{convert(reached, nullptr), std::move(screen), nullptr};
  }
  // With threads to spare, the decoder, the fitting and the conversion run
  // side by side: the conversion starts once the picture's place is known
  // and takes each row of cells as its pixels come in.
  RowsReady ready;
  struct Start {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<CellArea> area;  // from the first Begin
    int begins = 0;
    bool over = false;  // the picture is in, or failed
  } start;
  scaler.Report(&ready, [&start, &look](const Placement& placed) {
    {
      const std::lock_guard lock(start.mutex);
      if (++start.begins == 1) start.area = CellsReached(placed, look.CellPixels());
    }
    start.changed.notify_all();
  });
  std::optional<ScreenFrame> early;
  std::exception_ptr failure;
  // The conversion's own worker, ended (after its task) as the block below closes.
  std::optional<TaskPool> converting(std::in_place, 1);
  converting->Post([&] {
    std::optional<CellArea> area;
    {
      std::unique_lock lock(start.mutex);
      start.changed.wait(lock, [&start] { return start.area || start.over; });
      area = start.area;
    }
    if (!area) return;
    try {
      early = convert(*area, &ready);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  Placement placed{};
  {
    // However the decoding ends, every row is let through and the
    // conversion joined as this block closes (after a failure it runs on
    // over what there is, and is dropped).
    struct Release {
      RowsReady& ready;
      Start& start;
      std::optional<TaskPool>& converting;
      ~Release() {
        ready.Publish(ScreenImageHeight);
        {
          const std::lock_guard lock(start.mutex);
          start.over = true;
        }
        start.changed.notify_all();
        converting.reset();
      }
    } release{ready, start, converting};
    RowsOnAThread handed(scaler);
    deliver(handed);
    handed.Finish();
    placed = scaler.Finish();
  }
  if (start.begins == 1) {
    if (failure) std::rethrow_exception(failure);
    return FreshFrame{std::move(*early), std::move(screen), nullptr};
  }
  // Begun twice, or never: converted now, from where the picture ended up.
  const CellArea reached = CellsReached(placed, look.CellPixels());
  return FreshFrame{convert(reached, nullptr), std::move(screen), nullptr};
}

}  // namespace

FreshFrame FreshFrameOf(const std::function<void(PictureSink&)>& deliver, FitMode mode, const Look& look,
                        LookFilm* film, unsigned threads, std::optional<std::uint64_t> turn) {
  if (look.Grid() == LookGrid::Planes) return PlanesFrame(deliver, mode, look, film, threads, turn);
  return ScreenFrameOf(deliver, mode, look, film, threads, turn);
}

FreshFrame FreshFrameOfVideoFrame(const VideoFrame& picture, FitMode mode, const Look& look, LookFilm* film,
                                  std::optional<std::uint64_t> turn) {
  return FreshFrameOf([&picture](PictureSink& sink) { picture.Deliver(sink); }, mode, look, film, 1, turn);
}

FreshFrame FreshFrameOfPictureFile(const std::string& path, FitMode mode, const Look& look, unsigned threads,
                                   LookFilm* film, std::optional<std::uint64_t> turn) {
  return FreshFrameOf(
      [&](PictureSink& sink) { DecodePicture(path, TargetFor(mode, look.Width(), look.Height()), sink); },
      mode, look, film, threads, turn);
}
