// `asctool play`: a video, pictures or a frame file shown on the display,
// converted as it plays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "look.h"
#include "scale.h"

struct PlayCommandOptions {
  std::int64_t start_us = 0;
  std::optional<std::int64_t> duration_us;
  bool loop = false;
  FitMode mode = FitMode::Fit;
  unsigned threads = 0;
  std::string record;  // empty: none
  bool mute = false;
  const Look* look = nullptr;  // none: the default
};

// Returns the exit status: 0, or ExitInterrupted after Ctrl-C. ToolError on
// bad input, before the display is touched.
int PlayCommand(const std::string& input, const PlayCommandOptions& options);
