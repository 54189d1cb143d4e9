// Fitting any picture into the converter's 320x200, or the screen's 640x400.
//
// Resampling is done in linear light (sRGB decoded, filtered, encoded
// again): averaging the encoded values would darken fine detail and edges,
// and the converter matches cells by their amounts of light. Shrinking
// averages the area each output pixel covers; enlarging interpolates
// linearly between the two nearest pixels. Pixels are taken as square on the
// 320x200 side (the proportions of the 640x400 screen), and as the source's
// own pixel aspect on the input side.
#pragma once

#include "bitmap_decode.h"
#include "fine_look.h"
#include "rgb_image.h"

enum class FitMode {
  Fit,      // all of the picture, black bars where the proportions differ
  Fill,     // the whole screen, the picture's centre cropped to it
  Stretch,  // all of the picture on the whole screen, proportions ignored
};

// Where the picture goes: the part of the source [x0, x1) x [y0, y1) (in
// source pixels, possibly fractional) lands on the output pixels
// [left, right) x [top, bottom); the rest of the output is black.
struct Placement {
  double x0, y0, x1, y1;
  int left, top, right, bottom;
};
Placement PlacementFor(int width, int height, double pixelAspect, FitMode mode);
Placement PlacementFor(int width, int height, double pixelAspect, FitMode mode, int outWidth, int outHeight);

// Fills all three planes: the picture where the placement puts it, black
// elsewhere. A 320x200 picture of square pixels is copied unchanged.
void ScaleToPicture(const RgbImage& image, FitMode mode, ImagePlanes& picture);

// The same at the screen's own 640x400, for the fine look.
void ScaleToScreen(const RgbImage& image, FitMode mode, ScreenImage& screen);
