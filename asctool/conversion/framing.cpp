#include "framing.h"

#include <functional>
#include <memory>

#include "conversion.h"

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
  return FrameOfPlanes(*planes, scaler.placement());
}

ScreenFrame FrameOfRgb(const RgbImage& image, FitMode mode) {
  const auto planes = std::make_unique<ImagePlanes>();
  PictureScaler scaler(mode, *planes);
  DeliverImage(image, scaler);
  return FrameOfPlanes(*planes, scaler.placement());
}

ScreenFrame FrameOfVideoFrame(const VideoFrame& picture, FitMode mode) {
  const auto planes = std::make_unique<ImagePlanes>();
  PictureScaler scaler(mode, *planes);
  picture.Deliver(scaler);
  return FrameOfPlanes(*planes, scaler.placement());
}

namespace {

// The fine look: the rows fitted into the screen's 640x400 as they come.
FreshFrame FineFrame(const std::function<void(PictureSink&)>& deliver, FitMode mode, unsigned threads = 1) {
  auto screen = std::make_shared<ScreenImage>();
  PictureScaler scaler(mode, *screen);
  deliver(scaler);
  return FreshFrame{
      ConvertFine(*screen, {}, CellsReached(scaler.placement(), FineWidth / ScreenColumns), threads),
      std::move(screen)};
}

}  // namespace

FreshFrame FreshFrameOfVideoFrame(const VideoFrame& picture, FitMode mode, Look look) {
  if (look == Look::Classic) return FreshFrame{FrameOfVideoFrame(picture, mode), nullptr};
  return FineFrame([&picture](PictureSink& sink) { picture.Deliver(sink); }, mode);
}

FreshFrame FreshFrameOfPictureFile(const std::string& path, FitMode mode, Look look, unsigned threads) {
  if (look == Look::Classic) return FreshFrame{FrameOfPictureFile(path, mode), nullptr};
  return FineFrame(
      [&](PictureSink& sink) {
        PictureTarget target;
        target.mode = mode;
        target.width = FineWidth;
        target.height = FineHeight;
        DecodePicture(path, target, sink);
      },
      mode, threads);
}

FreshFrame FreshFineFrameOfRgb(const RgbImage& image, FitMode mode) {
  return FineFrame([&image](PictureSink& sink) { DeliverImage(image, sink); }, mode);
}
