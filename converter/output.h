// SPDX-License-Identifier: GPL-2.0-or-later
// The converter's output frame file, replaced whole or not at all (the
// rules are those of replace_file.h: links written through, devices written
// directly, nothing left behind).
#pragma once

#include <string>
#include <string_view>

#include "screen.h"

// Ends with the run-time error stop when `name` could not be written: 5 for
// a read-only file or an unwritable directory, 3 for a missing directory, 4
// with no free handle. On success the file that will take the frame is
// already made (unnamed where the file system allows), so the run creates
// one file only.
void ProbeOutput(std::string_view name);

// Stores the frame under `name`; on failure the run-time error stop (101
// when the disk is full), with any earlier file of that name as it was and
// no temporary file left.
void WriteFrameFile(std::string_view name, const ScreenFrame& frame);

// The start of the temporaries' names beside `name` for this process:
// ".bmp1.asc.PID.", so that no pattern ending in the name's extension takes them.
std::string TemporaryPattern(std::string_view name);
