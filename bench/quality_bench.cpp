// SPDX-License-Identifier: GPL-2.0-or-later
// How near each look comes to a set of pictures, all drawn by the
// project's own screen renderer and scored at 640x400 (picture_scores.h):
// every look of the registry and, where installed, chafa (16 colours, given
// the built-in font as its glyph file) and img2txt, whose terminal text is
// read back into cells. The pictures come in two sets: the one the looks
// were tuned on, and one held out from the tuning (more of skimage's
// photographs and pictures made here: a landscape, a low-light scene, text
// and graphics), so that a margin won by tuning shows as such.
//
//   quality_bench [--photos DIR] [--no-peers] [--variants] [--save DIR]
//                 [--space oklab|linear|srgb] [--diffusion D] [--limit L] ...
//                 [--blocks-pixels P] [--blocks-diffusion D] [--blocks-limit L]
//                 [--blocks-luma Y]
//   quality_bench --film   (bytes and changed cells a film frame of the fine and
//                           the block look, with and without the rule between
//                           frames, and the fine look's taken in turn)
//                           [--near-pixels P] [--near-light L]
//                           [--still S] (0: the rule measures again at any change)
#include <png.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "blocks_look.h"
#include "best_look.h"
#include "cp437.h"
#include "decode.h"
#include "fine_look.h"
#include "looks.h"
#include "font8x8.h"
#include "palette.h"
#include "picture_frame.h"
#include "picture_scores.h"
#include "render_png.h"
#include "scale.h"
#include "terminal_render.h"

