#include "picture_frame.h"

#include <memory>

#include "framing.h"

namespace {

ScreenFrame ClassicFrame(const RgbImage& image, FitMode mode) {
  // 192 KB: too big for a worker thread's stack to hold comfortably.
  const auto planes = std::make_unique<ImagePlanes>();
  ScaleToPicture(image, mode, *planes);
  if (image.width <= 0 || image.height <= 0) return FrameOfPlanes(*planes, Placement{0, 0, 0, 0, 0, 0, 0, 0});
  return FrameOfPlanes(*planes, PlacementFor(image.width, image.height, image.pixel_aspect, mode));
}

}  // namespace

FreshFrame FreshFrameOfImage(const RgbImage& image, FitMode mode, Look look) {
  if (look == Look::Classic) return FreshFrame{ClassicFrame(image, mode), nullptr};
  return FreshFineFrameOfRgb(image, mode);
}

ScreenFrame FrameOfImage(const RgbImage& image, FitMode mode, Look look) {
  return FreshFrameOfImage(image, mode, look).frame;
}

ScreenFrame FilmFrames::Next(const FreshFrame& fresh) {
  if (look_ == Look::Classic || !steady_ || !fresh.screen) return fresh.frame;
  return film_.Next(*fresh.screen, fresh.frame);
}
