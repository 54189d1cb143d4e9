// Between the tool and its FFmpeg modules (loaded with dlopen on first use):
// one entry point each, found by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "decode.h"

// Bytes to decode: an open descriptor (read in order, seeked only if it is
// a regular file), or bytes in memory.
struct VideoInput {
  int fd = -1;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::string head;  // bytes already taken from the descriptor, read first
  std::string name;  // for messages
};

inline constexpr const char* VideoModuleEntry = "asctool_open_video";
inline constexpr const char* SoundModuleEntry = "asctool_open_sound";  // in the sound module

// A symbol of the module, loaded on the first call; ToolError when the
// module cannot be loaded, nullptr when it lacks the symbol.
void* VideoModuleSymbol(const char* name);
// Throws ToolError; the caller owns the result.
using OpenVideoFunction = VideoSource* (*)(const VideoInput& input, VideoSource::Expect expect,
                                           unsigned threads);
