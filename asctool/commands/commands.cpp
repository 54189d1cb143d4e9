#include "commands.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "atomic_file.h"
#include "decode.h"
#include "frame_source.h"
#include "framing.h"
#include "ordered_pipeline.h"
#include "info.h"
#include "picture_frame.h"
#include "render_gif.h"
#include "render_html.h"
#include "render_png.h"
#include "screen_shape.h"
#include "terminal_render.h"
#include "tool_error.h"

namespace {

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

void ConvertCommand(const std::string& picture, const std::string& out, FitMode mode, Look look) {
  RefuseOverwritingInput(out, {picture});
  // One picture: every processor it may use shares its fine look.
  const ScreenFrame frame =
      FreshFrameOfPictureFile(picture, mode, look, OrderedPipeline::DefaultWorkers()).frame;
  AtomicFile file(out);
  file.Write(frame.data(), frame.size());
  file.Commit();
}

std::uint64_t FilmCommand(const std::vector<std::string>& inputs, const std::string& out,
                          const FilmOptions& options) {
  if (inputs.size() == 1 && !IsFolder(inputs[0])) return MakeFilmFromVideo(inputs[0], out, options);
  return MakeFilmFromPictures(inputs.size() == 1 ? PicturesInFolder(inputs[0]) : inputs, out, options);
}

void PngCommand(const std::string& in, const std::string& out, std::uint64_t frame, int scale) {
  RefuseOverwritingInput(out, {in});
  FrameFileReader file = OpenFrameFile(in);
  const std::vector<std::uint8_t> png = EncodeScreenPng(FrameOfFile(in, file, frame), scale);
  AtomicFile target(out);
  target.Write(png);
  target.Commit();
}

void GifCommand(const std::string& in, const std::string& out, int scale) {
  RefuseOverwritingInput(out, {in});
  FrameFileReader file = OpenFrameFile(in);
  AtomicFile target(out);
  WriteGif(file, in, scale, target);
  target.Commit();
}

void HtmlCommand(const std::string& in, const std::string& out, std::uint64_t frame, int scale) {
  RefuseOverwritingInput(out, {in});
  FrameFileReader file = OpenFrameFile(in);
  AtomicFile target(out);
  WriteHtmlPlayer(file, in, in.substr(in.rfind('/') + 1), frame, scale, target);
  target.Commit();
}

void AnsiCommand(const std::string& in, std::uint64_t frame, const AnsiOptions& options, std::ostream& out) {
  FrameFileReader file = OpenFrameFile(in);
  const ScreenFrame screen = FrameOfFile(in, file, frame);
  if (options.text) {
    out << RenderFrameText(
        screen, options.colors == BlockColors::TrueColor ? ColorMode::TrueColor : ColorMode::Ansi16);
  } else {
    TerminalTraits traits = TerminalTraitsFromEnvironment();
    int columns = options.columns, rows = options.rows, cellWidth = 0, cellHeight = 0;
    winsize size{};
    if (columns == 0 && ::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
        size.ws_col > 0 && size.ws_row > 0) {
      // The whole picture above the prompt that follows it.
      columns = size.ws_col;
      rows = std::max(size.ws_row - 1, 1);
      if (size.ws_xpixel >= size.ws_col && size.ws_ypixel >= size.ws_row) {
        cellWidth = size.ws_xpixel / size.ws_col;
        cellHeight = size.ws_ypixel / size.ws_row;
      }
    } else if (columns == 0) {
      columns = 80;
      rows = 25;
    }
    const BlockColors colors = options.colors.value_or(traits.lasting);
    out << RenderBlockText(screen, rows, columns, cellWidth, cellHeight,
                           BlockStyle{colors, traits.symbols, CurrentScreenShape()});
  }
  out.flush();
  if (!out) throw ToolError("standard output", "cannot write");
}

void InfoCommand(const std::string& in, std::ostream& out) {
  FrameFileReader file = OpenFrameFile(in);
  out << DescribeFrameFile(in, Summarise(in, file));
  out.flush();
  if (!out) throw ToolError("standard output", "cannot write");
}
