// Films from videos, or from pictures one frame each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "looks.h"
#include "picture_frame.h"
#include "scale.h"

// What the frames in flight (decoded, waiting or converting) may take.
inline constexpr std::size_t FilmMemoryBudget = std::size_t{512} << 20;

struct FilmStats {
  std::uint64_t conversions = 0;  // frames converted; the rest are repeats
};

struct FilmOptions {
  std::int64_t start_us = 0;
  std::optional<std::int64_t> duration_us;
  std::optional<std::int64_t> hold_us;  // each picture's time (default one tick)
  FitMode mode = FitMode::Fit;
  const Look* look = &DefaultLook();
  bool steady = true;    // the look's rule between frames, where it has one
  unsigned threads = 0;  // every thread, the decoder's too; 0: one per CPU the process may use
  bool progress = false;
  FilmStats* stats = nullptr;  // filled in when given
};

// Frame k shows the latest video frame whose time is at or before
// start + k ticks; the film is as many ticks long as the video from start
// (or the duration asked for, if shorter), rounded to the nearest tick.
// Returns the frames written to `out`, which appears only when complete.
// ToolError on bad input (checked before `out` is touched) or when `out`
// cannot be written.
std::uint64_t MakeFilmFromVideo(const std::string& video, const std::string& out, const FilmOptions& options);

// Each picture in the order given, held for hold_us (one frame by default).
std::uint64_t MakeFilmFromPictures(const std::vector<std::string>& pictures, const std::string& out,
                                   const FilmOptions& options);

// The pictures of a folder (by their first bytes), in natural order (img2
// before img10). Each other file is skipped with a line on standard error;
// hidden files and folders silently.
std::vector<std::string> PicturesInFolder(const std::string& folder);

// Names compared with their runs of digits as numbers: "img2" < "img10".
bool NaturalLess(const std::string& a, const std::string& b);
