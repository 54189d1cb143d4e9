// Between the tool and the modules of the still formats whose libraries
// are large (WebP, TIFF): each loaded with dlopen when a picture of
// its format first comes in, so that the others pay nothing for it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture_sink.h"
#include "still_parts.h"

// True when the picture was damaged (the rows after the damage are black);
// ToolError when nothing decodes or it is past the pixel limit.
using DecodeStillFunction = bool (*)(const StillHost& host, std::span<const std::uint8_t> bytes,
                                     const std::string& name, PictureSink& sink);

inline constexpr const char* DecodeStillEntry = "asctool_decode_still";
