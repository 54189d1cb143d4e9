// SPDX-License-Identifier: GPL-2.0-or-later
// The searched look: a still's frame found by moving one cell at a time to
// the character and colours that most lower the whole frame's cost, which
// weighs the error seen from a distance (both blurred 8x8 in linear light),
// the pixels' own error and the frame's SSIM. Slower than the fine look by
// far (under a second a still), nearer the picture by all three measures.
#pragma once

#include "look.h"
#include "screen.h"
#include "screen_image.h"

// Where the frame is to be looked at from: up close the pixels' own error
// and SSIM weigh more, from a distance the blurred error.
enum class BestView { Near, Far };

struct BestTuning {
  // Weights of E = box·‖box8(e)‖² + pixels·‖e‖² + luma·‖Y·e‖² − ssim·mean SSIM,
  // e the drawn screen minus the picture: in linear light (0..1) for the
  // blurred term, in sRGB (0..1) for the others; SSIM on luma.
  double box = 4.5;
  double pixels = 2.6;
  double luma = 1;
  double ssim = 2.2e5;
  // How many of a cell's best candidates by the quadratic terms have their
  // SSIM and blurred error measured over what the cell reaches.
  int candidates = 16;
  // And how many of the best by the pixels' own terms alone.
  int own_candidates = 8;
  // At most this many sweeps over the cells; fewer when a sweep moves
  // fewer than `settled` of them.
  int sweeps = 3;
  double settled = 0.01;
  // Whether the quadratic terms are weighed by the picture's own errors at
  // the start (against a typical photograph's), so that a dB counts alike
  // on every picture.
  bool per_picture = true;
  // Whether, with per-picture weights, the frame is held ahead of the fine
  // look's frame of the same picture by the pixels' own error (in dB) and
  // by SSIM, by these margins, through those terms' weights; each move
  // then weighs the fine frame's cell beside its own candidates.
  bool keep_up = true;
  double ahead_db = 0.05;
  double ahead_ssim = 0.02;
  // A film's cell whose pixels changed by at most this much (in any
  // channel, 0..255) since the frame before starts as it was shown there.
  int barely = 6;
};

BestTuning BestTuningFor(BestView view);

// The view the programs convert with (--view); near unless chosen.
void ChooseBestView(BestView view);
BestView ChosenBestView();

// The frame for `image`, starting from the best cell for each cell alone.
// Cells outside `area` are blanks and stay so. `threads` share the work:
// the same frame for any number.
ScreenFrame ConvertBest(const ScreenImage& image, const BestTuning& tuning = {}, const CellArea& area = {},
                        unsigned threads = 1);

// A film's frame before this one.
struct BestBefore {
  const ScreenImage& image;  // its picture
  const ScreenFrame& frame;  // what was shown for it
};

// The frame for `image` in a film, from `fresh` (ConvertBest of `image`):
// cells whose pixels changed by at most `tuning.barely` since `before`
// start as they were shown there, the others as found afresh, and the
// search looks again where the two meet, moving only cells that are in
// `searched` too. Cells outside `area` stay as in `fresh`, and so does the
// whole frame where under half of `area` barely changed. A picture that
// barely changed keeps its frame.
ScreenFrame ConvertBestAfter(const ScreenImage& image, const ScreenFrame& fresh, const BestBefore& before,
                             const BestTuning& tuning = {}, const CellArea& area = {},
                             const CellArea& searched = {}, unsigned threads = 1);

// E of `frame` against `image`, computed whole (the search keeps it up to
// date a cell at a time).
double BestCost(const ScreenImage& image, const ScreenFrame& frame, const BestTuning& tuning = {});

// The searched look as the registry offers it.
const Look& BestLook();
