#include "picture_frame.h"

#include <memory>

#include "framing.h"

ScreenFrame FrameOfImage(const RgbImage& image, FitMode mode) {
  // 192 KB: too big for a worker thread's stack to hold comfortably.
  const auto planes = std::make_unique<ImagePlanes>();
  ScaleToPicture(image, mode, *planes);
  if (image.width <= 0 || image.height <= 0) return FrameOfPlanes(*planes, Placement{0, 0, 0, 0, 0, 0, 0, 0});
  return FrameOfPlanes(*planes, PlacementFor(image.width, image.height, image.pixel_aspect, mode));
}
