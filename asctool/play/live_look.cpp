#include "live_look.h"

#include "picture_frame.h"

const char* LookName(LiveLook look) { return look == LiveLook::Fine ? "fine" : "classic"; }

bool LookAvailable(LiveLook look) { return look == LiveLook::Classic; }

LiveLook NextLook(LiveLook look) {
  const LiveLook other = look == LiveLook::Classic ? LiveLook::Fine : LiveLook::Classic;
  return LookAvailable(other) ? other : look;
}

ScreenFrame LiveFrameOf(const RgbImage& image, FitMode mode, LiveLook) { return FrameOfImage(image, mode); }