namespace {

namespace fs = std::filesystem;

struct Photo {
  const char* file;  // in the photographs' folder, or a picture made here
  const char* kind;
  bool tuning;  // in the set the looks were tuned on
};

// Faces, animals, outdoors, dark, bright, text and graphics in each set.
// The looks were tuned on the first ten.
const Photo Photos[] = {
    {"astronaut.png", "face", true},
    {"chelsea.png", "animal", true},
    {"coffee.png", "bright", true},
    {"rocket.jpg", "outdoors", true},
    {"motorcycle_left.png", "objects", true},
    {"hubble_deep_field.jpg", "dark", true},
    {"retina.jpg", "dark", true},
    {"logo.png", "graphics", true},
    {"text.png", "text", true},
    {"page.png", "text", true},
    {"camera.png", "face", false},
    {"motorcycle_right.png", "objects", false},
    {"ihc.png", "texture", false},
    {"coins.png", "objects", false},
    {"moon.png", "dark", false},
    {"grass.png", "texture", false},
    {"color.png", "graphics", false},
    {"made:landscape", "outdoors", false},
    {"made:low-light", "dark", false},
    {"made:text", "text", false},
    {"made:graphics", "graphics", false},
};

// Pictures made here, 640x480, for what skimage's set lacks.
RgbImage MadePicture(const std::string& name) {
  RgbImage image;
  image.width = 640;
  image.height = 480;
  image.rgb.resize(std::size_t(image.width) * std::size_t(image.height) * 3);
  std::uint32_t noise = 777;
  auto grain = [&](int amount) {
    noise = noise * 1664525u + 1013904223u;
    return int(noise >> 24) * amount / 256 - amount / 2;
  };
  auto put = [&](int x, int y, double r, double g, double b, int amount) {
    std::uint8_t* p = image.Row(y) + 3 * x;
    p[0] = std::uint8_t(std::clamp(int(r) + grain(amount), 0, 255));
    p[1] = std::uint8_t(std::clamp(int(g) + grain(amount), 0, 255));
    p[2] = std::uint8_t(std::clamp(int(b) + grain(amount), 0, 255));
  };
  auto text = [&](int x0, int y0, const char* line, int scale, Rgb ink) {
    for (int k = 0; line[k] != 0; ++k)
      for (int y = 0; y < 8 * scale; ++y)
        for (int x = 0; x < 8 * scale; ++x) {
          const int px = x0 + 8 * scale * k + x, py = y0 + y;
          if (px >= image.width || py >= image.height) continue;
          if (RomFont8x8[std::size_t(8 * std::uint8_t(line[k]) + y / scale)] & (0x80 >> (x / scale)))
            put(px, py, ink.r, ink.g, ink.b, 0);
        }
  };
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const double u = x / 640.0, v = y / 480.0;
      if (name == "landscape") {
        // Sky from deep blue to a pale horizon, a low sun, far blue-grey
        // hills and near green ones, a lake.
        const double ridge = 0.55 + 0.05 * std::sin(9 * u) + 0.03 * std::sin(23 * u + 1);
        const double near = 0.72 + 0.06 * std::sin(5 * u + 2) + 0.02 * std::sin(31 * u);
        const double sun = std::hypot(u - 0.7, (v - 0.35) * 0.75);
        if (v > 0.86)
          put(x, y, 60 + 40 * v, 90 + 50 * v, 140 + 40 * v, 10);
        else if (v > near)
          put(x, y, 40 + 50 * u, 90 + 60 * (v - near) * 4, 30, 40);
        else if (v > ridge)
          put(x, y, 90, 105, 130, 8);
        else if (sun < 0.05)
          put(x, y, 255, 240, 200, 0);
        else
          put(x, y, 40 + 180 * v + 60 * std::exp(-sun * 8), 80 + 150 * v + 40 * std::exp(-sun * 8),
              170 + 70 * v, 4);
      } else if (name == "low-light") {
        // A dark room lit by one warm lamp: everything within the darkest
        // quarter of the codes but the lamp.
        const double lamp = std::hypot(u - 0.3, v - 0.4);
        const double glow = 70 * std::exp(-lamp * 4);
        const bool table = v > 0.7 && u > 0.1 && u < 0.8;
        const bool shade = lamp < 0.06;
        if (shade)
          put(x, y, 250, 200, 120, 6);
        else
          put(x, y, glow + (table ? 25 : 8), glow * 0.7 + (table ? 15 : 8), glow * 0.4 + (table ? 8 : 14),
              12);
      } else if (name == "text") {
        put(x, y, 250, 248, 240, 0);
      } else {
        put(x, y, 255, 255, 255, 0);
      }
    }
  if (name == "text") {
    text(24, 16, "Quarterly report", 3, {20, 40, 120});
    const char* lines[] = {"The screen holds eighty columns", "of fifty rows, each cell eight by",
                           "eight pixels in sixteen colours.",
                           "Small print must stay legible:", "0123456789 +-*/ ()[] {} <> ?!"};
    for (int k = 0; k < 5; ++k) text(24, 100 + 34 * k, lines[k], 2, {15, 15, 15});
    for (int k = 0; k < 8; ++k)
      text(24, 290 + 20 * k, "fine print under the main text, line by line", 1, {90, 60, 40});
  } else if (name == "graphics") {
    // A bar chart in flat saturated colours, a pie of three slices, axes.
    const Rgb colours[] = {{220, 40, 40}, {40, 160, 60}, {40, 80, 210}, {240, 190, 30}, {150, 60, 170}};
    for (int k = 0; k < 5; ++k) {
      const int height = 60 + 50 * ((k * 7) % 5);
      for (int y = 420 - height; y < 420; ++y)
        for (int x = 40 + 60 * k; x < 80 + 60 * k; ++x)
          put(x, y, colours[k].r, colours[k].g, colours[k].b, 0);
    }
    for (int x = 30; x < 340; ++x) put(x, 421, 0, 0, 0, 0);
    for (int y = 100; y < 422; ++y) put(30, y, 0, 0, 0, 0);
    for (int y = 140; y < 340; ++y)
      for (int x = 380; x < 600; ++x) {
        const double dx = x - 490, dy = y - 240, r = std::hypot(dx, dy);
        if (r > 100) continue;
        const double angle = std::atan2(dy, dx) + M_PI;
        const Rgb& c = colours[angle < 2.5 ? 0 : angle < 4.4 ? 2 : 3];
        put(x, y, c.r, c.g, c.b, 0);
      }
    text(40, 40, "Sales by region", 2, {0, 0, 0});
  }
  return image;
}

RgbImage LoadPicture(const std::string& photos, const Photo& photo) {
  const std::string file = photo.file;
  if (file.rfind("made:", 0) == 0) return MadePicture(file.substr(5));
  return DecodePicture((fs::path(photos) / file).string());
}

bool Available(const std::string& photos, const Photo& photo) {
  return std::string(photo.file).rfind("made:", 0) == 0 || fs::exists(fs::path(photos) / photo.file);
}

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

