// SPDX-License-Identifier: GPL-2.0-or-later
// The fine look: every cell of the 640x400 screen drawn with the character
// (all 256), foreground and background (16 each, bright backgrounds on)
// that best reproduce its 8x8 pixels, what each cell leaves over passed in
// part to the cells not yet drawn. The frame format is the classic one, so
// every player and export shows it unchanged.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "look.h"
#include "screen.h"
#include "screen_image.h"

// Where the error is measured.
enum class FineSpace { Linear, OkLab, Srgb };

// The settings the default look was chosen by; the benchmark varies them.
struct FineTuning {
  // Where each pixel's error is measured.
  FineSpace space = FineSpace::Srgb;
  // Extra weight on the error along the lightness direction.
  float lightness = 1.5f;
  // Share of each cell's leftover mean light passed on to the cells after it.
  float diffusion = 1.0f;
  // Weight of the cell's mean light (its own and what was carried in) against
  // the pixels' error, in the second look at the near-best glyphs; 0 takes
  // the best cell by its pixels alone.
  float pull = 0.6f;
  // Weight of the luma structure (SSIM's structure term over the cell) in
  // the second look.
  float structure = 20.0f;
  // Weight of the steps across the edges to the cells already drawn, held
  // to the picture's own steps there, in the second look.
  float edges = 2.0f;
  // How many of the nearest glyphs the second look revisits.
  int candidates = 12;
  // Limit on the carried light per channel, so a colour the palette cannot
  // reach does not pile up across an area.
  float carry_limit = 0.05f;
  bool serpentine = true;
};

// What the conversions of a film keep of the frames they converted: a cell
// whose pixels are as they were then is not searched again, so still areas
// cost little. The frames are the same with it or without. Conversions may
// share one at once; it serves the look (space, lightness weight, glyphs
// kept) it was first used with.
class FineMemory {
 public:
  FineMemory();
  ~FineMemory();
  FineMemory(const FineMemory&) = delete;
  FineMemory& operator=(const FineMemory&) = delete;

  struct Cells;  // each cell's last search, where the look uses it

 private:
  friend ScreenFrame ConvertFine(const ScreenImage&, const FineTuning&, const CellArea&, unsigned,
                                 FineMemory*, const class RowsReady*);
  Cells* For(const FineTuning& tuning);  // null for another tuning
  std::mutex mutex_;
  std::unique_ptr<Cells> cells_;  // made on first use
};

// What the frames of one film keep of the frame before when they come in
// the film's order (each numbered, counted from 0): a cell whose pixels
// nearly match those its last search was made on keeps that search, and
// one whose carried light nearly matches too, beside neighbours drawn as
// before, keeps its choice. Conversion k builds only on conversion k - 1
// (the last one not skipped), a row at a time as that one is done with
// the row, so the frames are the same for any number of threads. Every
// number must come once, converted or skipped: a later one waits for it.
class FineTrail {
 public:
  // How near counts as nearly: the cell's mean squared difference of its
  // 8x8x3 channel values, and the carried light's difference in any
  // channel (linear light).
  struct Near {
    float pixels = 64.0f;
    float light = 0.02f;
  };
  FineTrail();
  explicit FineTrail(Near near);
  ~FineTrail();
  FineTrail(const FineTrail&) = delete;
  FineTrail& operator=(const FineTrail&) = delete;
  // Conversion `index` of the film, from any thread.
  ScreenFrame Convert(std::uint64_t index, const ScreenImage& image, const CellArea& area = {},
                      unsigned threads = 1, const RowsReady* ready = nullptr);
  // Conversion `index` will not come, or is over however it ended: those
  // after it go on without it.
  void Skip(std::uint64_t index);
  // The skipped conversions it still has to step over (none once every
  // row's turns have passed them).
  std::size_t SkipsHeld() const;

  struct Rows;  // the cells' memory and each row's turn

 private:
  std::unique_ptr<Rows> rows_;
};

// The frame for `image`. Pure and reentrant; the same image gives the same
// frame on any thread. Cells outside `area` (the bars of a fitted picture)
// are blanks, and no light is carried into them or through them.
// With `threads` above 1, that many share the work: the same frame. Given
// `ready`, each row of cells waits for its pixels.
ScreenFrame ConvertFine(const ScreenImage& image, const FineTuning& tuning = {}, const CellArea& area = {},
                        unsigned threads = 1, FineMemory* memory = nullptr, const RowsReady* ready = nullptr);

// How far `cell` is from the cell's own pixels of `image` (sum of squared
// differences in the look's space, without any carried error).
float FineCellCost(const ScreenImage& image, int row, int column, ScreenCell cell,
                   FineSpace space = FineTuning{}.space);

// The film rule: a cell keeps its previous character and colours while they
// stay nearly as good as the freshly chosen ones, so still areas do not
// shimmer and frames cost fewer bytes to show.
class FineFilm {
 public:
  // Kept while previous cost <= fresh cost * (1 + relative) + absolute.
  // A cell's costs are measured again once its pixels have moved from
  // those they were measured on by more than `still`, as the mean squared
  // difference of its channel values (0: once they differ at all).
  struct Margin {
    float relative = 0.25f;
    float absolute = 0.05f;
    float still = 0;
  };
  FineFilm() = default;
  explicit FineFilm(Margin margin) : margin_(margin) {}

  // The frame to show for `image`, given its fresh conversion. Only the
  // rows `top` to `bottom` - 1 are looked at: the others of `fresh` must be
  // what this film showed there before (as a film of a band of rows has).
  ScreenFrame Next(const ScreenImage& image, const ScreenFrame& fresh, int top = 0, int bottom = ScreenRows);
  // Forget the previous frame (a cut, a new film).
  void Reset() { previous_.reset(); }

 private:
  // Per cell, the costs last measured there and the pixels they were
  // measured on: a still cell is not measured again.
  struct Measured {
    ScreenImage::CellBytes pixels{};
    std::array<ScreenCell, 2> cell{};
    std::array<float, 2> cost{};
    int count = 0;
  };
  // A cell whose costs are to be measured, with those already known.
  struct Wanted {
    int row, column;
    std::optional<float> was, is;
  };
  Measured& MeasuredAt(int row, int column);
  void Decide(ScreenFrame& shown, int row, int column, const Measured& m) const;
  void Compare(const ScreenImage& image, ScreenFrame& shown, int row, int column, ScreenCell before,
               ScreenCell now);
  void MeasureWanted(const ScreenImage& image, ScreenFrame& shown);
  Margin margin_{};
  std::optional<ScreenFrame> previous_;
  std::vector<Measured> measured_;  // of the rows from measuredTop_ on
  int measuredTop_ = 0;
  std::vector<Wanted> wanted_;
};

// The fine look as the registry offers it.
const Look& FineLook();
