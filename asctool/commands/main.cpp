// SPDX-License-Identifier: GPL-2.0-or-later
// asctool: makes frame files from pictures and videos, and shows them as
// PNG, GIF, a web page, terminal text or a summary.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "best_look.h"
#include "looks.h"
#include "play.h"
#include "progress.h"
#include "screen_shape.h"
#include "tool_error.h"

namespace {

void AddFitFlags(CLI::App& command, FitMode& mode) {
  CLI::Option* fit = command.add_flag_callback(
      "--fit", [&mode] { mode = FitMode::Fit; },
      "Show all of the picture, black bars at the sides (default)");
  CLI::Option* fill = command.add_flag_callback(
      "--fill", [&mode] { mode = FitMode::Fill; }, "Fill the screen, cropping the picture's centre to it");
  CLI::Option* stretch = command.add_flag_callback(
      "--stretch", [&mode] { mode = FitMode::Stretch; },
      "Fill the screen with all of the picture, out of proportion");
  fit->excludes(fill)->excludes(stretch);
  fill->excludes(stretch);
}

// --look NAME, one of the registry's; `more` is added to its help.
void AddLookOption(CLI::App& command, const Look*& look, const std::string& more = "") {
  std::string help;
  for (const Look* each : AllLooks()) {
    if (!help.empty()) help += "; ";
    help += std::string(each->Name()) + ": " + std::string(each->Summary());
    if (each == &DefaultLook()) help += " (default)";
  }
  command
      .add_option_function<std::string>(
          "--look", [&look](const std::string& name) { look = FindLook(name); }, help + more)
      ->check(CLI::Validator(
          [](const std::string& name) -> std::string {
            if (FindLook(name) != nullptr) return "";
            return name + " not in {" + LookNames() + "}";
          },
          ""))
      ->type_name("LOOK");
  command
      .add_option_function<std::string>(
          "--view",
          [](const std::string& view) { ChooseBestView(view == "far" ? BestView::Far : BestView::Near); },
          "Where the best look's frames are seen from: near (the default) or far, where the blurred "
          "picture counts")
      ->check(CLI::IsMember({"near", "far"}))
      ->type_name("near|far");
}

// --shape: the screen's shape, over TEXTPIC_SHAPE.
void AddShapeOption(CLI::App& command, std::string& shape) {
  command
      .add_option("--shape", shape,
                  "The screen's shape: 16:10, square pixels (default), or 4:3, the PC monitor's, each pixel "
                  "1.2 times as tall as wide (default: TEXTPIC_SHAPE)")
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            return ParseScreenShape(text) ? "" : "16:10 or 4:3, not '" + text + "'";
          },
          "16:10|4:3"));
}

std::int64_t Microseconds(double seconds) { return std::llround(seconds * 1e6); }

// Seconds into or of a video: finite, from 0 (or above it) to ten million.
constexpr double MostSeconds = 1e7;
CLI::Validator Seconds(bool zeroAllowed) {
  return CLI::Validator(
      [zeroAllowed](const std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(text.c_str(), &end);
        const bool number = !text.empty() && end == text.c_str() + text.size() && errno == 0;
        if (number && std::isfinite(value) && (zeroAllowed ? value >= 0 : value > 0) && value <= MostSeconds)
          return "";
        return std::string("a number of seconds ") + (zeroAllowed ? "from 0" : "above 0") +
               " to 10000000, not '" + text + "'";
      },
      "SECONDS");
}

// --frame: a whole number from 0, in decimal digits.
CLI::Validator FrameNumber() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        const std::string wanted = "a frame number from 0, not '" + text + "'";
        if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
          return wanted;
        return "";
      },
      "N");
}

// --size: WxH terminal cells, each from 1 to 1000.
CLI::Validator CellCount() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        const std::string wanted = "a size WxH in terminal cells, each 1 to 1000, not '" + text + "'";
        const std::size_t x = text.find_first_of("xX");
        if (x == std::string::npos) return wanted;
        for (const std::string& part : {text.substr(0, x), text.substr(x + 1)}) {
          if (part.empty() || part.size() > 4 || part.find_first_not_of("0123456789") != std::string::npos)
            return wanted;
          const int n = std::stoi(part);
          if (n < 1 || n > 1000) return wanted;
        }
        return "";
      },
      "WxH");
}

