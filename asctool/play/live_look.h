// The looks a played picture can be shown in: the film's own (picture_frame.h).
#pragma once

#include "picture_frame.h"
#include "rgb_image.h"
#include "scale.h"
#include "screen.h"

using LiveLook = Look;

const char* LookName(LiveLook look);
// The look the `l` key switches to.
LiveLook NextLook(LiveLook look);

ScreenFrame LiveFrameOf(const RgbImage& image, FitMode mode, LiveLook look);
// The same with what the fine look's rule between film frames needs.
FreshFrame LiveFreshFrameOf(const RgbImage& image, FitMode mode, LiveLook look, FineMemory* memory = nullptr);
