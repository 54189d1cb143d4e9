// SPDX-License-Identifier: GPL-2.0-or-later
#include "info.h"

#include <cstdio>

#include "frame_source.h"
#include "tick_rate.h"
#include "tool_error.h"

namespace {

constexpr const char* ColourNames[16] = {"black",     "blue",          "green",       "cyan",
                                         "red",       "magenta",       "brown",       "light grey",
                                         "dark grey", "light blue",    "light green", "light cyan",
                                         "light red", "light magenta", "yellow",      "white"};

template <std::size_t N>
int Used(const std::array<std::uint64_t, N>& counts) {
  int n = 0;
  for (std::uint64_t c : counts) n += c > 0 ? 1 : 0;
  return n;
}

// "00-1F 41 B0-B2": the codes in use, runs shortened.
std::string CodeRuns(const std::array<std::uint64_t, 256>& counts) {
  std::string out;
  for (int c = 0; c < 256;) {
    if (counts[static_cast<std::size_t>(c)] == 0) {
      ++c;
      continue;
    }
    int last = c;
    while (last + 1 < 256 && counts[static_cast<std::size_t>(last + 1)] > 0) ++last;
    char text[16];
    if (last == c)
      std::snprintf(text, sizeof text, "%02X", c);
    else
      std::snprintf(text, sizeof text, "%02X-%02X", c, last);
    if (!out.empty()) out += ' ';
    out += text;
    c = last + 1;
  }
  return out;
}

std::string ColourList(const std::array<std::uint64_t, 16>& counts) {
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    if (counts[i] == 0) continue;
    if (!out.empty()) out += ", ";
    out += std::to_string(i) + " " + ColourNames[i];
  }
  return out;
}

std::string Plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

FrameFileSummary Summarise(const std::string& name, FrameFileReader& file) {
  FrameFileSummary s;
  // Frame by frame: frames are of even length, so character bytes are the
  // even offsets of each. Four counts a code, taken in turn, so that a run
  // of one code (a blank film) does not wait on one counter; 32 bits each,
  // added up before they could overflow.
  std::array<std::array<std::uint32_t, 256>, 4> characters{}, attributes{};
  const auto addUp = [&] {
    for (const auto& part : characters)
      for (std::size_t c = 0; c < 256; ++c) s.characters[c] += part[c];
    for (const auto& part : attributes)
      for (std::size_t c = 0; c < 256; ++c) s.attributes[c] += part[c];
    characters = {};
    attributes = {};
  };
  ScreenFrame frame{};
  for (std::uint64_t sinceAdded = 0;; ++sinceAdded) {
    if (Interrupted()) throw ToolError("", "interrupted");
    const FrameRead read = file.Next(frame);
    if (read.error != 0) FailedRead(name, read.error);
    if (read.bytes == 0) break;
    if (read.bytes == FrameBytes) {
      for (std::size_t i = 0; i < FrameBytes; i += 8)
        for (std::size_t k = 0; k < 4; ++k) {
          ++characters[k][frame[i + 2 * k]];
          ++attributes[k][frame[i + 2 * k + 1]];
        }
    } else {
      for (std::size_t i = 0; i < read.bytes; i += 2) {
        ++characters[0][frame[i]];
        if (i + 1 < read.bytes) ++attributes[0][frame[i + 1]];
      }
    }
    // 1000 counts a frame in each: far from 2^32 after a million frames.
    if (sinceAdded == 1000000) {
      addUp();
      sinceAdded = 0;
    }
  }
  addUp();
  for (std::size_t a = 0; a < 256; ++a) {
    s.foregrounds[static_cast<std::size_t>(ForegroundIndex(static_cast<std::uint8_t>(a)))] += s.attributes[a];
    s.backgrounds[static_cast<std::size_t>(BackgroundIndex(static_cast<std::uint8_t>(a)))] += s.attributes[a];
  }
  const FrameFileShape shape = ShapeOf(name, file);
  s.size = shape.size;
  s.whole_frames = shape.WholeFrameCount();
  s.partial_bytes = shape.PartialBytes();
  s.still = shape.Still();
  s.ticks = s.still ? 0 : shape.ShownFrameCount();
  return s;
}

std::string DescribeFrameFile(const std::string& name, const FrameFileSummary& s) {
  std::string out = ShownName(InputName(name)) + ": ";
  if (s.still) {
    out += "still, 1 frame (8000 bytes), shown until a key\n";
  } else {
    out += "film, " + Plural(s.whole_frames, "whole frame", "whole frames") + " (" +
           Plural(s.size, "byte", "bytes") + ")\n";
    if (s.partial_bytes > 0) {
      out += "partial last frame: " + Plural(s.partial_bytes, "byte", "bytes") + " (" +
             Plural(s.partial_bytes / 2, "cell", "cells") + (s.partial_bytes % 2 ? " and a character" : "") +
             "), shown over the frame before it\n";
    } else {
      out += "partial last frame: none\n";
    }
    char time[96];
    std::snprintf(time, sizeof time, "playing time: %s, %.3f s at %.4f frames/s\n",
                  Plural(s.ticks, "tick", "ticks").c_str(),
                  static_cast<double>(s.ticks) * TimerDivisor / static_cast<double>(TimerInputHz),
                  static_cast<double>(TimerInputHz) / TimerDivisor);
    out += time;
  }
  if (s.size == 0) return out;
  out += "characters: " + std::to_string(Used(s.characters)) + " of 256: " + CodeRuns(s.characters) + "\n";
  out += "attributes: " + std::to_string(Used(s.attributes)) + " of 256\n";
  out += "foreground colours: " + std::to_string(Used(s.foregrounds)) +
         " of 16: " + ColourList(s.foregrounds) + "\n";
  out += "background colours: " + std::to_string(Used(s.backgrounds)) +
         " of 16: " + ColourList(s.backgrounds) + "\n";
  return out;
}
