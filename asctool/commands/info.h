// SPDX-License-Identifier: GPL-2.0-or-later
// What a frame file holds: its frames, its playing time, the characters and
// colours it uses.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "frame_file.h"

struct FrameFileSummary {
  std::uint64_t size = 0;
  std::uint64_t whole_frames = 0;
  std::uint64_t partial_bytes = 0;
  bool still = false;
  // Ticks one pass of a film takes (the partial frame has its tick too).
  std::uint64_t ticks = 0;
  // Over every byte in the file: character bytes, and the colours of the
  // attribute bytes.
  std::array<std::uint64_t, 256> characters{};
  std::array<std::uint64_t, 16> foregrounds{};
  std::array<std::uint64_t, 16> backgrounds{};
  std::array<std::uint64_t, 256> attributes{};
};

// Reads the whole file, a frame at a time; ToolError (naming `name`) when it cannot.
FrameFileSummary Summarise(const std::string& name, FrameFileReader& file);
std::string DescribeFrameFile(const std::string& name, const FrameFileSummary& summary);
