// SPDX-License-Identifier: GPL-2.0-or-later
// Frame files as an input of the tool: read on demand, never whole.
#pragma once

#include <cstdint>
#include <string>

#include "frame_file.h"

// Opens `path` ("-": standard input). ToolError when it cannot be read,
// is a device or a folder, or begins as a picture or a video does.
FrameFileReader OpenFrameFile(const std::string& path);

// The shape of the whole file; a stream is read to its end for it.
FrameFileShape ShapeOf(const std::string& path, FrameFileReader& file);

// The screen while frame `index` is shown; ToolError when there is none.
ScreenFrame FrameOfFile(const std::string& path, FrameFileReader& file, std::uint64_t index);

// ToolError for a failed read of the frame file.
[[noreturn]] void FailedRead(const std::string& path, int error);
