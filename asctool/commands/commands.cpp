#include "commands.h"

#include <sys/stat.h>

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
#include "terminal_render.h"
#include "tool_error.h"

namespace {

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

void ConvertCommand(const std::string& picture, const std::string& out, FitMode mode, const Look& look) {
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

void AnsiCommand(const std::string& in, std::uint64_t frame, bool trueColor, std::ostream& out) {
  FrameFileReader file = OpenFrameFile(in);
  out << RenderFrameText(FrameOfFile(in, file, frame), trueColor ? ColorMode::TrueColor : ColorMode::Ansi16);
  out.flush();
  if (!out) throw ToolError("standard output", "cannot write");
}

void InfoCommand(const std::string& in, std::ostream& out) {
  FrameFileReader file = OpenFrameFile(in);
  out << DescribeFrameFile(in, Summarise(in, file));
  out.flush();
  if (!out) throw ToolError("standard output", "cannot write");
}
