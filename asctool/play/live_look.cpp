#include "live_look.h"

const char* LookName(LiveLook look) { return look == LiveLook::Fine ? "fine" : "classic"; }

LiveLook NextLook(LiveLook look) { return look == LiveLook::Classic ? LiveLook::Fine : LiveLook::Classic; }

ScreenFrame LiveFrameOf(const RgbImage& image, FitMode mode, LiveLook look) {
  return FrameOfImage(image, mode, look);
}

FreshFrame LiveFreshFrameOf(const RgbImage& image, FitMode mode, LiveLook look, FineMemory* memory) {
  return FreshFrameOfImage(image, mode, look, memory);
}
