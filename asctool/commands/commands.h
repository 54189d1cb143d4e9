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
#include "scale.h"

void ConvertCommand(const std::string& picture, const std::string& out, FitMode mode, Look look);
// One input: a video, or a folder of pictures; more: pictures.
std::uint64_t FilmCommand(const std::vector<std::string>& inputs, const std::string& out,
                          const FilmOptions& options);
void PngCommand(const std::string& in, const std::string& out, std::uint64_t frame, int scale);
void GifCommand(const std::string& in, const std::string& out, int scale);
void HtmlCommand(const std::string& in, const std::string& out, std::uint64_t frame, int scale);
// How `ansi` writes a frame: the block picture fitted to columns x rows (0:
// the terminal on standard output, else 80x25), or with `text` one line of
// characters per screen row.
struct AnsiOptions {
  bool text = false;
  std::optional<BlockColors> colors;  // none: what the terminal has
  int columns = 0;
  int rows = 0;
};
void AnsiCommand(const std::string& in, std::uint64_t frame, const AnsiOptions& options, std::ostream& out);
void InfoCommand(const std::string& in, std::ostream& out);
