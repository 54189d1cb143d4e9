// SPDX-License-Identifier: GPL-2.0-or-later
// The subcommands, as the command line hands them over. Each throws
// ToolError on bad input and returns normally on success.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "block_canvas.h"
#include "film.h"
#include "frame_file.h"
#include "look.h"
#include "scale.h"

// Films written to the file `out` (which appears only when complete), the
// bar drawn when options.progress asks for it; ToolError on bad input,
// checked before `out` is touched, or when `out` cannot be written.
std::uint64_t MakeFilmFromVideo(const std::string& video, const std::string& out, const FilmOptions& options);
std::uint64_t MakeFilmFromPictures(const std::vector<std::string>& pictures, const std::string& out,
                                   const FilmOptions& options);

// What convert writes, told by the output's name: .png and .gif the frame
// drawn, .html the web page, .ans terminal text, anything else (.asc, "-")
// the frame file. ToolError for the name of a picture or video it does not
// write (.jpg, .mp4, ...).
enum class ConvertOutput { FrameFile, Png, Gif, Html, Ansi };
ConvertOutput ConvertOutputFor(const std::string& out);
void ConvertCommand(const std::string& picture, const std::string& out, FitMode mode, const Look& look);

// How a picture given to png, html or ansi is made into its one frame.
struct PictureLook {
  FitMode mode = FitMode::Fit;
  const Look* look = nullptr;
};
// A frame file; or a picture (any format convert takes), converted on the fly.
FrameFileReader OpenFramesOrPicture(const std::string& in, const PictureLook& how);
// One input: a video, or a folder of pictures; more: pictures.
std::uint64_t FilmCommand(const std::vector<std::string>& inputs, const std::string& out,
                          const FilmOptions& options);
void PngCommand(const std::string& in, const std::string& out, std::uint64_t frame, int scale,
                const PictureLook& how);
void GifCommand(const std::string& in, const std::string& out, int scale);
void HtmlCommand(const std::string& in, const std::string& out, std::uint64_t frame, int scale,
                 const PictureLook& how);
// How `ansi` writes a frame: the block picture fitted to columns x rows (0:
// the terminal on standard output, else 80x25), or with `text` one line of
// characters per screen row.
struct AnsiOptions {
  bool text = false;
  std::optional<BlockColors> colors;  // none: what the terminal has
  int columns = 0;
  int rows = 0;
};
void AnsiCommand(const std::string& in, std::uint64_t frame, const AnsiOptions& options, std::ostream& out,
                 const PictureLook& how);
void InfoCommand(const std::string& in, std::ostream& out);
