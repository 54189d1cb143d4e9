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

#include "screen.h"

inline constexpr int FineWidth = 640;
inline constexpr int FineHeight = 400;

// What the screen should show: 640x400 pixels in 8-bit sRGB, rows top
// first, red, green, blue, no padding.
struct ScreenImage {
  std::vector<std::uint8_t> rgb = std::vector<std::uint8_t>(std::size_t{FineWidth} * FineHeight * 3);
  std::uint8_t* Pixel(int x, int y) { return rgb.data() + 3 * (std::size_t(y) * FineWidth + std::size_t(x)); }
  const std::uint8_t* Pixel(int x, int y) const {
    return rgb.data() + 3 * (std::size_t(y) * FineWidth + std::size_t(x));
  }
  // The 8x8 pixels of the cell at `row`, `column` as they lie here, row by row.
  using CellBytes = std::array<std::uint8_t, 8 * 8 * 3>;
  void CopyCell(int row, int column, CellBytes& into) const {
    for (int y = 0; y < 8; ++y) std::memcpy(into.data() + 24 * y, Pixel(8 * column, 8 * row + y), 24);
  }
  bool CellIs(int row, int column, const CellBytes& bytes) const {
    for (int y = 0; y < 8; ++y)
      if (std::memcmp(bytes.data() + 24 * y, Pixel(8 * column, 8 * row + y), 24) != 0) return false;
    return true;
  }
};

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

 private:
  friend ScreenFrame ConvertFine(const ScreenImage&, const FineTuning&, const CellArea&, unsigned,
                                 FineMemory*, const class FineRowsReady*);
  struct Cells;
  Cells* For(const FineTuning& tuning);  // null for another tuning
  std::mutex mutex_;
  std::unique_ptr<Cells> cells_;  // made on first use
};

// How many of an image's pixel rows, from the top, are final: a conversion
// may start while the picture is still coming in, and take each row of
// cells as its pixels are ready. The count only grows.
class FineRowsReady {
 public:
  void Publish(int rows);
  void WaitFor(int rows) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int rows_ = 0;
};

// The frame for `image`. Pure and reentrant; the same image gives the same
// frame on any thread. Cells outside `area` (the bars of a fitted picture)
// are blanks, and no light is carried into them or through them.
// With `threads` above 1, that many share the work: the same frame. Given
// `ready`, each row of cells waits for its pixels.
ScreenFrame ConvertFine(const ScreenImage& image, const FineTuning& tuning = {}, const CellArea& area = {},
                        unsigned threads = 1, FineMemory* memory = nullptr,
                        const FineRowsReady* ready = nullptr);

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
  struct Margin {
    float relative = 0.25f;
    float absolute = 0.05f;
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
  Margin margin_{};
  std::optional<ScreenFrame> previous_;
  std::vector<Measured> measured_;  // of the rows from measuredTop_ on
  int measuredTop_ = 0;
  std::vector<Wanted> wanted_;
};
