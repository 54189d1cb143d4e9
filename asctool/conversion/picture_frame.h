// SPDX-License-Identifier: GPL-2.0-or-later
// One picture to one screen in any look: fitted into the grid the look
// takes (the converter's 320x200 for the classic look, so its frame is the
// one `converter` would store; the screen's 640x400 for the fine look).
#pragma once

#include <memory>

#include "look.h"
#include "rgb_image.h"
#include "scale.h"
#include "screen.h"

ScreenFrame FrameOfImage(const RgbImage& image, FitMode mode, const Look& look);

// A film frame as converted on its own, with the fitted picture that the
// look's rule between frames runs on.
struct FreshFrame {
  ScreenFrame frame{};
  std::shared_ptr<const ScreenImage> screen;  // in the screen's grid
  std::shared_ptr<const ImagePlanes> planes;  // in the converter's
  bool HasPicture() const { return screen || planes; }
  LookPicture Picture() const { return LookPicture{planes.get(), screen.get()}; }
};
// The frames of one film may share what `film` keeps of the ones before.
FreshFrame FreshFrameOfImage(const RgbImage& image, FitMode mode, const Look& look, LookFilm* film = nullptr);

// The frames of one film in order, each as the look's rule between frames
// shows it (the fine look: a cell keeps what it showed while that stays
// nearly as good); a look without a rule passes them unchanged.
class FilmFrames {
 public:
  explicit FilmFrames(const Look& look, bool steady = true);
  ScreenFrame Next(const FreshFrame& fresh);
  ScreenFrame Next(const RgbImage& image, FitMode mode) {
    return Next(FreshFrameOfImage(image, mode, look_));
  }
  void Reset() {
    if (rule_) rule_->Reset();
  }

 private:
  const Look& look_;
  std::unique_ptr<FrameRule> rule_;  // null: none, or not steady
};
