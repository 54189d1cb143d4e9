// SPDX-License-Identifier: GPL-2.0-or-later
// How near a shown screen comes to the picture it was made from, both at
// 640x400: PSNR on RGB at full resolution, PSNR after both are box-blurred
// 8x8 in linear light (the screen seen from a distance, where the eye
// averages light), and SSIM on luminance (Gaussian window, sigma 1.5).
#pragma once

#include "fine_look.h"
#include "screen.h"

struct PictureScores {
  double psnr = 0;
  double psnr_blurred = 0;
  double ssim = 0;
};

// The frame as the screen draws it (built-in font, VGA palette).
ScreenImage ShownPicture(const ScreenFrame& frame);

PictureScores ScorePicture(const ScreenImage& shown, const ScreenImage& source);
inline PictureScores ScoreFrame(const ScreenFrame& frame, const ScreenImage& source) {
  return ScorePicture(ShownPicture(frame), source);
}
