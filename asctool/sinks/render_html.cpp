#include "render_html.h"

#include <zlib.h>

#include <stdexcept>
#include <string_view>
#include <vector>

#include "base64.h"
#include "font8x8.h"
#include "frame_source.h"
#include "palette.h"
#include "screen.h"
#include "screen_shape.h"
#include "tick_rate.h"
#include "tool_error.h"

// sinks/html_player.html, built in by sinks/embed_file.cmake.
extern const char HtmlPlayerTemplate[];
extern const std::size_t HtmlPlayerTemplateSize;

namespace {

void PutVarint(std::vector<std::uint8_t>& out, std::uint32_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// One frame as the runs of cells that differ from the screen before it: the
// number of runs; for each the cells skipped since the last run and its
// length in cells; then the runs' characters, then their attributes (apart,
// the two kinds of byte compress better).
void PutChanges(std::vector<std::uint8_t>& out, const ScreenFrame& before, const ScreenFrame& after) {
  constexpr std::uint32_t cells = FrameBytes / 2;
  const auto same = [&](std::uint32_t c) {
    return before[2 * c] == after[2 * c] && before[2 * c + 1] == after[2 * c + 1];
  };
  std::vector<std::uint8_t> runs, characters, attributes;
  std::uint32_t count = 0;
  std::uint32_t end = 0;  // of the last run
  for (std::uint32_t c = 0; c < cells;) {
    if (same(c)) {
      ++c;
      continue;
    }
    // Short stretches of equal cells cost less inside a run than between two.
    std::uint32_t stop = c + 1;
    for (std::uint32_t gap = 0; stop + gap < cells;) {
      if (same(stop + gap)) {
        if (++gap > 2) break;
      } else {
        stop += gap + 1;
        gap = 0;
      }
    }
    PutVarint(runs, c - end);
    PutVarint(runs, stop - c);
    for (std::uint32_t k = c; k < stop; ++k) {
      characters.push_back(after[2 * k]);
      attributes.push_back(after[2 * k + 1]);
    }
    ++count;
    end = c = stop;
  }
  PutVarint(out, count);
  out.insert(out.end(), runs.begin(), runs.end());
  out.insert(out.end(), characters.begin(), characters.end());
  out.insert(out.end(), attributes.begin(), attributes.end());
}

std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& in) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  std::vector<std::uint8_t> out(size);
  if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("compression failed");
  out.resize(size);
  return out;
}

// A JSON string that is also safe inside a <script> element.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string HtmlText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The canvas's height in screen pixels, told only where it is not 400.
std::string Lines() {
  const int lines = ShownScreenHeight(CurrentScreenShape());
  return lines == 400 ? "" : ",\"lines\":" + std::to_string(lines);
}

std::string Config(const FrameFileShape& film, const std::string& name, std::uint64_t first, int scale) {
  std::string palette;
  for (const Rgb& c : VgaPalette)
    palette += (palette.empty() ? "" : ",") + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
               std::to_string(c.b);
  return "{\"name\":" + JsonString(name) + ",\"size\":" + std::to_string(film.size) +
         ",\"frames\":" + std::to_string(film.ShownFrameCount()) +
         ",\"still\":" + (film.Still() ? "true" : "false") + ",\"first\":" + std::to_string(first) +
         ",\"scale\":" + std::to_string(scale) + Lines() + ",\"tickHz\":" + std::to_string(TimerInputHz) +
         ",\"tickDivisor\":" + std::to_string(TimerDivisor) + ",\"palette\":[" + palette + "],\"font\":\"" +
         Base64(RomFont8x8.data(), RomFont8x8.size()) + "\"}";
}

}  // namespace

void WriteHtmlPlayer(FrameFileReader& film, const std::string& path, const std::string& name,
                     std::uint64_t first, int scale, AtomicFile& out) {
  std::vector<std::uint8_t> changes;
  // Each frame read over the one before, as the player shows it.
  ScreenFrame previous = BlankFrame();
  ScreenFrame screen = previous;
  for (;;) {
    if (Interrupted()) throw ToolError("", "interrupted");
    const FrameRead read = film.Next(screen);
    if (read.error != 0) FailedRead(path, read.error);
    if (read.bytes == 0) break;
    PutChanges(changes, previous, screen);
    previous = screen;
    // A still is its one frame, whatever the 32-bit size rule leaves after it.
    if (const auto shape = film.Shape(); shape && shape->Still()) break;
  }
  const FrameFileShape shape = ShapeOf(path, film);
  const std::uint64_t frames = shape.ShownFrameCount();
  if (frames == 0) throw ToolError(path, "no frames (empty file)");
  if (first >= frames)
    throw ToolError(
        path, "no frame " + std::to_string(first) + " (frames 0 to " + std::to_string(frames - 1) + ")");
  const std::vector<std::uint8_t> packed = Deflate(changes);

  // @@NAME@@ in the page stands for a value.
  const std::string_view page(HtmlPlayerTemplate, HtmlPlayerTemplateSize);
  const auto value = [&](std::string_view key) -> std::string {
    if (key == "TITLE") return HtmlText(name);
    if (key == "CONFIG") return Config(shape, name, first, scale);
    if (key == "FILM") return Base64(packed.data(), packed.size());
    throw std::logic_error("html_player.html: unknown @@" + std::string(key) + "@@");
  };
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = page.find("@@", at);
    const std::size_t close = open == std::string_view::npos ? open : page.find("@@", open + 2);
    if (close == std::string_view::npos) break;
    out.Write(page.data() + at, open - at);
    const std::string text = value(page.substr(open + 2, close - open - 2));
    out.Write(text.data(), text.size());
    at = close + 2;
  }
  out.Write(page.data() + at, page.size() - at);
}
