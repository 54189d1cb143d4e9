// SPDX-License-Identifier: GPL-2.0-or-later
// Fitting any picture into the converter's 320x200, or the screen's 640x400.
//
// Resampling is done in linear light (sRGB decoded, filtered, encoded
// again): averaging the encoded values would darken fine detail and edges,
// and the converter matches cells by their amounts of light. Shrinking
// averages the area each output pixel covers; enlarging interpolates
// linearly between the two nearest pixels. Pixels are taken as the screen
// shows them on the output side (square, or 1.2 times as tall as wide at
// the monitor's 4:3: ScreenAspect), and as the source's own pixel aspect
// on the input side.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "bitmap_decode.h"
#include "decode.h"
#include "fine_look.h"
#include "picture_sink.h"
#include "rgb_image.h"
#include "screen_shape.h"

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
// The shown height of a screen pixel over its width, in the shape in force.
double ScreenAspect();

// `pixelAspect` is a source pixel's width over its height in units of the
// output's pixels: the source's own aspect times ScreenAspect().
Placement PlacementFor(int width, int height, double pixelAspect, FitMode mode);
Placement PlacementFor(int width, int height, double pixelAspect, FitMode mode, int outWidth, int outHeight);

// What a decoder needs of a picture fitted this way into `width` x `height`.
PictureTarget TargetFor(FitMode mode, int width = PictureWidth, int height = PictureHeight);

// Fills all three planes: the picture where the placement puts it, black
// elsewhere. A 320x200 picture of square pixels is copied unchanged.
void ScaleToPicture(const RgbImage& image, FitMode mode, ImagePlanes& picture);

// The same at the screen's own 640x400, for the fine look.
void ScaleToScreen(const RgbImage& image, FitMode mode, ScreenImage& screen);

// The same fitting for a picture that arrives row by row: only the rows in
// use are kept, as sums of light, so a picture of any size takes a fixed
// amount of memory. The output holds exactly what ScaleToPicture (or
// ScaleToScreen) gives once every row is in.
class PictureScaler : public PictureSink {
 public:
  PictureScaler(FitMode mode, ImagePlanes& picture);
  PictureScaler(FitMode mode, ScreenImage& screen);
  ~PictureScaler() override;
  void Begin(int width, int height, double pixelAspect) override;
  void Row(const std::uint8_t* rgb) override;
  void PlanarRow(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                 int width) override;
  // Once the rows are in (however many came): blacks what they did not
  // reach, and says where the picture went. All of the output is black if
  // the picture never began.
  const Placement& Finish();
  // For a conversion that starts early: `begun` hears where the picture
  // goes once Begin has blacked what it must, and `rows` how many output
  // rows from the top are final, a row of cells at a time (all of them only
  // once the caller says so, after Finish).
  void Report(RowsReady* rows, std::function<void(const Placement&)> begun) {
    rows_ = rows;
    begun_hook_ = std::move(begun);
  }

 private:
  void Black(int top, int bottom, int left, int right);
  void Place(int width, int height, double pixelAspect);
  void Written(int outputRows);  // rows from the top final
  template <std::size_t Stride>
  void Take(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue);
  template <std::size_t Stride>
  void Across(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue);
  void Down(int y);
  void DownTwice(int y);
  void Store(int outputRow, const float* light);
  template <std::size_t Stride>
  void CopyUnchanged(int y, const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue);
  template <std::size_t Stride>
  void CopyWhole(int y, const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue);
  FitMode mode_;
  int outWidth_, outHeight_;
  std::uint8_t* out_[3];  // each channel's first value
  std::size_t step_;      // from one pixel's value to the next
  double screenAspect_;   // ScreenAspect() when made
  Placement placement_{};
  int width_ = 0;
  int row_ = 0;
  bool unchanged_ = false;
  bool begun_ = false;
  bool whole_ = false;  // every output pixel one source pixel, copied
  struct Layout;        // the taps of both axes, kept for the next picture of the same size
  std::shared_ptr<const Layout> layout_;
  static std::shared_ptr<const Layout>& LastLayout();
  std::shared_ptr<const Layout> MakeLayout(int width, int height, double pixelAspect,
                                           const Placement& p) const;
  std::vector<float> sums_;    // [output row][output column * 3]
  std::vector<float> narrow_;  // the current row, shrunk across
  std::vector<float> light_;   // the current row's light, where the taps reach
  std::vector<float> prev_;    // enlarging rows twice: the row before, shrunk across
  std::vector<float> mixed_;   // and an output row mixed from the two
  int nextOut_ = 0;            // the first output row not yet finished
  RowsReady* rows_ = nullptr;
  std::function<void(const Placement&)> begun_hook_;
};
