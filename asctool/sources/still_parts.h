// SPDX-License-Identifier: GPL-2.0-or-later
// What the still-picture decoders share, those built into the tool and
// those in modules of their own alike.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "module_abi.h"
#include "picture_sink.h"
#include "tool_error.h"

inline ToolError NotAPicture(const std::string& name) { return ToolError(name, "not a picture"); }

inline std::uint64_t Bytes(std::uint64_t width, std::uint64_t height, std::uint64_t perPixel) {
  return width * height * perPixel;
}

// Alpha over black, rounded as the FFmpeg path does it.
inline std::uint8_t OverBlack(unsigned value, unsigned alpha) {
  return static_cast<std::uint8_t>((value * alpha + 127) / 255);
}

// Counts the rows handed on and makes up the ones a damaged picture lacks.
class RowFeeder {
 public:
  RowFeeder(PictureSink& sink, int width, int height, double aspect)
      : sink_(sink), width_(width), height_(height) {
    sink.Begin(width, height, aspect);
  }
  void Row(const std::uint8_t* rgb) {
    if (rows_ < height_) sink_.Row(rgb);
    ++rows_;
  }
  int rows() const { return rows_; }
  // `stop`, asked every thousand rows, ends it early (an interrupt).
  void FillRest() {
    FillRest([] { return false; });
  }
  template <typename Stop>
  void FillRest(Stop stop) {
    const std::vector<std::uint8_t> black(static_cast<std::size_t>(width_) * 3, 0);
    while (rows_ < height_) {
      if ((rows_ & 1023) == 0 && stop()) return;
      Row(black.data());
    }
  }

 private:
  PictureSink& sink_;
  int width_, height_;
  int rows_ = 0;
};

using StillHost = AsctoolStillHost;

class HeldBytes {
 public:
  HeldBytes(const StillHost& host, std::uint64_t bytes) : host_(host), bytes_(bytes) { host.hold(bytes); }
  ~HeldBytes() { host_.release(bytes_); }
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;

 private:
  const StillHost& host_;
  std::uint64_t bytes_;
};

// GIF, built in.
bool DecodeGif(const StillHost& host, std::span<const std::uint8_t> bytes, const std::string& name,
               PictureSink& sink);
