// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for the asctool tests: running the built programs with their
// output captured, making test media with the ffmpeg command, reading
// frames back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "screen.h"

struct ToolRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs a program in `directory` with standard input from /dev/null.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& directory = ".");
// The same with standard input read from `input`.
ToolRun RunProgramWithInput(const std::string& program, const std::vector<std::string>& args,
                            const std::string& input, const std::string& directory = ".");
ToolRun RunAsctool(const std::vector<std::string>& args, const std::string& directory = ".");

// Runs the ffmpeg command quietly; false when it fails.
bool Ffmpeg(const std::vector<std::string>& args);

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
// Frame k of a frame file's bytes.
ScreenFrame FrameFromBytes(const std::vector<std::uint8_t>& bytes, std::size_t k);
// Every character code and attribute, each cell different from its neighbours.
ScreenFrame PatternFrame(unsigned seed = 0);
// The names in a folder that start with a dot: left-over temporary files.
std::vector<std::string> HiddenFiles(const std::string& folder);

inline const std::string AsctoolBinary = ASCTOOL_BINARY;
inline const std::string ConverterBinary = CONVERTER_BINARY;
