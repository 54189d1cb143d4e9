// SPDX-License-Identifier: GPL-2.0-or-later
// The screen as a picture in a terminal that draws pictures: the 640x400
// pixels of the built-in font in the VGA colours, by the kitty graphics
// protocol or as sixels, re-sending only the part that changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "palette.h"
#include "screen.h"
#include "screen_pixels.h"
#include "screen_shape.h"

enum class PixelProtocol { Kitty, Sixel };

class PixelCanvas {
 public:
  explicit PixelCanvas(PixelProtocol protocol, ScreenShape shape = CurrentScreenShape())
      : protocol_(protocol), shape_(shape) {
    Size();
  }

  // The terminal's size in cells and, when known (else 0), a cell's size in
  // pixels; a cell size out of reason (wider than 64 or taller than 128) is
  // taken as unknown, and an unknown one as 8x16. The picture, in the
  // screen's shape, takes the largest whole factor that fits the terminal
  // (at most 8), or shrinks to fit one that is too small for a factor of 1.
  // The next Render draws it all.
  void SetTerminal(int rows, int columns, int cellWidth, int cellHeight);
  void Invalidate() { drawn_ = false; }

  // What to write so that the terminal shows `frame`; empty when it does,
  // or when there is no memory for the picture.
  std::string Render(const ScreenFrame& frame);

  // The picture's size in terminal pixels, and its whole factor (0 when it
  // is shrunk).
  int width() const { return width_; }
  int height() const { return height_; }
  int scale() const { return scale_; }
  // The terminal rows that the picture covers.
  int PictureRows() const;

 private:
  struct Placed {
    std::uint32_t id;
    int x0, y0, x1, y1;  // picture pixels
  };
  // A part of the picture: palette indices (the VGA colours first) and,
  // for kitty, RGB.
  struct Part {
    int x0, y0, x1, y1;
    std::vector<std::uint8_t> index;
    std::vector<std::uint8_t> rgb;
  };

  void Size();
  void Draw(const ScreenFrame& frame, Part& part) const;
  void AppendKitty(std::string& out, const Part& part);
  void AppendSixel(std::string& out, const Part& part) const;

  PixelProtocol protocol_;
  ScreenShape shape_;
  int rows_ = ScreenRows;
  int columns_ = ScreenColumns;
  int cell_width_ = 0;  // 0 when unknown
  int cell_height_ = 0;
  int width_ = 0, height_ = 0;
  int scale_ = 1;
  bool drawn_ = false;
  ScreenFrame shown_{};
  std::vector<Placed> placed_;  // kitty images still on the screen
  std::uint32_t next_id_ = 1;
};

// The terminal's answers to the queries that the terminal display sends:
// kitty's graphics query (id 31), the cell size (CSI 16 t), and the device
// attributes, which every terminal answers, last. Numbers too long stop at
// a million; a cell size out of reason is not taken.
struct TerminalAnswers {
  bool complete = false;  // the device attributes came
  bool kitty = false;
  bool sixel = false;  // attribute 4
  int cellWidth = 0;   // 0 when not told
  int cellHeight = 0;
  bool typed = false;  // other bytes came too: keys
};
TerminalAnswers ReadAnswers(std::string_view bytes);

// The widest and tallest cell taken as a cell.
inline constexpr int MostCellWidth = 64;
inline constexpr int MostCellHeight = 128;

// The colours a shrunk picture is drawn in for sixels: the 16 VGA colours,
// then, for the pixels where two of them mix, each pair a third and two
// thirds of the way from one to the other (as encoded, where the steps
// look even).
const std::vector<Rgb>& SixelPalette();
