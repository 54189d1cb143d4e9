// SPDX-License-Identifier: GPL-2.0-or-later
// `asctool play`: a video, pictures or a frame file shown on the display,
// converted as it plays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "look.h"
#include "scale.h"

struct PlayCommandOptions {
  std::int64_t start_us = 0;
  std::optional<std::int64_t> duration_us;
  std::int64_t hold_us = 5'000'000;  // a still's time on the screen; 0: until a key
  bool loop = false;
  FitMode mode = FitMode::Fit;
  unsigned threads = 0;
  std::string record;  // empty: none
  bool mute = false;
  const Look* look = nullptr;  // none: the default
};

// The inputs (files, folders of pictures, "-" for standard input) in turn.
// Returns the exit status: 0, ExitBadInput when an input after the first
// could not be played (it is passed over and told at the end), or
// ExitInterrupted after Ctrl-C. ToolError on bad input in the first one
// (or any that cannot be read), before the display is touched.
int PlayCommand(const std::vector<std::string>& inputs, const PlayCommandOptions& options);
