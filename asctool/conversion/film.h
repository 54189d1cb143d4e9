// SPDX-License-Identifier: GPL-2.0-or-later
// Films from videos, or from pictures one frame each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
  bool steady = true;          // the look's rule between frames, where it has one
  unsigned threads = 0;        // every thread, the decoder's too; 0: one per CPU the process may use
  bool progress = false;       // a bar on standard error, where the caller draws one
  FilmStats* stats = nullptr;  // filled in when given
};

// Where a film's frames go, given by the caller (a file, as a rule).
class FilmOutput {
 public:
  // Without a Commit, what was written is let go.
  virtual ~FilmOutput() = default;
  virtual void Write(const void* data, std::size_t size) = 0;
  virtual std::uint64_t Size() const = 0;
  virtual void Truncate(std::uint64_t size) = 0;
  virtual void Commit() = 0;
};

// Told of every frame written.
class FilmProgress {
 public:
  virtual ~FilmProgress() = default;
  virtual void Update(std::uint64_t written) = 0;
  // Before the output is committed.
  virtual void Clear() = 0;
};

struct FilmEnds {
  // Opened once the input is known to be good, so a bad input leaves an
  // earlier output as it was.
  std::function<std::unique_ptr<FilmOutput>()> open;
  // For the frames expected, if known; none: nothing is told.
  std::function<std::unique_ptr<FilmProgress>(std::optional<std::uint64_t> total)> progress;
};

// Frame k shows the latest video frame whose time is at or before
// start + k ticks; the film is as many ticks long as the video from start
// (or the duration asked for, if shorter), rounded to the nearest tick.
// Returns the frames written to the output, which is committed once
// complete. ToolError on bad input (checked before the output is opened)
// or when the output fails.
std::uint64_t MakeFilmFromVideo(const std::string& video, const FilmEnds& ends, const FilmOptions& options);

// The video gave not one frame from its start (none at all, or the first
// did not decode): nothing was written.
struct NoVideoFrames : ToolError {
  using ToolError::ToolError;
};

// Each picture in the order given, held for hold_us (one frame by default).
std::uint64_t MakeFilmFromPictures(const std::vector<std::string>& pictures, const FilmEnds& ends,
                                   const FilmOptions& options);

// The pictures of a folder (by their first bytes), in natural order (img2
// before img10). Each other file is skipped with a line on standard error;
// hidden files and folders silently.
std::vector<std::string> PicturesInFolder(const std::string& folder);

// Names compared with their runs of digits as numbers: "img2" < "img10".
bool NaturalLess(const std::string& a, const std::string& b);
