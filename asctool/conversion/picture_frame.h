// One picture to one screen: fitted into 320x200, then a fresh run of the
// converter's core, so the frame is the one `converter` would store.
#pragma once

#include "rgb_image.h"
#include "scale.h"
#include "screen.h"

ScreenFrame FrameOfImage(const RgbImage& image, FitMode mode);
