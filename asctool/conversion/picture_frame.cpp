#include "picture_frame.h"

#include "framing.h"

FreshFrame FreshFrameOfImage(const RgbImage& image, FitMode mode, Look look, FineMemory* memory) {
  if (look == Look::Classic) return FreshFrame{FrameOfRgb(image, mode), nullptr};
  return FreshFineFrameOfRgb(image, mode, memory);
}

ScreenFrame FrameOfImage(const RgbImage& image, FitMode mode, Look look) {
  return FreshFrameOfImage(image, mode, look).frame;
}

ScreenFrame FilmFrames::Next(const FreshFrame& fresh) {
  if (look_ == Look::Classic || !steady_ || !fresh.screen) return fresh.frame;
  return film_.Next(*fresh.screen, fresh.frame);
}
