// The looks a played picture can be shown in. Every conversion of the player
// goes through LiveFrameOf, so a new look is one more case there.
#pragma once

#include "rgb_image.h"
#include "scale.h"
#include "screen.h"

enum class LiveLook { Classic, Fine };

const char* LookName(LiveLook look);
// Whether this build can convert in the look.
bool LookAvailable(LiveLook look);
// The next available look after `look` (itself when it is the only one).
LiveLook NextLook(LiveLook look);

ScreenFrame LiveFrameOf(const RgbImage& image, FitMode mode, LiveLook look);