bool Installed(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

void WritePng(const ScreenImage& image, const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = ScreenImageWidth;
  png.height = ScreenImageHeight;
  png.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr))
    throw std::runtime_error("cannot write " + path);
}

// The built-in font as a BDF file, each glyph at its Unicode code point.
void WriteFontBdf(const std::string& path) {
  std::vector<int> codes;
  for (int c = 1; c < 255; ++c) codes.push_back(c);
  std::ofstream out(path);
  out << "STARTFONT 2.1\nFONT -textpic-vga-medium-r-normal--8-80-75-75-c-80-iso10646-1\nSIZE 8 75 75\n"
         "FONTBOUNDINGBOX 8 8 0 0\nSTARTPROPERTIES 2\nFONT_ASCENT 8\nFONT_DESCENT 0\nENDPROPERTIES\n"
      << "CHARS " << codes.size() << "\n";
  for (int c : codes) {
    const auto cp = unsigned(Cp437CodePoint(std::uint8_t(c)));
    char line[64];
    std::snprintf(line, sizeof line, "STARTCHAR u%04X\nENCODING %u\n", cp, cp);
    out << line << "SWIDTH 1000 0\nDWIDTH 8 0\nBBX 8 8 0 0\nBITMAP\n";
    for (int r = 0; r < 8; ++r) {
      std::snprintf(line, sizeof line, "%02X\n", RomFont8x8[std::size_t(8 * c + r)]);
      out << line;
    }
    out << "ENDCHAR\n";
  }
  out << "ENDFONT\n";
}

// chafa's symbol selector for exactly the font's characters.
std::string FontSymbols() {
  std::vector<unsigned> points;
  for (int c = 1; c < 255; ++c) points.push_back(unsigned(Cp437CodePoint(std::uint8_t(c))));
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  std::string out = "none";
  for (std::size_t i = 0; i < points.size();) {
    std::size_t j = i;
    while (j + 1 < points.size() && points[j + 1] == points[j] + 1) ++j;
    char range[40];
    std::snprintf(range, sizeof range, "+0x%X..0x%X", points[i], points[j]);
    out += range;
    i = j + 1;
  }
  return out;
}

// Terminal text back into cells: CP437 bytes (img2txt's ANSI) or UTF-8 of
// the font's characters (chafa), SGR colours to VGA indices.
ScreenFrame ParseTerminalText(const std::string& text, bool utf8) {
  std::map<char32_t, std::uint8_t> codeOf;
  for (int c = 255; c >= 0; --c) codeOf[Cp437CodePoint(std::uint8_t(c))] = std::uint8_t(c);
  codeOf[U' '] = 0x20;
  constexpr int vgaOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  ScreenFrame frame{};
  for (std::size_t i = 0; i < frame.size(); i += 2) frame[i] = 0x20;
  int fg = 7, bg = 0, row = 0, column = 0;
  bool bold = false, blink = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7e)) ++end;
      if (end < text.size() && text[end] == 'm') {
        std::vector<int> params;
        int value = 0;
        bool any = false;
        for (std::size_t k = i + 2; k <= end; ++k) {
          if (text[k] >= '0' && text[k] <= '9') {
            value = value * 10 + (text[k] - '0');
            any = true;
          } else {
            params.push_back(any ? value : 0);
            value = 0;
            any = false;
          }
        }
        for (std::size_t k = 0; k < params.size(); ++k) {
          const int p = params[k];
          if (p == 0)
            fg = 7, bg = 0, bold = blink = false;
          else if (p == 1)
            bold = true;
          else if (p == 5)
            blink = true;
          else if (p == 22)
            bold = false;
          else if (p == 25)
            blink = false;
          else if (p >= 30 && p <= 37)
            fg = vgaOfAnsi[p - 30];
          else if (p >= 90 && p <= 97)
            fg = vgaOfAnsi[p - 90] | 8;
          else if (p >= 40 && p <= 47)
            bg = vgaOfAnsi[p - 40];
          else if (p >= 100 && p <= 107)
            bg = vgaOfAnsi[p - 100] | 8;
          else if (p == 39)
            fg = 7;
          else if (p == 49)
            bg = 0;
          else if ((p == 38 || p == 48) && k + 2 < params.size() && params[k + 1] == 5) {
            const int n = params[k + 2];
            const int vga = n < 8 ? vgaOfAnsi[n] : n < 16 ? vgaOfAnsi[n - 8] | 8 : 0;
            (p == 38 ? fg : bg) = vga;
            k += 2;
          }
        }
      }
      i = end + 1;
      continue;
    }
    if (byte == '\n') {
      ++row;
      column = 0;
      ++i;
      continue;
    }
    if (byte < 0x20) {
      ++i;
      continue;
    }
    std::uint8_t code = byte;
    if (utf8) {
      char32_t cp = byte;
      int more = byte >= 0xf0 ? 3 : byte >= 0xe0 ? 2 : byte >= 0xc0 ? 1 : 0;
      if (more) cp = byte & (0x3f >> more);
      for (int k = 1; k <= more && i + std::size_t(k) < text.size(); ++k)
        cp = cp << 6 | (static_cast<unsigned char>(text[i + std::size_t(k)]) & 0x3f);
      i += std::size_t(more) + 1;
      const auto it = codeOf.find(cp);
      code = it == codeOf.end() ? std::uint8_t{'?'} : it->second;
    } else {
      ++i;
    }
    if (row < ScreenRows && column < ScreenColumns) {
      const int shownFg = bold ? fg | 8 : fg;
      const int shownBg = blink ? bg | 8 : bg;
      PutCell(frame, row, column, ScreenCell{code, std::uint8_t(shownBg << 4 | shownFg)});
    }
    ++column;
  }
  return frame;
}

