// Input through FFmpeg: one path for pictures and videos alike. Every
// decoded frame becomes 8-bit sRGB by the same conversion (ToRgbImage), so a
// video frame and the same picture saved losslessly give the same pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "rgb_image.h"

struct AVFrame;

// The first picture of a PNG, JPEG, GIF, WebP, TIFF or BMP file. ToolError
// "cannot read" or "not a picture" when it is none.
RgbImage DecodePicture(const std::string& path);

// A decoded frame converted to sRGB at its own size; alpha is laid over
// black. `source` names the file in an error.
RgbImage ToRgbImage(const AVFrame& frame, const std::string& source = "");

// A video's frames in decoding order, each with its time.
class VideoSource {
 public:
  enum class Expect { Video, Picture };
  // ToolError "cannot read", "not a video" or "no video stream" ("not a
  // picture" when a picture is expected).
  explicit VideoSource(const std::string& path, Expect expect = Expect::Video);
  ~VideoSource();
  VideoSource(const VideoSource&) = delete;
  VideoSource& operator=(const VideoSource&) = delete;

  struct Frame {
    std::shared_ptr<const AVFrame> picture;
    std::int64_t pts;       // in time-base units from the start of the stream
    std::int64_t duration;  // in time-base units; at least 1
  };
  // The next frame, nothing at the end. ToolError when decoding fails.
  std::optional<Frame> Next();

  // Goes to the key frame at or before the time (best effort: a source that
  // cannot seek is read from its start, which gives the same frames).
  void SeekBefore(std::int64_t microseconds);

  // One time-base unit is num/den seconds.
  std::int64_t TimeBaseNum() const;
  std::int64_t TimeBaseDen() const;
  // The playing time the container states, if it states one.
  std::optional<std::int64_t> DurationMicroseconds() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
