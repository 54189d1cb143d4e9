// SPDX-License-Identifier: GPL-2.0-or-later
// What every look offers: its name for --look, the picture it takes (the
// converter's 320x200 planes or the screen's 640x400 pixels), a picture to
// a frame, and what the frames of one film share, the rule between them
// included. The programs reach the looks through the registry (looks.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "bitmap_decode.h"
#include "screen.h"
#include "screen_image.h"

// The pixel grid a look's pictures come in.
enum class LookGrid {
  Planes,  // ImagePlanes: 320x200, four pixels a cell each way
  Screen,  // ScreenImage: 640x400, eight pixels a cell each way
};

// A picture fitted to its look's grid: the one of the two that it takes.
struct LookPicture {
  const ImagePlanes* planes = nullptr;
  const ScreenImage* screen = nullptr;
};

// The rule between the frames of one film, for its rows `top` to
// `bottom` - 1: the frame to show, given the fresh conversion of
// `picture`. The other rows of `fresh` must be what this rule showed there
// before. One thread at a time.
class FrameRule {
 public:
  virtual ~FrameRule() = default;
  virtual ScreenFrame Next(const LookPicture& picture, const ScreenFrame& fresh, int top, int bottom) = 0;
  // Forget the previous frame (a cut, a new film).
  virtual void Reset() = 0;
};

// What the conversions of one film share. Convert may be called from
// several threads at once and gives the frames a look's own Convert would.
class LookFilm {
 public:
  virtual ~LookFilm() = default;
  virtual ScreenFrame Convert(const LookPicture& picture, const CellArea& area, unsigned threads = 1,
                              const RowsReady* ready = nullptr) = 0;
  // Conversion `index` of the film, counted from 0 in the film's order,
  // from any thread. A look whose frames build on the one before takes
  // them in that order, so that they are the same for any number of
  // threads: every number must then come once, here or to Skip. Others
  // convert as Convert does.
  virtual ScreenFrame ConvertInTurn(std::uint64_t index, const LookPicture& picture, const CellArea& area,
                                    unsigned threads = 1, const RowsReady* ready = nullptr) {
    static_cast<void>(index);
    return Convert(picture, area, threads, ready);
  }
  // Conversion `index` will not come (its task failed or was dropped), or
  // is over: the later ones go on without waiting for it.
  virtual void Skip(std::uint64_t index) { static_cast<void>(index); }
  // A rule for a band of the film's rows; null when frames show as converted.
  virtual std::unique_ptr<FrameRule> NewRule() const { return nullptr; }
};

class Look {
 public:
  virtual ~Look() = default;
  // Its --look name, and a few words on it for --help.
  virtual std::string_view Name() const = 0;
  virtual std::string_view Summary() const = 0;
  virtual LookGrid Grid() const = 0;
  // Fast enough for `play`, which shows the frames as they are converted
  // and whose `l` key passes by the looks that are not.
  virtual bool PlaysLive() const { return true; }
  int Width() const { return Grid() == LookGrid::Planes ? PictureWidth : ScreenImageWidth; }
  int Height() const { return Grid() == LookGrid::Planes ? PictureHeight : ScreenImageHeight; }
  // Pixels a cell spans each way in its grid.
  int CellPixels() const { return Width() / ScreenColumns; }
  // The frame for `picture`: cells outside `area` (the bars of a fitted
  // picture) are blanks. `threads` may share the work: the same frame.
  // Given `ready` (the screen grid), each row of cells waits for its pixels.
  virtual ScreenFrame Convert(const LookPicture& picture, const CellArea& area = {}, unsigned threads = 1,
                              const RowsReady* ready = nullptr) const = 0;
  // What a new film's frames share.
  virtual std::unique_ptr<LookFilm> StartFilm() const = 0;
};
