// SPDX-License-Identifier: GPL-2.0-or-later
// What `asctool play` can play, told apart, and the film frames of each in
// the order `asctool film` makes them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame_file.h"
#include "frame_supply.h"
#include "rgb_image.h"

struct PlayInput {
  enum class Kind { Video, Pictures, Picture, FrameFile };
  Kind kind = Kind::Video;
  std::string path;                       // what is opened
  std::string name;                       // what messages call it
  std::vector<std::string> pictures;      // Pictures
  std::optional<RgbImage> picture;        // Picture
  std::optional<FrameFileReader> frames;  // FrameFile, read at offsets
};

// A frame file by its name (.asc), a folder of pictures, a video (two frames
// or more), or a picture. Standard input ("-") has no name to go by: a
// video or a picture when it decodes as one, else a frame file.
PlayInput IdentifyInput(const std::string& path, const std::string& name);

// Film frame k shows the video as it is at start + k ticks, as in a film
// made of it; at most `limit` frames.
std::unique_ptr<PictureScript> VideoScript(const std::string& path, std::int64_t startMicroseconds,
                                           std::optional<std::uint64_t> limit);
// One frame for each picture, in turn.
std::unique_ptr<PictureScript> PicturesScript(std::vector<std::string> pictures);
// One frame: the picture.
std::unique_ptr<PictureScript> StillScript(RgbImage picture);

// The most of a pipe that is kept.
inline constexpr std::uint64_t MaxSpooledBytes = std::uint64_t{4} << 30;

// Standard input (or a FIFO) as a file that can be read back and forth (a
// video is, when it is seeked), for as long as the value lives. A file
// given as standard input is read where it is; a pipe is kept in an
// unnamed temporary file, at most MaxSpooledBytes of it. A device (a
// terminal, /dev/zero) is refused before anything is read. Every wait
// gives up at an interrupt. ToolError when it cannot.
class SpooledInput {
 public:
  explicit SpooledInput(int fd, const std::string& name);
  ~SpooledInput();
  SpooledInput(const SpooledInput&) = delete;
  SpooledInput& operator=(const SpooledInput&) = delete;
  const std::string& path() const { return path_; }

 private:
  int kept_ = -1;
  std::string path_;
};
