// SPDX-License-Identifier: GPL-2.0-or-later
#include "picture_frame.h"

#include "framing.h"

FreshFrame FreshFrameOfImage(const RgbImage& image, FitMode mode, const Look& look, LookFilm* film) {
  return FreshFrameOf([&image](PictureSink& sink) { DeliverImage(image, sink); }, mode, look, film);
}

ScreenFrame FrameOfImage(const RgbImage& image, FitMode mode, const Look& look) {
  return FreshFrameOfImage(image, mode, look).frame;
}

FilmFrames::FilmFrames(const Look& look, bool steady) : look_(look) {
  if (steady) rule_ = look.StartFilm()->NewRule();
}

ScreenFrame FilmFrames::Next(const FreshFrame& fresh) {
  if (!rule_ || !fresh.HasPicture()) return fresh.frame;
  return rule_->Next(fresh.Picture(), fresh.frame, 0, ScreenRows);
}
