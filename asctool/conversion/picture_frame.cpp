#include "picture_frame.h"

#include <memory>

#include "conversion.h"

ScreenFrame FrameOfImage(const RgbImage& image, FitMode mode) {
  // 192 KB: too big for a worker thread's stack to hold comfortably.
  const auto planes = std::make_unique<ImagePlanes>();
  ScaleToPicture(image, mode, *planes);
  ScreenFrame screen = BlankFrame();
  ConvertPicture(*planes, screen);
  return screen;
}