// Films made here from one photograph: the scene still with fresh camera
// noise in every frame, a slow pan across it and a slow zoom into it with
// the same noise. Bytes a frame costs the player's terminal display (after
// the first), how many cells change a frame and the scores against each
// frame's picture: each frame converted alone without the rule and with
// it, and taken in turn (FineTrail: a cell nearly as before keeps its
// search or its choice) with the rule, as `film` makes them.
void FilmFigures(const RgbImage& photo, FineFilm::Margin margin, FineTrail::Near near) {
  constexpr int Frames = 48;
  struct Scene {
    const char* name;
    int pan;   // source pixels a frame
    int zoom;  // source pixels a frame off each side
  };
  std::printf("\n%-6s %-11s %-26s %11s %8s %7s %8s %6s\n", "film", "look", "", "bytes/frame", "changed",
              "PSNR", "blurred", "SSIM");
  for (const Scene& scene : {Scene{"still", 0, 0}, Scene{"pan", 1, 0}, Scene{"zoom", 0, 1}}) {
    std::vector<ScreenImage> pictures;
    std::uint32_t noise = 12345;
    for (int k = 0; k < Frames; ++k) {
      RgbImage crop;
      const int inset = k * scene.zoom;
      crop.width = photo.width - Frames - 2 * inset;
      crop.height = photo.height * crop.width / photo.width;
      const int top = inset * photo.height / photo.width;
      crop.rgb.resize(std::size_t(crop.width) * std::size_t(crop.height) * 3);
      for (int y = 0; y < crop.height; ++y)
        for (int x = 0; x < crop.width * 3; ++x) {
          noise = noise * 1664525u + 1013904223u;
          const int v = photo.Row(top + y)[3 * (k * scene.pan + inset) + x] + int(noise >> 29) - 3;
          crop.Row(y)[x] = std::uint8_t(std::clamp(v, 0, 255));
        }
      ScreenImage screen;
      ScaleToScreen(crop, FitMode::Fill, screen);
      pictures.push_back(std::move(screen));
    }
    // Fresh frames shown as they are or through a rule: what a frame sends
    // and changes, and how near it is.
    const auto show = [&](const char* look, const char* way, const std::vector<ScreenFrame>& fresh,
                          const std::function<ScreenFrame(int, const ScreenFrame&)>& rule) {
      TerminalCanvas canvas(ColorMode::Ansi16);
      double bytes = 0, changed = 0;
      PictureScores mean{};
      ScreenFrame before{};
      for (int k = 0; k < Frames; ++k) {
        const ScreenFrame shown = rule ? rule(k, fresh[std::size_t(k)]) : fresh[std::size_t(k)];
        const std::size_t sent = canvas.Render(shown, ScreenRows + 1, ScreenColumns).size();
        const PictureScores s = ScoreFrame(shown, pictures[std::size_t(k)]);
        mean.psnr += s.psnr / Frames;
        mean.psnr_blurred += s.psnr_blurred / Frames;
        mean.ssim += s.ssim / Frames;
        if (k > 0) {
          bytes += double(sent) / (Frames - 1);
          for (std::size_t i = 0; i < FrameBytes; i += 2)
            changed += (shown[i] != before[i] || shown[i + 1] != before[i + 1]) ? 1.0 / (Frames - 1) : 0;
        }
        before = shown;
      }
      std::printf("%-6s %-11s %-26s %11.0f %8.0f %7.2f %8.2f %6.3f\n", scene.name, look, way, bytes, changed,
                  mean.psnr, mean.psnr_blurred, mean.ssim);
    };
    std::vector<ScreenFrame> alone(Frames), inTurn(Frames), blocks(Frames);
    std::vector<std::thread> threads;
    FineTrail trail(near);
    for (int k = 0; k < Frames; ++k)
      threads.emplace_back([&, k] {
        alone[std::size_t(k)] = ConvertFine(pictures[std::size_t(k)]);
        inTurn[std::size_t(k)] = trail.Convert(std::uint64_t(k), pictures[std::size_t(k)]);
        blocks[std::size_t(k)] = ConvertBlocks(pictures[std::size_t(k)]);
      });
    for (std::thread& t : threads) t.join();
    const auto fineRule = [&] {
      auto film = std::make_shared<FineFilm>(margin);
      return [&, film](int k, const ScreenFrame& f) { return film->Next(pictures[std::size_t(k)], f); };
    };
    show("fine look", "alone, without the rule", alone, nullptr);
    show("fine look", "alone, with the rule", alone, fineRule());
    show("fine look", "in turn, with the rule", inTurn, fineRule());
    const std::shared_ptr<FrameRule> blocksRule = BlocksLook().StartFilm()->NewRule();
    show("block look", "without the rule", blocks, nullptr);
    show("block look", "with the rule", blocks, [&](int k, const ScreenFrame& f) {
      return blocksRule->Next(LookPicture{nullptr, &pictures[std::size_t(k)]}, f, 0, ScreenRows);
    });
  }
}

