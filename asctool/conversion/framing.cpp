#include "framing.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "conversion.h"
#include "rows_thread.h"

namespace {

// The cells a placed picture reaches, `cellPixels` pixels a side: the rest
// are wholly in its bars. A picture that never began reaches none.
CellArea CellsReached(const Placement& p, int cellPixels) {
  if (p.right <= p.left || p.bottom <= p.top) return CellArea{0, 0, 0, 0};
  return CellArea{p.top / cellPixels, p.left / cellPixels, (p.bottom + cellPixels - 1) / cellPixels,
                  (p.right + cellPixels - 1) / cellPixels};
}

}  // namespace

ScreenFrame FrameOfPlanes(const ImagePlanes& planes, const Placement& placement) {
  ScreenFrame screen = BlankFrame();
  ConvertPicture(planes, screen, nullptr, DistanceKernel::Best, CellsReached(placement, CellPixels));
  return screen;
}

ScreenFrame FrameOfPictureFile(const std::string& path, FitMode mode) {
  const auto planes = std::make_unique<ImagePlanes>();
  PictureScaler scaler(mode, *planes);
  PictureTarget target;
  target.mode = mode;
  DecodePicture(path, target, scaler);
  return FrameOfPlanes(*planes, scaler.Finish());
}

ScreenFrame FrameOfRgb(const RgbImage& image, FitMode mode) {
  const auto planes = std::make_unique<ImagePlanes>();
  PictureScaler scaler(mode, *planes);
  DeliverImage(image, scaler);
  return FrameOfPlanes(*planes, scaler.Finish());
}

ScreenFrame FrameOfVideoFrame(const VideoFrame& picture, FitMode mode) {
  const auto planes = std::make_unique<ImagePlanes>();
  PictureScaler scaler(mode, *planes);
  picture.Deliver(scaler);
  return FrameOfPlanes(*planes, scaler.Finish());
}

namespace {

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

// The fine look: the rows fitted into the screen's 640x400 as they come.
FreshFrame FineFrame(const std::function<void(PictureSink&)>& deliver, FitMode mode, FineMemory* memory,
                     unsigned threads = 1) {
  std::shared_ptr<ScreenImage> screen = Spares().Take();
  PictureScaler scaler(mode, *screen);
  if (threads > 1) {
    // The fitting keeps pace on a thread of its own while the decoder goes on.
    RowsOnAThread handed(scaler);
    deliver(handed);
    handed.Finish();
  } else {
    deliver(scaler);
  }
  const CellArea reached = CellsReached(scaler.Finish(), FineWidth / ScreenColumns);
  return FreshFrame{ConvertFine(*screen, {}, reached, threads, memory), std::move(screen)};
}

}  // namespace

FreshFrame FreshFrameOfVideoFrame(const VideoFrame& picture, FitMode mode, Look look, FineMemory* memory) {
  if (look == Look::Classic) return FreshFrame{FrameOfVideoFrame(picture, mode), nullptr};
  return FineFrame([&picture](PictureSink& sink) { picture.Deliver(sink); }, mode, memory);
}

FreshFrame FreshFrameOfPictureFile(const std::string& path, FitMode mode, Look look, unsigned threads,
                                   FineMemory* memory) {
  if (look == Look::Classic) return FreshFrame{FrameOfPictureFile(path, mode), nullptr};
  return FineFrame(
      [&](PictureSink& sink) {
        PictureTarget target;
        target.mode = mode;
        target.width = FineWidth;
        target.height = FineHeight;
        DecodePicture(path, target, sink);
      },
      mode, memory, threads);
}

FreshFrame FreshFineFrameOfRgb(const RgbImage& image, FitMode mode, FineMemory* memory) {
  return FineFrame([&image](PictureSink& sink) { DeliverImage(image, sink); }, mode, memory);
}
