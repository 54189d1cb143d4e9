// One picture to one screen, in either look: `Classic` fits it into 320x200
// and runs the converter's core afresh, so the frame is the one `converter`
// would store; `Fine` fits it into the screen's 640x400 and chooses every
// cell over all characters and colour pairs.
#pragma once

#include <memory>

#include "fine_look.h"
#include "rgb_image.h"
#include "scale.h"
#include "screen.h"

enum class Look { Classic, Fine };

ScreenFrame FrameOfImage(const RgbImage& image, FitMode mode, Look look);

// A film frame as converted on its own, with the 640x400 picture that the
// rule between frames needs (null in the classic look, which has no rule).
struct FreshFrame {
  ScreenFrame frame{};
  std::shared_ptr<const ScreenImage> screen;
};
// The frames of one film may share what `memory` keeps of the ones before.
FreshFrame FreshFrameOfImage(const RgbImage& image, FitMode mode, Look look, FineMemory* memory = nullptr);

// The frames of one film in order: in the fine look a cell keeps what it
// showed while that stays nearly as good (FineFilm); classic frames pass
// unchanged.
class FilmFrames {
 public:
  explicit FilmFrames(Look look, bool steady = true) : look_(look), steady_(steady) {}
  ScreenFrame Next(const FreshFrame& fresh);
  ScreenFrame Next(const RgbImage& image, FitMode mode) {
    return Next(FreshFrameOfImage(image, mode, look_));
  }
  void Reset() { film_.Reset(); }

 private:
  Look look_;
  bool steady_;
  FineFilm film_;
};
