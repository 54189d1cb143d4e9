#include "picture_frame.h"

#include "conversion.h"

namespace {

ScreenFrame ClassicFrame(const RgbImage& image, FitMode mode) {
  // 192 KB: too big for a worker thread's stack to hold comfortably.
  const auto planes = std::make_unique<ImagePlanes>();
  ScaleToPicture(image, mode, *planes);
  ScreenFrame screen = BlankFrame();
  ConvertPicture(*planes, screen);
  return screen;
}

}  // namespace

FreshFrame FreshFrameOfImage(const RgbImage& image, FitMode mode, Look look) {
  if (look == Look::Classic) return FreshFrame{ClassicFrame(image, mode), nullptr};
  auto screen = std::make_shared<ScreenImage>();
  ScaleToScreen(image, mode, *screen);
  return FreshFrame{ConvertFine(*screen), std::move(screen)};
}

ScreenFrame FrameOfImage(const RgbImage& image, FitMode mode, Look look) {
  return FreshFrameOfImage(image, mode, look).frame;
}

ScreenFrame FilmFrames::Next(const FreshFrame& fresh) {
  if (look_ == Look::Classic || !steady_ || !fresh.screen) return fresh.frame;
  return film_.Next(*fresh.screen, fresh.frame);
}