// CLI11 names a stray argument only in passing; say what it is.
std::string UsageMessage(const CLI::ParseError& e, const CLI::App& app) {
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    std::string message;
    for (const CLI::App* command : app.get_subcommands()) {
      for (const std::string& extra : command->remaining()) {
        if (!message.empty()) break;
        message = (extra.starts_with("-") ? "unknown option '" : "unexpected argument '") + extra + "'";
      }
    }
    for (const std::string& extra : app.remaining()) {
      if (!message.empty()) break;
      message = (extra.starts_with("-") ? "unknown option '" : "unknown subcommand '") + extra + "'";
    }
    if (!message.empty()) return message;
  }
  return e.what();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Makes text-screen frame files (80x50 cells, 8000 bytes a frame) from pictures and videos, "
      "and shows them as PNG, GIF, a web page or terminal text.",
      "asctool"};
  app.set_version_flag("--version", "asctool " ASCTOOL_VERSION);
  app.footer(
      "asctool play, converter, player and slideshow show the screen by TEXTPIC_DISPLAY: window, terminal "
      "(the whole screen as a picture of block characters), text (a terminal cell per screen cell), pixels "
      "(a picture in a kitty or sixel terminal) or none. Unset: a terminal on standard output (pixels where "
      "it draws them, else blocks), else a window in a graphical session (DISPLAY or WAYLAND_DISPLAY), else "
      "the controlling terminal, else none. TEXTPIC_SHAPE=4:3 shows and fits the screen in the PC monitor's "
      "shape (400 lines as 480) everywhere, instead of square pixels (16:10, the default); --shape chooses "
      "for one command.");
  app.require_subcommand(1);
  app.fallthrough(false);

  FitMode mode = FitMode::Fit;
  const Look* look = &DefaultLook();
  std::string in;
  std::string out;
  std::string frameText = "0";
  int scale = 1;

  CLI::App* convert = app.add_subcommand(
      "convert", "Convert a picture (PNG, JPEG, GIF, WebP, TIFF or BMP, any size) to one frame");
  convert->add_option("PICTURE", in, "The picture")->required();
  convert
      ->add_option("OUT", out,
                   "What to write, told by its name: OUT.png or OUT.gif the frame drawn, OUT.html the web "
                   "page, OUT.ans terminal text, any other name (OUT.asc) the frame file")
      ->required();
  AddFitFlags(*convert, mode);
  AddLookOption(*convert, look);
  std::string shape;
  AddShapeOption(*convert, shape);

  std::vector<std::string> filmFiles;
  double start = 0;
  double duration = 0;
  unsigned threads = 0;
  CLI::App* film =
      app.add_subcommand("film",
                         "Make a film at the timer tick rate (1193182/65536 frames a second) from a video, "
                         "or from a folder or list of pictures, one frame each; a film holds at most "
                         "536870 frames (8 h 11 min 27 s)");
  film->add_option("INPUT... OUT.asc", filmFiles,
                   "A video, a folder of pictures or pictures, then the film to write")
      ->required()
      ->expected(2, CLI::detail::expected_max_vector_size);
  CLI::Option* startOption =
      film->add_option("--start", start, "Begin this many seconds into the video")->check(Seconds(true));
  CLI::Option* durationOption =
      film->add_option("--duration", duration, "Take at most this many seconds of the video")
          ->check(Seconds(false));
  double hold = 0;
  CLI::Option* holdOption =
      film->add_option("--hold", hold, "Show each picture this many seconds (default one tick)")
          ->check(Seconds(false));
  film->add_option("--threads", threads, "Threads, the decoder's included (default: one per CPU it may use)")
      ->check(CLI::Range(1u, 1024u));
  AddFitFlags(*film, mode);
  AddLookOption(*film, look);
  AddShapeOption(*film, shape);

  CLI::App* png =
      app.add_subcommand("png", "Draw a frame as the screen shows it, 640x400 pixels (640x480 at 4:3)");
  png->add_option("IN", in, "The frame file, or a picture to convert on the way")->required();
  png->add_option("OUT.png", out, "The PNG to write")->required();
  png->add_option("--frame", frameText, "Which frame of a film, from 0 (default 0)")->check(FrameNumber());
  png->add_option("--scale", scale, "Each screen pixel as KxK pixels (default 1)")->check(CLI::Range(1, 16));
  AddShapeOption(*png, shape);
  AddFitFlags(*png, mode);
  AddLookOption(*png, look, "; for a picture");

  CLI::App* gif = app.add_subcommand("gif", "Draw a film as a looping animated GIF at its true speed");
  gif->add_option("FILM.asc", in, "The frame file")->required();
  gif->add_option("OUT.gif", out, "The GIF to write")->required();
  gif->add_option("--scale", scale, "Each screen pixel as KxK pixels (default 1)")->check(CLI::Range(1, 16));
  AddShapeOption(*gif, shape);

  CLI::App* html = app.add_subcommand(
      "html", "Make one self-contained web page that plays a film at its true speed, or shows a still");
  html->add_option("FILE", in, "The frame file, or a picture to convert on the way")->required();
  html->add_option("OUT.html", out, "The page to write")->required();
  html->add_option("--frame", frameText, "The frame shown first, from 0 (default 0)")->check(FrameNumber());
  html->add_option("--scale", scale, "Each screen pixel as KxK pixels (default 1)")->check(CLI::Range(1, 16));
  AddShapeOption(*html, shape);
  AddFitFlags(*html, mode);
  AddLookOption(*html, look, "; for a picture");

  bool trueColor = false;
  AnsiOptions ansiOptions;
  std::string ansiSize, ansiColors;
  CLI::App* ansi = app.add_subcommand(
      "ansi", "Write a frame as terminal text: the whole screen as a picture of block characters");
  ansi->add_option("IN", in, "The frame file, or a picture to convert on the way")->required();
  ansi->add_option("--frame", frameText, "Which frame of a film, from 0 (default 0)")->check(FrameNumber());
  ansi->add_option("-s,--size", ansiSize,
                   "Fit the picture into WxH terminal cells (default: the terminal, else 80x25)")
      ->check(CellCount());
  ansi->add_option("-c,--colors", ansiColors,
                   "full (24-bit), 256 or 16 colours (default: what the terminal has)")
      ->check(CLI::IsMember({"full", "256", "16"}));
  ansi->add_flag("--truecolor", trueColor, "The same as --colors full");
  ansi->add_flag("--text", ansiOptions.text,
                 "One terminal cell per screen cell: code page 437 characters in UTF-8, 50 lines");
  AddFitFlags(*ansi, mode);
  AddLookOption(*ansi, look, "; for a picture");

  CLI::App* info =
      app.add_subcommand("info", "Tell a frame file's frames, playing time, characters and colours");
  info->add_option("FILE.asc", in, "The frame file")->required();

  PlayCommandOptions playOptions;
  double playStart = 0;
  double playDuration = 0;
  double playHold = 5;
  std::vector<std::string> playInputs;
  CLI::App* play = app.add_subcommand(
      "play",
      "Play videos, animated GIFs, pictures, folders of pictures or frame files on the display, one after "
      "another, converting as it plays (keys: space pause, arrows seek, n next, p previous, l look, "
      "i status, q quit)");
  play->add_option("INPUT", playInputs, "What to play, in turn; - for standard input")->required();
  play->add_option("--hold", playHold, "Show each picture this many seconds; 0: until a key (default 5)")
      ->check(Seconds(true));
  play->add_option("--start", playStart, "Begin this many seconds into the video")->check(Seconds(true));
  CLI::Option* playDurationOption =
      play->add_option("--duration", playDuration, "Play at most this many seconds")->check(Seconds(false));
  play->add_flag("--loop", playOptions.loop, "From the start again at the end");
  play->add_option("--threads", playOptions.threads, "Conversions at once (default: up to 4)")
      ->check(CLI::Range(1u, 1024u));
  play->add_option("--record", playOptions.record, "Also write what was shown, a frame a tick, to this film");
  play->add_flag("--mute", playOptions.mute, "No sound");
  AddLookOption(*play, playOptions.look, "; the l key switches");
  AddFitFlags(*play, playOptions.mode);
  AddShapeOption(*play, shape);

  // A first word that is no subcommand is named as such, not as a missing one.
  const auto known = [&app](const std::string& name) {
    for (const CLI::App* command : app.get_subcommands({})) {
      if (command->check_name(name)) return true;
    }
    return false;
  };
  if (argc > 1 && argv[1][0] != '-' && !known(argv[1])) {
    std::fprintf(stderr, "asctool: unknown subcommand '%s' (see asctool --help)\n",
                 ShownName(argv[1]).c_str());
    return ExitUsage;
  }
  std::uint64_t frame = 0;
  try {
    app.parse(argc, argv);
    frame = std::stoull(frameText);
    std::error_code ignoredError;
    if (film->parsed() && (startOption->count() > 0 || durationOption->count() > 0) &&
        (filmFiles.size() > 2 || std::filesystem::is_directory(filmFiles.front(), ignoredError)))
      throw CLI::ValidationError("--start and --duration are for a video, not pictures");
    if (film->parsed() && holdOption->count() > 0 && filmFiles.size() == 2 &&
        !std::filesystem::is_directory(filmFiles.front(), ignoredError))
      throw CLI::ValidationError("--hold is for pictures, not a video");
    // The shape matters to all but ansi and info.
    if (!shape.empty())
      ChooseScreenShape(ParseScreenShape(shape));
    else if (!ansi->parsed() && !info->parsed() && !ScreenShapeSetting())
      throw CLI::ValidationError("TEXTPIC_SHAPE=" + std::string(std::getenv("TEXTPIC_SHAPE")) +
                                 " is none of 16:10, 4:3");
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::fprintf(stderr, "asctool: %s (see asctool --help)\n", ShownName(UsageMessage(e, app)).c_str());
    return ExitUsage;
  }

  InstallInterruptHandler();
  try {
    if (convert->parsed()) {
      ConvertCommand(in, out, mode, *look);
    } else if (film->parsed()) {
      FilmOptions options;
      options.start_us = Microseconds(start);
      if (durationOption->count() > 0) options.duration_us = Microseconds(duration);
      if (holdOption->count() > 0) options.hold_us = Microseconds(hold);
      options.mode = mode;
      options.look = look;
      options.threads = threads;
      options.progress = ProgressBar::StandardErrorIsTerminal();
      const std::string target = filmFiles.back();
      filmFiles.pop_back();
      FilmCommand(filmFiles, target, options);
    } else if (png->parsed()) {
      PngCommand(in, out, frame, scale, PictureLook{mode, look});
    } else if (gif->parsed()) {
      GifCommand(in, out, scale);
    } else if (html->parsed()) {
      HtmlCommand(in, out, frame, scale, PictureLook{mode, look});
    } else if (ansi->parsed()) {
      if (trueColor || ansiColors == "full") ansiOptions.colors = BlockColors::TrueColor;
      if (ansiColors == "256") ansiOptions.colors = BlockColors::Indexed256;
      if (ansiColors == "16") ansiOptions.colors = BlockColors::Indexed16;
      if (!ansiSize.empty()) {
        const std::size_t x = ansiSize.find_first_of("xX");
        ansiOptions.columns = std::stoi(ansiSize.substr(0, x));
        ansiOptions.rows = std::stoi(ansiSize.substr(x + 1));
      }
      AnsiCommand(in, frame, ansiOptions, std::cout, PictureLook{mode, look});
    } else if (info->parsed()) {
      InfoCommand(in, std::cout);
    } else if (play->parsed()) {
      playOptions.start_us = Microseconds(playStart);
      if (playDurationOption->count() > 0) playOptions.duration_us = Microseconds(playDuration);
      playOptions.hold_us = Microseconds(playHold);
      if (playOptions.look != nullptr && !playOptions.look->PlaysLive()) {
        std::fprintf(stderr, "asctool: play shows the %s look for %s, which is for stills and films\n",
                     std::string(DefaultLook().Name()).c_str(),
                     std::string(playOptions.look->Name()).c_str());
        playOptions.look = &DefaultLook();
      }
      return PlayCommand(playInputs, playOptions);
    }
  } catch (const ToolError& e) {
    std::fprintf(stderr, "asctool: %s\n", ShownName(e.what()).c_str());
    return Interrupted() ? ExitInterrupted : ExitBadInput;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "asctool: out of memory\n");
    return ExitBadInput;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "asctool: %s\n", ShownName(e.what()).c_str());
    return ExitBadInput;
  }
  return 0;
}
