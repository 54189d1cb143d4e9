// The screen as a picture in a terminal that draws pictures: the 640x400
// pixels of the built-in font in the VGA colours, by the kitty graphics
// protocol or as sixels, re-sending only the part that changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "screen.h"
#include "screen_pixels.h"

enum class PixelProtocol { Kitty, Sixel };

class PixelCanvas {
 public:
  explicit PixelCanvas(PixelProtocol protocol) : protocol_(protocol) {}

  // The terminal's size in cells and, when known (else 0), a cell's size in
  // pixels. The picture takes the largest whole factor that fits; the next
  // Render draws it all.
  void SetTerminal(int rows, int columns, int cellWidth, int cellHeight);
  void Invalidate() { drawn_ = false; }

  // What to write so that the terminal shows `frame`; empty when it does.
  std::string Render(const ScreenFrame& frame);

  int scale() const { return scale_; }
  // The terminal rows that the picture covers.
  int PictureRows() const;

 private:
  struct Placed {
    std::uint32_t id;
    int x0, y0, x1, y1;  // picture pixels
  };

  void AppendKitty(std::string& out, const IndexedPicture& picture, int x0, int y0, int x1, int y1);
  void AppendSixel(std::string& out, const IndexedPicture& picture, int x0, int y0, int x1, int y1);

  PixelProtocol protocol_;
  int rows_ = ScreenRows;
  int columns_ = ScreenColumns;
  int cell_width_ = 0;
  int cell_height_ = 0;
  int scale_ = 1;
  bool drawn_ = false;
  ScreenFrame shown_{};
  std::vector<Placed> placed_;  // kitty images still on the screen
  std::uint32_t next_id_ = 1;
};

// The terminal's answers to the queries that the terminal display sends:
// kitty's graphics query (id 31), the cell size (CSI 16 t), and the device
// attributes, which every terminal answers, last.
struct TerminalAnswers {
  bool complete = false;  // the device attributes came
  bool kitty = false;
  bool sixel = false;  // attribute 4
  int cellWidth = 0;   // 0 when not told
  int cellHeight = 0;
  bool typed = false;  // other bytes came too: keys
};
TerminalAnswers ReadAnswers(std::string_view bytes);

// A part of an indexed picture as RGB in the VGA colours, zlib-compressed,
// as kitty takes it (f=24, o=z).
std::vector<std::uint8_t> CompressedRgb(const IndexedPicture& picture, int x0, int y0, int x1, int y1);
