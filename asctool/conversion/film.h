// Films from videos, or from pictures one frame each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "picture_frame.h"
#include "scale.h"

struct FilmOptions {
  std::int64_t start_us = 0;
  std::optional<std::int64_t> duration_us;
  FitMode mode = FitMode::Fit;
  Look look = Look::Fine;
  bool steady = true;    // the fine look's rule between frames
  unsigned threads = 0;  // 0: every hardware thread
  bool progress = false;
};

// Frame k shows the latest video frame whose time is at or before
// start + k ticks; the film is as many ticks long as the video from start
// (or the duration asked for, if shorter), rounded to the nearest tick.
// Returns the frames written to `out`, which appears only when complete.
// ToolError on bad input (checked before `out` is touched) or when `out`
// cannot be written.
std::uint64_t MakeFilmFromVideo(const std::string& video, const std::string& out, const FilmOptions& options);

// One frame for each picture, in the order given.
std::uint64_t MakeFilmFromPictures(const std::vector<std::string>& pictures, const std::string& out,
                                   const FilmOptions& options);

// The pictures of a folder (by their extension), sorted by name.
std::vector<std::string> PicturesInFolder(const std::string& folder);
