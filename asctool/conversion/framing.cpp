#include "framing.h"

#include <functional>
#include <memory>

#include "conversion.h"

namespace {

bool CellInBar(const Placement& p, int row, int column) {
  const int x = column * CellPixels;
  const int y = row * CellPixels;
  return x + CellPixels <= p.left || x >= p.right || y + CellPixels <= p.top || y >= p.bottom;
}

}  // namespace

ScreenFrame FrameOfPlanes(const ImagePlanes& planes, const Placement& placement) {
  ScreenFrame screen = BlankFrame();
  bool bars = false;
  for (int row = 0; row < ScreenRows && !bars; ++row)
    for (int column = 0; column < ScreenColumns && !bars; ++column) bars = CellInBar(placement, row, column);
  if (!bars) {
    ConvertPicture(planes, screen);
    return screen;
  }
  const CandidateVectors& candidates = MeasuredCandidates();
  const auto state = std::make_unique<ConversionState>();
  for (int row = 0; row < ScreenRows; ++row) {
    for (int column = 0; column < ScreenColumns; ++column) {
      // A bar cell stays blank, and what is carried into it goes no further.
      if (CellInBar(placement, row, column)) continue;
      for (int i = 0; i < CellPixels; ++i) {
        const std::size_t at = static_cast<std::size_t>(row * CellPixels + i) * PictureWidth +
                               static_cast<std::size_t>(column * CellPixels);
        for (int c = 0; c < 3; ++c)
          for (int j = 0; j < CellPixels; ++j)
            state->cellBlock.value[c][i][j] = planes.plane(c)[at + static_cast<std::size_t>(j)];
      }
      CellError& error = state->cellError;
      error.red = state->errorGrid[0][row][column];
      error.green = state->errorGrid[1][row][column];
      error.blue = state->errorGrid[2][row][column];
      const std::size_t at = CellOffset(row, column);
      MatchCell(candidates, state->cellBlock, state->randomState, screen[at], screen[at + 1], error.red,
                error.green, error.blue);
      PassErrorOn(state->errorGrid, row, column, error);
    }
  }
  return screen;
}

ScreenFrame FrameOfPictureFile(const std::string& path, FitMode mode) {
  const auto planes = std::make_unique<ImagePlanes>();
  PictureScaler scaler(mode, *planes);
  PictureTarget target;
  target.mode = mode;
  DecodePicture(path, target, scaler);
  return FrameOfPlanes(*planes, scaler.placement());
}

ScreenFrame FrameOfRgb(const RgbImage& image, FitMode mode) {
  const auto planes = std::make_unique<ImagePlanes>();
  PictureScaler scaler(mode, *planes);
  DeliverImage(image, scaler);
  return FrameOfPlanes(*planes, scaler.placement());
}

ScreenFrame FrameOfVideoFrame(const VideoFrame& picture, FitMode mode) {
  const auto planes = std::make_unique<ImagePlanes>();
  PictureScaler scaler(mode, *planes);
  picture.Deliver(scaler);
  return FrameOfPlanes(*planes, scaler.placement());
}

namespace {

// The cells the picture reaches on the 640x400 screen; a picture that
// never began reaches none.
CellArea FineAreaOf(const Placement& p) {
  if (p.right <= p.left || p.bottom <= p.top) return CellArea{0, 0, 0, 0};
  constexpr int Cell = FineWidth / ScreenColumns;
  return CellArea{p.top / Cell, p.left / Cell, (p.bottom + Cell - 1) / Cell, (p.right + Cell - 1) / Cell};
}

// The fine look: the rows fitted into the screen's 640x400 as they come.
FreshFrame FineFrame(const std::function<void(PictureSink&)>& deliver, FitMode mode) {
  auto screen = std::make_shared<ScreenImage>();
  PictureScaler scaler(mode, *screen);
  deliver(scaler);
  return FreshFrame{ConvertFine(*screen, {}, FineAreaOf(scaler.placement())), std::move(screen)};
}

}  // namespace

FreshFrame FreshFrameOfVideoFrame(const VideoFrame& picture, FitMode mode, Look look) {
  if (look == Look::Classic) return FreshFrame{FrameOfVideoFrame(picture, mode), nullptr};
  return FineFrame([&picture](PictureSink& sink) { picture.Deliver(sink); }, mode);
}

FreshFrame FreshFrameOfPictureFile(const std::string& path, FitMode mode, Look look) {
  if (look == Look::Classic) return FreshFrame{FrameOfPictureFile(path, mode), nullptr};
  return FineFrame(
      [&](PictureSink& sink) {
        PictureTarget target;
        target.mode = mode;
        target.width = FineWidth;
        target.height = FineHeight;
        DecodePicture(path, target, sink);
      },
      mode);
}

FreshFrame FreshFineFrameOfRgb(const RgbImage& image, FitMode mode) {
  return FineFrame([&image](PictureSink& sink) { DeliverImage(image, sink); }, mode);
}
