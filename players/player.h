// SPDX-License-Identifier: GPL-2.0-or-later
// Plays one frame file: a film frame by frame, one frame a tick, over and
// over; a still until a key. A key ends the play.
#pragma once

#include <string_view>

inline constexpr std::string_view DefaultFilmName = "dogfilm2.asc";

// The file to play from the command line: the first argument, or the
// default name when there is none or it is empty. Used whole.
std::string_view PlayerFileName(int argc, const char* const* argv);

// Returns the exit status (0); a frame file that cannot be opened is the
// run-time error stop with its DOS code.
int RunPlayer(std::string_view name);
