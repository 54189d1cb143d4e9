// A frame file as one self-contained web page that plays it (or shows the
// still) on a canvas exactly as the PC screen draws it.
#pragma once

#include <cstdint>
#include <string>

#include "atomic_file.h"
#include "frame_file.h"

// `name` is what the page calls the file and offers it for download as;
// `first` is the frame shown first. The film is read once, a frame at a
// time; ToolError (naming `path`) when it has no frames, no frame `first`,
// or cannot be read.
void WriteHtmlPlayer(FrameFileReader& film, const std::string& path, const std::string& name,
                     std::uint64_t first, int scale, AtomicFile& out);
