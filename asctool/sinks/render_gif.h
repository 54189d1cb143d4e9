// SPDX-License-Identifier: GPL-2.0-or-later
// Frame files as animated GIFs at their true speed.
#pragma once

#include <cstdint>
#include <string>

#include "frame_file.h"

class AtomicFile;

// GIF delays are whole hundredths of a second and a tick is 5.4925 of them:
// each frame's delay is the rounded time of its end less the rounded time
// of its start, so the delays run 5, 6, 5, 6, ... and the sum after any
// frame stays within half a hundredth of the true time.
int FrameDelayCentiseconds(std::uint64_t frame);

// Every frame the player shows, the partial last one included; a still as
// a single frame, a film looping for ever, in the screen's shape
// (CurrentScreenShape). Frames are read one at a time.
// ToolError (naming `name`) when the file has no frame or cannot be read.
void WriteGif(FrameFileReader& film, const std::string& name, int scale, AtomicFile& out);
