#include "live_look.h"

#include "picture_frame.h"

const char* LookName(LiveLook look) { return look == LiveLook::Fine ? "fine" : "classic"; }

bool LookAvailable(LiveLook) { return true; }

LiveLook NextLook(LiveLook look) {
  const LiveLook other = look == LiveLook::Classic ? LiveLook::Fine : LiveLook::Classic;
  return LookAvailable(other) ? other : look;
}

ScreenFrame LiveFrameOf(const RgbImage& image, FitMode mode, LiveLook look) {
  return FrameOfImage(image, mode, look == LiveLook::Fine ? Look::Fine : Look::Classic);
}

FreshFrame LiveFreshFrameOf(const RgbImage& image, FitMode mode, LiveLook look) {
  return FreshFrameOfImage(image, mode, look == LiveLook::Fine ? Look::Fine : Look::Classic);
}
