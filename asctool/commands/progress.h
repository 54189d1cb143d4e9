// SPDX-License-Identifier: GPL-2.0-or-later
// The progress bar of a long conversion, on standard error when that is a
// terminal: frames done, the total, the rate and the time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

class ProgressBar {
 public:
  // Draws nothing unless enabled.
  ProgressBar(bool enabled, std::optional<std::uint64_t> total, std::FILE* out = stderr);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Redrawn a few times a second at most, and for the last frame.
  void Update(std::uint64_t done);
  // Takes the bar off the line.
  void Clear();

  // The text of the bar for a state, without the carriage return and erase.
  static std::string Line(std::uint64_t done, std::optional<std::uint64_t> total, double seconds);

  // Whether standard error is a terminal.
  static bool StandardErrorIsTerminal();

 private:
  bool enabled_;
  bool drawn_ = false;
  std::optional<std::uint64_t> total_;
  std::FILE* out_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_{};
};
