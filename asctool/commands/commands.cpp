// SPDX-License-Identifier: GPL-2.0-or-later
#include "commands.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "atomic_file.h"
#include "decode.h"
#include "frame_source.h"
#include "framing.h"
#include "ordered_pipeline.h"
#include "info.h"
#include "picture_frame.h"
#include "progress.h"
#include "render_gif.h"
#include "render_html.h"
#include "render_png.h"
#include "screen_shape.h"
#include "terminal_render.h"
#include "tool_error.h"
#include "write_all.h"

namespace {

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

class FileOutput final : public FilmOutput {
 public:
  explicit FileOutput(const std::string& path) : file_(path) {}
  void Write(const void* data, std::size_t size) override { file_.Write(data, size); }
  std::uint64_t Size() const override { return file_.Size(); }
  void Truncate(std::uint64_t size) override { file_.Truncate(size); }
  void Commit() override { file_.Commit(); }

 private:
  AtomicFile file_;
};

class BarProgress final : public FilmProgress {
 public:
  explicit BarProgress(std::optional<std::uint64_t> total) : bar_(true, total) {}
  void Update(std::uint64_t written) override { bar_.Update(written); }
  void Clear() override { bar_.Clear(); }

 private:
  ProgressBar bar_;
};

FilmEnds EndsFor(const std::string& out, const FilmOptions& options) {
  FilmEnds ends;
  ends.open = [out] { return std::make_unique<FileOutput>(out); };
  if (options.progress)
    ends.progress = [](std::optional<std::uint64_t> total) { return std::make_unique<BarProgress>(total); };
  return ends;
}

// One frame as a frame file that lives in memory only.
FrameFileReader FrameInMemory(const ScreenFrame& frame, const std::string& name) {
  const int fd = ::memfd_create("asctool-frame", MFD_CLOEXEC);
  if (fd < 0) throw ToolError(name, std::string("cannot convert: ") + std::strerror(errno));
  if (const int error = WriteAll(fd, frame.data(), frame.size());
      error != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    throw ToolError(name, std::string("cannot convert: ") + std::strerror(error != 0 ? error : errno));
  }
  return FrameFileReader(fd, true);
}

// The name's extension in lower case, with its dot; empty when none.
std::string ExtensionOf(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// The block picture `ansi` writes, fitted to columns x rows (0: the terminal on standard output, else 80x25).
std::string AnsiText(const ScreenFrame& screen, const AnsiOptions& options) {
  if (options.text)
    return RenderFrameText(
        screen, options.colors == BlockColors::TrueColor ? ColorMode::TrueColor : ColorMode::Ansi16);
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
  return RenderBlockText(screen, rows, columns, cellWidth, cellHeight,
                         BlockStyle{colors, traits.symbols, CurrentScreenShape()});
}

}  // namespace

FrameFileReader OpenFramesOrPicture(const std::string& in, const PictureLook& how) {
  if (!StartsAsPicture(in)) return OpenFrameFile(in);
  // One picture: every processor it may use shares its fine look.
  const ScreenFrame frame =
      FreshFrameOfPictureFile(in, how.mode, *how.look, OrderedPipeline::DefaultWorkers()).frame;
  return FrameInMemory(frame, in);
}

std::uint64_t MakeFilmFromVideo(const std::string& video, const std::string& out,
                                const FilmOptions& options) {
  RefuseOverwritingInput(out, {video});
  return MakeFilmFromVideo(video, EndsFor(out, options), options);
}

std::uint64_t MakeFilmFromPictures(const std::vector<std::string>& pictures, const std::string& out,
                                   const FilmOptions& options) {
  RefuseOverwritingInput(out, pictures);
  return MakeFilmFromPictures(pictures, EndsFor(out, options), options);
}

ConvertOutput ConvertOutputFor(const std::string& out) {
  if (out == "-") return ConvertOutput::FrameFile;
  const std::string ext = ExtensionOf(out);
  if (ext == ".png") return ConvertOutput::Png;
  if (ext == ".gif") return ConvertOutput::Gif;
  if (ext == ".html" || ext == ".htm") return ConvertOutput::Html;
  if (ext == ".ans") return ConvertOutput::Ansi;
  // Pictures and videos of kinds it does not write are refused rather than given frames under their name.
  for (const char* other :
       {".jpg", ".jpeg", ".webp", ".bmp", ".tif", ".tiff", ".mp4", ".mkv", ".webm", ".avi", ".mov"})
    if (ext == other)
      throw ToolError(out,
                      "convert writes a frame file (.asc or any other name), .png, .gif, .html or .ans, "
                      "not " +
                          ext);
  return ConvertOutput::FrameFile;
}

void ConvertCommand(const std::string& picture, const std::string& out, FitMode mode, const Look& look) {
  const ConvertOutput kind = ConvertOutputFor(out);
  RefuseOverwritingInput(out, {picture});
  // One picture: every processor it may use shares its fine look.
  const ScreenFrame frame =
      FreshFrameOfPictureFile(picture, mode, look, OrderedPipeline::DefaultWorkers()).frame;
  AtomicFile file(out);
  switch (kind) {
    case ConvertOutput::FrameFile:
      file.Write(frame.data(), frame.size());
      break;
    case ConvertOutput::Png:
      file.Write(EncodeScreenPng(frame, 1));
      break;
    case ConvertOutput::Gif: {
      FrameFileReader frames = FrameInMemory(frame, picture);
      WriteGif(frames, picture, 1, file);
      break;
    }
    case ConvertOutput::Html: {
      FrameFileReader frames = FrameInMemory(frame, picture);
      WriteHtmlPlayer(frames, picture, std::filesystem::path(picture).stem().string() + ".asc", 0, 1, file);
      break;
    }
    case ConvertOutput::Ansi: {
      AnsiOptions options;
      options.columns = 80;
      options.rows = 25;
      const std::string text = AnsiText(frame, options);
      file.Write(text.data(), text.size());
      break;
    }
  }
  file.Commit();
}

std::uint64_t FilmCommand(const std::vector<std::string>& inputs, const std::string& out,
                          const FilmOptions& options) {
  if (inputs.size() == 1 && !IsFolder(inputs[0])) {
    try {
      return MakeFilmFromVideo(inputs[0], out, options);
    } catch (const NoVideoFrames&) {
      // FFmpeg decodes a picture whole and stops at 8192 x 8192: the
      // picture's own decoder takes what convert takes, or says why not.
      if (!StartsAsPicture(inputs[0])) throw;
    }
    return MakeFilmFromPictures(inputs, out, options);
  }
  return MakeFilmFromPictures(inputs.size() == 1 ? PicturesInFolder(inputs[0]) : inputs, out, options);
}

void PngCommand(const std::string& in, const std::string& out, std::uint64_t frame, int scale,
                const PictureLook& how) {
  RefuseOverwritingInput(out, {in});
  FrameFileReader file = OpenFramesOrPicture(in, how);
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

void HtmlCommand(const std::string& in, const std::string& out, std::uint64_t frame, int scale,
                 const PictureLook& how) {
  RefuseOverwritingInput(out, {in});
  const bool picture = StartsAsPicture(in);
  FrameFileReader file = OpenFramesOrPicture(in, how);
  AtomicFile target(out);
  // A picture's page offers the frame it was made into.
  const std::string name =
      picture ? std::filesystem::path(in).stem().string() + ".asc" : in.substr(in.rfind('/') + 1);
  WriteHtmlPlayer(file, in, name, frame, scale, target);
  target.Commit();
}

void AnsiCommand(const std::string& in, std::uint64_t frame, const AnsiOptions& options, std::ostream& out,
                 const PictureLook& how) {
  FrameFileReader file = OpenFramesOrPicture(in, how);
  out << AnsiText(FrameOfFile(in, file, frame), options);
  out.flush();
  if (!out) throw ToolError("standard output", "cannot write");
}

void InfoCommand(const std::string& in, std::ostream& out) {
  FrameFileReader file = OpenFrameFile(in);
  out << DescribeFrameFile(in, Summarise(in, file));
  out.flush();
  if (!out) throw ToolError("standard output", "cannot write");
}