struct Method {
  std::string name;
  // The frame for a photo, given the photo decoded and its 640x400 PNG.
  std::function<ScreenFrame(const RgbImage&, const ScreenImage&, const std::string& png)> frame;
  // chafa's settings are shown as the best of them on each figure.
  bool peer = false;
  // Another program: its time is the wall time of its run, not the
  // thread's processor time.
  bool program = false;
};

std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == name) return argv[i + 1];
  return fallback;
}
bool Flag(int argc, char** argv, const std::string& name) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] == name) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string photos = Arg(argc, argv, "--photos", TEXTPIC_PHOTOS);
  const std::string save = Arg(argc, argv, "--save", "");
  FineTuning tuning;
  const std::string space = Arg(argc, argv, "--space", "");
  if (space == "linear") tuning.space = FineSpace::Linear;
  if (space == "srgb") tuning.space = FineSpace::Srgb;
  if (space == "oklab") tuning.space = FineSpace::OkLab;
  tuning.diffusion = std::stof(Arg(argc, argv, "--diffusion", std::to_string(tuning.diffusion)));
  tuning.carry_limit = std::stof(Arg(argc, argv, "--limit", std::to_string(tuning.carry_limit)));
  tuning.lightness = std::stof(Arg(argc, argv, "--lightness", std::to_string(tuning.lightness)));
  if (Flag(argc, argv, "--raster")) tuning.serpentine = false;
  tuning.edges = std::stof(Arg(argc, argv, "--edges", std::to_string(tuning.edges)));
  tuning.structure = std::stof(Arg(argc, argv, "--structure", std::to_string(tuning.structure)));
  tuning.pull = std::stof(Arg(argc, argv, "--pull", std::to_string(tuning.pull)));
  tuning.candidates = std::stoi(Arg(argc, argv, "--candidates", std::to_string(tuning.candidates)));
  BlocksTuning blocks;
  blocks.pixels = std::stof(Arg(argc, argv, "--blocks-pixels", std::to_string(blocks.pixels)));
  blocks.diffusion = std::stof(Arg(argc, argv, "--blocks-diffusion", std::to_string(blocks.diffusion)));
  blocks.carry_limit = std::stof(Arg(argc, argv, "--blocks-limit", std::to_string(blocks.carry_limit)));
  blocks.luma = std::stof(Arg(argc, argv, "--blocks-luma", std::to_string(blocks.luma)));

  const fs::path work = fs::temp_directory_path() / ("quality_bench." + std::to_string(getpid()));
  fs::create_directories(work);
  const std::string font = (work / "vga8x8.bdf").string();
  WriteFontBdf(font);

  // Every look of the registry as the programs convert with it (fitting
  // included), the fine and block looks with the settings given here.
  std::vector<Method> methods;
  for (const Look* look : AllLooks()) {
    if (look == &BestLook()) continue;  // its two views below
    const std::string name = std::string(look->Name()) + " look";
    if (look == &FineLook())
      methods.push_back({name, [tuning](const RgbImage& image, const ScreenImage&, const std::string&) {
                           ScreenImage s;
                           ScaleToScreen(image, FitMode::Fill, s);
                           return ConvertFine(s, tuning);
                         }});
    else if (look == &BlocksLook())
      methods.push_back({name, [blocks](const RgbImage& image, const ScreenImage&, const std::string&) {
                           ScreenImage s;
                           ScaleToScreen(image, FitMode::Fill, s);
                           return ConvertBlocks(s, blocks);
                         }});
    else
      methods.push_back({name, [look](const RgbImage& image, const ScreenImage&, const std::string&) {
                           return FrameOfImage(image, FitMode::Fill, *look);
                         }});
  }
  if (Flag(argc, argv, "--variants")) {
    FineTuning best = tuning;
    best.diffusion = 0;
    best.pull = 0;
    best.structure = 0;
    best.edges = 0;
    best.lightness = 0;  // the plain squared error of the values PSNR compares: its ceiling
    methods.push_back({"cell by cell best", [best](const RgbImage&, const ScreenImage& s,
                                                   const std::string&) { return ConvertFine(s, best); }});
    FineTuning full = tuning;
    full.diffusion = 1;
    full.pull = 1000;
    full.structure = 0;
    full.edges = 0;
    full.candidates = 32;
    full.carry_limit = 1;
    methods.push_back({"full diffusion", [full](const RgbImage&, const ScreenImage& s, const std::string&) {
                         return ConvertFine(s, full);
                       }});
  }
  for (const BestView view : {BestView::Near, BestView::Far}) {
    BestTuning searched = BestTuningFor(view);
    // The searched look's settings, for the view named by --tune.
    const std::string tuned = Arg(argc, argv, "--tune", "");
    if (tuned == (view == BestView::Near ? "near" : "far")) {
      searched.pixels = std::stod(Arg(argc, argv, "--pixels", std::to_string(searched.pixels)));
      searched.luma = std::stod(Arg(argc, argv, "--luma", std::to_string(searched.luma)));
      searched.box = std::stod(Arg(argc, argv, "--box", std::to_string(searched.box)));
      searched.ssim = std::stod(Arg(argc, argv, "--ssim", std::to_string(searched.ssim)));
      searched.candidates =
          std::stoi(Arg(argc, argv, "--best-candidates", std::to_string(searched.candidates)));
      searched.own_candidates =
          std::stoi(Arg(argc, argv, "--own-candidates", std::to_string(searched.own_candidates)));
      searched.sweeps = std::stoi(Arg(argc, argv, "--sweeps", std::to_string(searched.sweeps)));
      if (Flag(argc, argv, "--fixed-weights")) searched.per_picture = false;
    }
    methods.push_back({view == BestView::Near ? "best look, near" : "best look, far",
                       [searched](const RgbImage&, const ScreenImage& s, const std::string&) {
                         return ConvertBest(s, searched);
                       }});
  }
  if (!Flag(argc, argv, "--no-peers")) {
    if (Installed("chafa")) {
      const std::string symbols = FontSymbols();
      for (const char* set : {"font", "default"})
        for (const char* colour : {"rgb", "din99d"})
          for (const char* dither : {"none", "diffusion"})
            for (const char* preprocess : {"on", "off"}) {
              const std::string options =
                  std::string("-p ") + preprocess + " --color-space " + colour + " --dither " + dither +
                  " --symbols " + (std::string(set) == "font" ? symbols : "block+border+space-wide-inverted");
              methods.push_back(
                  {std::string("chafa ") + set + " " + colour + " " + dither + " p" + preprocess,
                   [options, font](const RgbImage&, const ScreenImage&, const std::string& png) {
                     return ParseTerminalText(
                         Run("chafa -f symbols -c 16 --size 80x50 --stretch --font-ratio 1 -w 9 "
                             "--glyph-file " +
                             font + " " + options + " '" + png + "'"),
                         true);
                   },
                   true, true});
            }
    }
    if (Installed("img2txt"))
      for (const char* dither : {"none", "fstein", "ordered4"})
        methods.push_back(
            {std::string("img2txt ") + dither,
             [dither](const RgbImage&, const ScreenImage&, const std::string& png) {
               return ParseTerminalText(
                   Run(std::string("img2txt -W 80 -H 50 -x 8 -y 8 -f ansi -d ") + dither + " '" + png + "'"),
                   false);
             },
             false, true});
  }

  if (Flag(argc, argv, "--film")) {
    FineFilm::Margin margin;
    margin.relative = std::stof(Arg(argc, argv, "--relative", std::to_string(margin.relative)));
    margin.absolute = std::stof(Arg(argc, argv, "--absolute", std::to_string(margin.absolute)));
    margin.still = std::stof(Arg(argc, argv, "--still", std::to_string(FineTrail::Near{}.pixels)));
    FineTrail::Near near;
    near.pixels = std::stof(Arg(argc, argv, "--near-pixels", std::to_string(near.pixels)));
    near.light = std::stof(Arg(argc, argv, "--near-light", std::to_string(near.light)));
    FilmFigures(DecodePicture((fs::path(photos) / "astronaut.png").string()), margin, near);
    return 0;
  }
  std::vector<const Photo*> set;
  for (const Photo& p : Photos)
    if (Available(photos, p)) set.push_back(&p);
  if (set.size() < 16) {
    std::fprintf(stderr, "quality_bench: fewer than 16 pictures in %s (install python3-skimage)\n",
                 photos.c_str());
    return 1;
  }
  // scores[photo][method], and the seconds each frame took.
  std::vector<std::vector<PictureScores>> scores(set.size(), std::vector<PictureScores>(methods.size()));
  std::vector<std::vector<double>> seconds(set.size(), std::vector<double>(methods.size()));
  std::vector<std::thread> threads;
  for (std::size_t p = 0; p < set.size(); ++p)
    threads.emplace_back([&, p] {
      const RgbImage image = LoadPicture(photos, *set[p]);
      ScreenImage source;
      ScaleToScreen(image, FitMode::Fill, source);
      const std::string png = (work / (std::to_string(p) + ".png")).string();
      WritePng(source, png);
      const std::string stem =
          fs::path(std::string(set[p]->file).substr(std::string(set[p]->file).rfind("made:", 0) == 0 ? 5 : 0))
              .stem()
              .string();
      for (std::size_t m = 0; m < methods.size(); ++m) {
        const double start = methods[m].program ? WallSeconds() : ThreadSeconds();
        const ScreenFrame frame = methods[m].frame(image, source, png);
        seconds[p][m] = (methods[m].program ? WallSeconds() : ThreadSeconds()) - start;
        scores[p][m] = ScoreFrame(frame, source);
        if (!save.empty()) {
          std::string name = methods[m].name;
          for (char& ch : name) ch = ch == ' ' ? '_' : ch;
          WritePng(ShownPicture(frame), save + "/" + stem + "." + name + ".png");
          if (m == 0) WritePng(source, save + "/" + stem + ".source.png");
        }
      }
    });
  for (std::thread& t : threads) t.join();
  fs::remove_all(work);

  for (bool tuned : {true, false}) {
    std::vector<std::size_t> in;
    for (std::size_t p = 0; p < set.size(); ++p)
      if (set[p]->tuning == tuned) in.push_back(p);
    std::printf("\n%s set (%zu pictures)\n", tuned ? "Tuning" : "Held-out", in.size());
    std::printf("%-30s", "PSNR full / blurred / SSIM");
    for (std::size_t p : in) std::printf(" %-17.17s", set[p]->file);
    std::printf(" %-20s %s\n", "mean", "ms a frame (median)");
    std::vector<PictureScores> means(methods.size());
    std::vector<double> medians(methods.size());
    for (std::size_t m = 0; m < methods.size(); ++m) {
      std::vector<double> times;
      for (std::size_t p : in) {
        const PictureScores& s = scores[p][m];
        means[m].psnr += s.psnr / double(in.size());
        means[m].psnr_blurred += s.psnr_blurred / double(in.size());
        means[m].ssim += s.ssim / double(in.size());
        times.push_back(seconds[p][m]);
      }
      std::sort(times.begin(), times.end());
      medians[m] = times[times.size() / 2];
      std::printf("%-30.30s", methods[m].name.c_str());
      for (std::size_t p : in)
        std::printf(" %5.2f %5.2f %5.3f", scores[p][m].psnr, scores[p][m].psnr_blurred, scores[p][m].ssim);
      std::printf(" %6.2f %6.2f %6.3f %8.1f\n", means[m].psnr, means[m].psnr_blurred, means[m].ssim,
                  1000 * medians[m]);
    }
    // chafa's best setting for each figure on this set.
    std::size_t best[3] = {SIZE_MAX, SIZE_MAX, SIZE_MAX};
    for (std::size_t m = 0; m < methods.size(); ++m) {
      if (!methods[m].peer) continue;
      const double figures[3] = {means[m].psnr, means[m].psnr_blurred, means[m].ssim};
      for (int k = 0; k < 3; ++k) {
        if (best[k] == SIZE_MAX) {
          best[k] = m;
          continue;
        }
        const double was[3] = {means[best[k]].psnr, means[best[k]].psnr_blurred, means[best[k]].ssim};
        if (figures[k] > was[k]) best[k] = m;
      }
    }
    if (best[0] != SIZE_MAX) {
      std::printf(
          "chafa, best of its settings:  full %.2f (%s), blurred %.2f (%s), SSIM %.3f (%s), %.1f ms\n",
          means[best[0]].psnr, methods[best[0]].name.c_str() + 6, means[best[1]].psnr_blurred,
          methods[best[1]].name.c_str() + 6, means[best[2]].ssim, methods[best[2]].name.c_str() + 6,
          1000 * medians[best[1]]);
    }
    std::printf("\n| %-8s | %-32s | full | blurred 8x8 | SSIM | ms a frame |\n|---|---|---|---|---|---|\n",
                "set", "frame");
    for (std::size_t m = 0; m < methods.size(); ++m) {
      if (methods[m].peer) continue;
      std::printf("| %-8s | %-32s | %.2f | %.2f | %.3f | %.1f |\n", tuned ? "tuning" : "held-out",
                  methods[m].name.c_str(), means[m].psnr, means[m].psnr_blurred, means[m].ssim,
                  1000 * medians[m]);
    }
    if (best[0] != SIZE_MAX)
      std::printf("| %-8s | %-32s | %.2f | %.2f | %.3f | %.1f |\n", tuned ? "tuning" : "held-out",
                  "chafa, best setting each figure", means[best[0]].psnr, means[best[1]].psnr_blurred,
                  means[best[2]].ssim, 1000 * medians[best[1]]);
  }
  // The time a frame, medians of three, with nothing else running.
  ScreenImage first;
  ScaleToScreen(DecodePicture((fs::path(photos) / set.front()->file).string()), FitMode::Fill, first);
  const unsigned all = std::max(1u, std::thread::hardware_concurrency());
  std::printf("\n%-28s %12s %12s\n", "time a frame (ms)", "one thread", "all threads");
  const auto median = [&](const std::function<void()>& convert) {
    std::vector<double> ms;
    for (int k = 0; k < 3; ++k) {
      const auto start = std::chrono::steady_clock::now();
      convert();
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[1];
  };
  std::printf("%-28s %12.1f %12.1f\n", "fine look", median([&] { ConvertFine(first, tuning); }),
              median([&] { ConvertFine(first, tuning, {}, all); }));
  for (const BestView view : {BestView::Near, BestView::Far})
    std::printf("%-28s %12.1f %12.1f\n", view == BestView::Near ? "best look, near" : "best look, far",
                median([&] { ConvertBest(first, BestTuningFor(view)); }),
                median([&] { ConvertBest(first, BestTuningFor(view), {}, all); }));
  return 0;
}
