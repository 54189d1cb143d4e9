// SPDX-License-Identifier: GPL-2.0-or-later
// A frame file as one self-contained web page that plays it (or shows the
// still) on a canvas exactly as the PC screen draws it.
#pragma once

#include <cstdint>
#include <string>

#include "atomic_file.h"
#include "frame_file.h"

// The most text a page's film may take: a browser holds no longer string
// (2^29 - 24 characters), and the page cannot read its film.
inline constexpr std::uint64_t MostPageFilmText = (std::uint64_t{1} << 29) - 24;

// `name` is what the page calls the file and offers it for download as;
// `first` is the frame shown first. The film is read once, a frame at a
// time, and compressed into the page as it is read; ToolError (naming
// `path`) when it has no frames, no frame `first`, or cannot be read, and
// (naming the page) when its film's text would pass `mostFilmText`.
void WriteHtmlPlayer(FrameFileReader& film, const std::string& path, const std::string& name,
                     std::uint64_t first, int scale, AtomicFile& out,
                     std::uint64_t mostFilmText = MostPageFilmText);
