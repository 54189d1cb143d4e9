// SPDX-License-Identifier: GPL-2.0-or-later
#include "render_html.h"

#include <zlib.h>

#include <cstddef>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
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

// The film's changes deflated and in Base64 as they come, written on at
// once: what is held stays a few buffers, whatever the film's length. Past
// `most` characters of text it goes on only counting them.
class FilmText {
 public:
  FilmText(AtomicFile& out, std::uint64_t most) : out_(out), most_(most) {
    if (deflateInit(&z_, Z_BEST_COMPRESSION) != Z_OK) throw std::bad_alloc();
  }
  ~FilmText() { deflateEnd(&z_); }
  FilmText(const FilmText&) = delete;
  FilmText& operator=(const FilmText&) = delete;

  void Add(const std::vector<std::uint8_t>& bytes) { Deflate(bytes.data(), bytes.size(), Z_NO_FLUSH); }
  // The end of the film: the rest of its text.
  void Finish() {
    Deflate(nullptr, 0, Z_FINISH);
    Encode(true);
  }
  std::uint64_t Characters() const { return characters_; }
  bool TooLong() const { return characters_ > most_; }

 private:
  void Deflate(const std::uint8_t* data, std::size_t size, int flush) {
    z_.next_in = const_cast<std::uint8_t*>(data);
    z_.avail_in = static_cast<uInt>(size);
    for (;;) {
      const std::size_t before = packed_.size();
      packed_.resize(before + Chunk);
      z_.next_out = packed_.data() + before;
      z_.avail_out = static_cast<uInt>(Chunk);
      const int status = deflate(&z_, flush);
      if (status == Z_STREAM_ERROR) throw std::runtime_error("compression failed");
      packed_.resize(before + Chunk - z_.avail_out);
      if (packed_.size() >= Chunk) Encode(false);
      if (flush == Z_FINISH ? status == Z_STREAM_END : z_.avail_out != 0) return;
    }
  }
  // Whole groups of three bytes, or all at the end.
  void Encode(bool last) {
    const std::size_t whole = last ? packed_.size() : packed_.size() / 3 * 3;
    if (whole == 0) return;
    characters_ += (whole + 2) / 3 * 4;
    if (!TooLong()) {
      const std::string text = Base64(packed_.data(), whole);
      out_.Write(text.data(), text.size());
    }
    packed_.erase(packed_.begin(), packed_.begin() + static_cast<std::ptrdiff_t>(whole));
  }

  static constexpr std::size_t Chunk = 1 << 16;
  AtomicFile& out_;
  std::uint64_t most_;
  z_stream z_{};
  std::vector<std::uint8_t> packed_;
  std::uint64_t characters_ = 0;
};

// The SHA-256 of `text` in Base64: the page's one script is allowed by its
// hash, and nothing else runs.
std::string Sha256Base64(std::string_view text) {
  static constexpr std::uint32_t K[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::vector<std::uint8_t> m(text.begin(), text.end());
  const std::uint64_t bits = static_cast<std::uint64_t>(m.size()) * 8;
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  const auto rotate = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (std::size_t block = 0; block < m.size(); block += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      const std::uint8_t* p = m.data() + block + 4 * static_cast<std::size_t>(i);
      w[i] = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 =
          k + (rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
      const std::uint32_t t2 = (rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    const std::uint32_t add[8] = {a, b, c, d, e, f, g, k};
    for (int i = 0; i < 8; ++i) h[i] += add[i];
  }
  std::uint8_t digest[32];
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return Base64(digest, sizeof digest);
}

// The hash of the page's script: the text of its one <script> without a type.
const std::string& ScriptHash(std::string_view page) {
  static const std::string hash = [page] {
    const std::string_view open = "<script>";
    const std::size_t from = page.find(open);
    const std::size_t to = page.find("</script>", from);
    if (from == std::string_view::npos || to == std::string_view::npos)
      throw std::logic_error("html_player.html: no script");
    return Sha256Base64(page.substr(from + open.size(), to - from - open.size()));
  }();
  return hash;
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
                     std::uint64_t first, int scale, AtomicFile& out, std::uint64_t mostFilmText) {
  const auto checkFirst = [&](const FrameFileShape& shape) {
    const std::uint64_t frames = shape.ShownFrameCount();
    if (frames == 0) throw ToolError(path, "no frames (empty file)");
    if (first >= frames)
      throw ToolError(
          path, "no frame " + std::to_string(first) + " (frames 0 to " + std::to_string(frames - 1) + ")");
  };
  // A file's size is known before a byte of the page is written.
  if (const auto shape = film.Shape()) checkFirst(*shape);

  // @@NAME@@ in the page stands for a value; the film goes out as it is
  // read, and what follows it (its size among them) after.
  const std::string_view page(HtmlPlayerTemplate, HtmlPlayerTemplateSize);
  std::optional<FrameFileShape> shape;
  const auto writeFilm = [&] {
    FilmText text(out, mostFilmText);
    // Each frame read over the one before, as the player shows it.
    ScreenFrame previous = BlankFrame();
    ScreenFrame screen = previous;
    std::vector<std::uint8_t> changes;
    for (;;) {
      if (Interrupted()) throw ToolError("", "interrupted");
      const FrameRead read = film.Next(screen);
      if (read.error != 0) FailedRead(path, read.error);
      if (read.bytes == 0) break;
      changes.clear();
      PutChanges(changes, previous, screen);
      text.Add(changes);
      previous = screen;
      // A still is its one frame, whatever the 32-bit size rule leaves after it.
      if (const auto known = film.Shape(); known && known->Still()) break;
    }
    shape = ShapeOf(path, film);
    checkFirst(*shape);
    text.Finish();
    if (text.TooLong())
      throw ToolError(out.path(), "a page of more than " + std::to_string(text.Characters()) +
                                      " bytes, larger than a browser opens (its film at most " +
                                      std::to_string(mostFilmText) + " bytes of text): a shorter film");
  };
  const auto value = [&](std::string_view key) -> std::string {
    if (key == "TITLE") return HtmlText(name);
    if (key == "SCRIPT_HASH") return ScriptHash(page);
    if (key == "CONFIG") {
      if (!shape) throw std::logic_error("html_player.html: @@CONFIG@@ before @@FILM@@");
      return Config(*shape, name, first, scale);
    }
    throw std::logic_error("html_player.html: unknown @@" + std::string(key) + "@@");
  };
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = page.find("@@", at);
    const std::size_t close = open == std::string_view::npos ? open : page.find("@@", open + 2);
    if (close == std::string_view::npos) break;
    out.Write(page.data() + at, open - at);
    const std::string_view key = page.substr(open + 2, close - open - 2);
    if (key == "FILM") {
      writeFilm();
    } else {
      const std::string text = value(key);
      out.Write(text.data(), text.size());
    }
    at = close + 2;
  }
  out.Write(page.data() + at, page.size() - at);
}
