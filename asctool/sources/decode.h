// SPDX-License-Identifier: GPL-2.0-or-later
// Pictures and videos in. Stills are opened with their own libraries
// (libjpeg-turbo, libpng, giflib, libwebp, libtiff); videos, and the
// pictures only FFmpeg reads (BMP), go through a module linked with FFmpeg
// that is loaded on first use, so a photograph does not pay for loading
// the video libraries. Every frame becomes 8-bit sRGB, alpha laid over
// black.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "picture_sink.h"
#include "rgb_image.h"
#include "tool_error.h"  // InputName

// The largest picture taken: 16384 x 16384. Most formats hand their rows
// over one at a time, so the pixels held stay far below it.
inline constexpr std::uint64_t PixelLimit = std::uint64_t{1} << 28;
// Pictures held whole while they decode (all but JPEG and PNG, which come
// a row at a time; video frames and BMP too) stop at 8192 x 8192.
inline constexpr std::uint64_t WholePixelLimit = std::uint64_t{1} << 26;
// The widest PNG row taken: libpng holds two rows of its own beside ours,
// so a row of 2^28 pixels would take gigabytes however the fitting sums
// it. A million pixels (8 MB a row at 16-bit RGBA) is wider than any
// camera's or panorama's picture.
inline constexpr std::uint64_t RowLimit = std::uint64_t{1} << 20;

// What the picture is for: the decoder may decode at a reduced scale
// (JPEG's 1/2, 1/4, 1/8) as long as the result still covers as many
// pixels as the fitting gives it.
struct ShownPart {
  double width, height;              // of the picture, in its own pixels
  double outputWidth, outputHeight;  // what they cover where they are shown
};
struct PictureTarget {
  // For a picture of this size and pixel aspect; none: the full size.
  std::function<ShownPart(int width, int height, double pixelAspect)> shown;
};

// The first picture of a PNG, JPEG, GIF, WebP, TIFF or BMP file ("-":
// standard input), its rows handed to `sink` top first, EXIF orientation
// applied. ToolError "cannot read", "not a picture", or the pixel limit. A
// damaged picture is delivered as far as it decodes (the rest black) and
// gives one warning line on standard error. `name` is what messages call
// it (empty: the path, "standard input" for "-").
void DecodePicture(const std::string& path, const PictureTarget& target, PictureSink& sink,
                   const std::string& name = {});
// The same at full size, whole.
RgbImage DecodePicture(const std::string& path, const std::string& name = {});

// Whether a named regular file starts as a picture does ("-", standard
// input, is a frame file; a FIFO is not opened, which its writer would take
// for the reader).
bool StartsAsPicture(const std::string& path);

// A decoded video frame, not yet converted: the conversion is left to
// whichever thread takes it on.
class VideoFrame {
 public:
  virtual ~VideoFrame() = default;
  // At its own size, in sRGB, upright.
  virtual RgbImage ToRgb() const = 0;
  // The same, a row at a time.
  virtual void Deliver(PictureSink& sink) const = 0;
  // Roughly the memory it holds.
  virtual std::size_t Bytes() const = 0;
};

// A video's frames in decoding order, each with its time.
class VideoSource {
 public:
  enum class Expect { Video, Picture };
  virtual ~VideoSource() = default;

  struct Frame {
    std::shared_ptr<const VideoFrame> picture;
    std::int64_t pts;       // in time-base units from the start of the stream
    std::int64_t duration;  // in time-base units; at least 1
  };
  // The next frame, nothing at the end. ToolError when decoding fails.
  virtual std::optional<Frame> Next() = 0;
  // Goes to the key frame at or before the time (best effort: a source that
  // cannot seek is read from its start, which gives the same frames).
  virtual void SeekBefore(std::int64_t microseconds) = 0;
  // One time-base unit is num/den seconds.
  virtual std::int64_t TimeBaseNum() const = 0;
  virtual std::int64_t TimeBaseDen() const = 0;
  // The playing time the container states, if it states one.
  virtual std::optional<std::int64_t> DurationMicroseconds() const = 0;

  // Whether a frame that stands from `from` until a later frame at `to`
  // (time-base units, as `Frame::pts`) is ever shown.
  using Wanted = std::function<bool(std::int64_t from, std::int64_t to)>;
  // Lets the source leave undecoded a frame that is never shown and that no
  // other frame is made from: the frames it still gives are exactly the
  // ones it would give otherwise. A source that cannot tell ignores it.
  virtual void SkipUnwanted(Wanted wanted) { (void)wanted; }
};

// A video file ("-": standard input; pipes and FIFOs are read once, in
// order). `threads` is the decoder's thread count (0: one per CPU this
// process may use). ToolError "cannot read", "not a video" or "no video stream".
std::unique_ptr<VideoSource> OpenVideo(const std::string& path, unsigned threads = 0);
