// SPDX-License-Identifier: GPL-2.0-or-later
#include "pixel_canvas.h"

#if TEXTPIC_KITTY_ZLIB
#include <zlib.h>
#endif

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <new>
#include <stdexcept>

#include "base64.h"
#include "palette.h"

namespace {

// Pieces of a kitty transmission: its protocol asks for 4096 at most.
constexpr std::size_t KittyChunk = 4096;
// Past this many images on the screen, the next frame is drawn whole, which
// takes them all away.
constexpr std::size_t MaxPlaced = 64;
// The largest whole factor: 5120 pixels wide, more than any display.
constexpr int MostScale = 8;
// Where a terminal tells no cell size, the usual one.
constexpr int UsualCellWidth = 8, UsualCellHeight = 16;
// A number in an answer stops growing here.
constexpr int MostNumber = 1'000'000;

void AppendCursor(std::string& out, int row, int column) {
  out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

bool CellInReason(int width, int height) {
  return width >= 1 && width <= MostCellWidth && height >= 1 && height <= MostCellHeight;
}

// a * b / c rounded down, and up, without overflow for the sizes here.
int MulDivDown(long long a, long long b, long long c) { return static_cast<int>(a * b / c); }
int MulDivUp(long long a, long long b, long long c) { return static_cast<int>((a * b + c - 1) / c); }

double Linear(std::uint8_t v) {
  const double s = v / 255.0;
  return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

std::uint8_t Encoded(double linear) {
  const double l = std::clamp(linear, 0.0, 1.0);
  const double s = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(s * 255));
}

// The VGA colours in linear light.
const std::array<std::array<float, 3>, 16>& LinearVga() {
  static const auto colours = [] {
    std::array<std::array<float, 3>, 16> c{};
    for (std::size_t i = 0; i < 16; ++i)
      c[i] = {static_cast<float>(Linear(VgaPalette[i].r)), static_cast<float>(Linear(VgaPalette[i].g)),
              static_cast<float>(Linear(VgaPalette[i].b))};
    return c;
  }();
  return colours;
}

// The SixelPalette colour nearest to each colour of 5 bits a channel.
const std::vector<std::uint8_t>& NearestInPalette() {
  static const std::vector<std::uint8_t> table = [] {
    const std::vector<Rgb>& palette = SixelPalette();
    std::vector<std::uint8_t> t(32 * 32 * 32);
    for (int r = 0; r < 32; ++r)
      for (int g = 0; g < 32; ++g)
        for (int b = 0; b < 32; ++b) {
          const int cr = r * 8 + 4, cg = g * 8 + 4, cb = b * 8 + 4;
          int best = 0, bestDistance = INT_MAX;
          for (std::size_t i = 0; i < palette.size(); ++i) {
            const int dr = cr - palette[i].r, dg = cg - palette[i].g, db = cb - palette[i].b;
            const int d = dr * dr + dg * dg + db * db;
            if (d < bestDistance) {
              bestDistance = d;
              best = static_cast<int>(i);
            }
          }
          t[static_cast<std::size_t>((r * 32 + g) * 32 + b)] = static_cast<std::uint8_t>(best);
        }
    return t;
  }();
  return table;
}

// The source pixels an output pixel of an axis covers, with their shares:
// output pixel d of `count` over source pixels [0, size).
struct Span {
  int first = 0;
  std::vector<float> weights;
};
std::vector<Span> Spans(int from, int to, int count, int size) {
  std::vector<Span> spans;
  spans.reserve(static_cast<std::size_t>(to - from));
  const double step = static_cast<double>(size) / count;
  for (int d = from; d < to; ++d) {
    const double a = d * step, b = a + step;
    Span s;
    s.first = std::clamp(static_cast<int>(std::floor(a)), 0, size - 1);
    const int last = std::clamp(static_cast<int>(std::ceil(b)) - 1, s.first, size - 1);
    for (int i = s.first; i <= last; ++i)
      s.weights.push_back(static_cast<float>((std::min<double>(b, i + 1) - std::max<double>(a, i)) / step));
    spans.push_back(std::move(s));
  }
  return spans;
}

}  // namespace

const std::vector<Rgb>& SixelPalette() {
  static const std::vector<Rgb> palette = [] {
    std::vector<Rgb> p(VgaPalette.begin(), VgaPalette.end());
    for (std::size_t a = 0; a < 16; ++a)
      for (std::size_t b = a + 1; b < 16; ++b)
        for (const int share : {1, 2}) {
          const auto mix = [&](std::uint8_t from, std::uint8_t to) {
            return static_cast<std::uint8_t>((from * (3 - share) + to * share + 1) / 3);
          };
          const Rgb& from = VgaPalette[a];
          const Rgb& to = VgaPalette[b];
          p.push_back(Rgb{mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b)});
        }
    return p;
  }();
  return palette;
}

TerminalAnswers ReadAnswers(std::string_view bytes) {
  TerminalAnswers answers;
  const auto number = [&](std::size_t& at) {
    int value = 0;
    for (; at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9'; ++at)
      value = std::min(MostNumber, value * 10 + (bytes[at] - '0'));
    return value;
  };
  for (std::size_t at = 0; at < bytes.size();) {
    if (bytes.substr(at, 3) == "\x1b_G") {
      const std::size_t end = bytes.find("\x1b\\", at);
      if (end == std::string_view::npos) break;
      answers.kitty = answers.kitty || bytes.substr(at + 3, end - at - 3) == "i=31;OK";
      at = end + 2;
    } else if (bytes.substr(at, 3) == "\x1b[?") {
      std::size_t end = at + 3;
      while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';')) ++end;
      if (end == bytes.size()) break;
      if (bytes[end] == 'c') {
        std::size_t p = at + 3;
        while (p < end) {
          answers.sixel = answers.sixel || number(p) == 4;
          ++p;
        }
        answers.complete = true;
      } else {
        answers.typed = true;
      }
      at = end + 1;
    } else if (bytes.substr(at, 4) == "\x1b[6;") {
      std::size_t p = at + 4;
      const int height = number(p);
      const bool semicolon = p < bytes.size() && bytes[p] == ';';
      ++p;
      const int width = semicolon ? number(p) : 0;
      if (p >= bytes.size()) break;
      if (bytes[p] == 't' && width > 0 && height > 0) {
        // An answer out of reason is the terminal's mistake, not a key.
        if (CellInReason(width, height)) {
          answers.cellWidth = width;
          answers.cellHeight = height;
        }
      } else {
        answers.typed = true;
      }
      at = p + 1;
    } else {
      answers.typed = true;
      ++at;
    }
  }
  return answers;
}

void PixelCanvas::SetTerminal(int rows, int columns, int cellWidth, int cellHeight) {
  rows_ = rows > 0 ? rows : ScreenRows;
  columns_ = columns > 0 ? columns : ScreenColumns;
  const bool known = CellInReason(cellWidth, cellHeight);
  cell_width_ = known ? cellWidth : 0;
  cell_height_ = known ? cellHeight : 0;
  Size();
  drawn_ = false;
}

void PixelCanvas::Size() {
  const long long cw = cell_width_ > 0 ? cell_width_ : UsualCellWidth;
  const long long ch = cell_height_ > 0 ? cell_height_ : UsualCellHeight;
  const long long areaWidth = columns_ * cw, areaHeight = rows_ * ch;
  const long long shown = ShownScreenHeight(shape_);
  const long long whole = std::min(areaWidth / ScreenPixelWidth, areaHeight / shown);
  if (whole >= 1) {
    scale_ = static_cast<int>(std::min<long long>(whole, MostScale));
    width_ = ScreenPixelWidth * scale_;
    height_ = static_cast<int>(shown) * scale_;
    return;
  }
  // Shrunk to fit, in shape.
  scale_ = 0;
  width_ = static_cast<int>(std::max(1LL, std::min(areaWidth, areaHeight * ScreenPixelWidth / shown)));
  height_ = static_cast<int>(
      std::clamp((width_ * shown + ScreenPixelWidth / 2) / ScreenPixelWidth, 1LL, std::max(1LL, areaHeight)));
}

int PixelCanvas::PictureRows() const {
  const int cell = cell_height_ > 0 ? cell_height_ : UsualCellHeight;
  return std::min(rows_, (height_ + cell - 1) / cell);
}

// The part's pixels: at a whole factor each screen pixel a block (at 4:3
// lines repeated as the window repeats them), shrunk by the share of each
// screen pixel that an output pixel covers, in linear light.
void PixelCanvas::Draw(const ScreenFrame& frame, Part& part) const {
  const int w = part.x1 - part.x0, h = part.y1 - part.y0;
  const auto count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  part.index.resize(count);
  const bool rgb = protocol_ == PixelProtocol::Kitty;
  if (rgb) part.rgb.resize(3 * count);
  if (scale_ > 0) {
    const IndexedPicture picture = DrawShownScreen(frame, scale_, shape_);
    for (int y = 0; y < h; ++y)
      std::copy_n(
          picture.index.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(part.y0 + y) *
                                                                  static_cast<std::size_t>(picture.width) +
                                                              static_cast<std::size_t>(part.x0)),
          w,
          part.index.begin() +
              static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * static_cast<std::size_t>(w)));
    if (rgb)
      for (std::size_t i = 0; i < count; ++i) {
        const Rgb& c = VgaPalette[part.index[i]];
        part.rgb[3 * i] = c.r;
        part.rgb[3 * i + 1] = c.g;
        part.rgb[3 * i + 2] = c.b;
      }
    return;
  }
  const IndexedPicture screen = DrawScreen(frame, 1);
  const std::vector<Span> across = Spans(part.x0, part.x1, width_, ScreenPixelWidth);
  const std::vector<Span> down = Spans(part.y0, part.y1, height_, ScreenPixelHeight);
  const auto& vga = LinearVga();
  const std::vector<std::uint8_t>& nearest = NearestInPalette();
  for (int y = 0; y < h; ++y) {
    const Span& dy = down[static_cast<std::size_t>(y)];
    for (int x = 0; x < w; ++x) {
      const Span& dx = across[static_cast<std::size_t>(x)];
      float sum[3] = {0, 0, 0};
      int first = -1;
      bool mixed = false;
      for (std::size_t j = 0; j < dy.weights.size(); ++j) {
        const std::uint8_t* line =
            screen.index.data() + static_cast<std::size_t>(dy.first + static_cast<int>(j)) * ScreenPixelWidth;
        for (std::size_t i = 0; i < dx.weights.size(); ++i) {
          const std::uint8_t c = line[static_cast<std::size_t>(dx.first) + i];
          const float share = dy.weights[j] * dx.weights[i];
          if (share <= 0) continue;
          if (first < 0) first = c;
          mixed = mixed || c != first;
          for (int k = 0; k < 3; ++k) sum[k] += share * vga[c][static_cast<std::size_t>(k)];
        }
      }
      const std::size_t at =
          static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
      Rgb colour = VgaPalette[static_cast<std::size_t>(std::max(first, 0))];
      if (mixed) colour = Rgb{Encoded(sum[0]), Encoded(sum[1]), Encoded(sum[2])};
      part.index[at] = mixed ? nearest[static_cast<std::size_t>(
                                   ((colour.r >> 3) * 32 + (colour.g >> 3)) * 32 + (colour.b >> 3))]
                             : static_cast<std::uint8_t>(std::max(first, 0));
      if (rgb) {
        part.rgb[3 * at] = colour.r;
        part.rgb[3 * at + 1] = colour.g;
        part.rgb[3 * at + 2] = colour.b;
      }
    }
  }
}

std::string PixelCanvas::Render(const ScreenFrame& frame) {
  // The changed cells' bounding box; all of it for a first or full draw.
  int top = 0, bottom = ScreenRows - 1, left = 0, right = ScreenColumns - 1;
  const bool whole = !drawn_ || cell_width_ <= 0 || cell_height_ <= 0 || placed_.size() >= MaxPlaced;
  if (drawn_ && !whole) {
    top = ScreenRows;
    bottom = -1;
    left = ScreenColumns;
    right = -1;
    for (int row = 0; row < ScreenRows; ++row)
      for (int column = 0; column < ScreenColumns; ++column) {
        const std::size_t at = CellOffset(row, column);
        if (frame[at] == shown_[at] && frame[at + 1] == shown_[at + 1]) continue;
        top = std::min(top, row);
        bottom = std::max(bottom, row);
        left = std::min(left, column);
        right = std::max(right, column);
      }
    if (bottom < 0) return {};
  } else if (drawn_ && frame == shown_) {
    return {};
  }
  // The picture's pixels that show those cells (for a shrunk picture, all
  // that any of their pixels reach).
  Part part;
  part.x0 = MulDivDown(left * 8, width_, ScreenPixelWidth);
  part.x1 = MulDivUp((right + 1) * 8, width_, ScreenPixelWidth);
  part.y0 = MulDivDown(top * 8, height_, ScreenPixelHeight);
  part.y1 = MulDivUp((bottom + 1) * 8, height_, ScreenPixelHeight);
  if (protocol_ == PixelProtocol::Sixel && !whole) {
    // Sixels start at a cell's corner and go down in bands of six lines.
    part.x0 -= part.x0 % cell_width_;
    part.y0 -= part.y0 % cell_height_;
    part.y1 = std::min(height_, part.y0 + (part.y1 - part.y0 + 5) / 6 * 6);
  }
  std::string out;
  try {
    Draw(frame, part);
    if (protocol_ == PixelProtocol::Kitty)
      AppendKitty(out, part);
    else
      AppendSixel(out, part);
  } catch (const std::bad_alloc&) {
    // No room for the picture: the terminal keeps what it shows.
    return {};
  }
  shown_ = frame;
  drawn_ = true;
  return out;
}

namespace {

// The picture's RGB, zlib-compressed; false where zlib is not to be had (the
// picture then goes as it is, which kitty takes too).
bool Compress(const std::vector<std::uint8_t>& rgb, std::vector<std::uint8_t>& packed) {
#if TEXTPIC_KITTY_ZLIB
  uLongf size = compressBound(static_cast<uLong>(rgb.size()));
  packed.resize(size);
  if (compress2(packed.data(), &size, rgb.data(), static_cast<uLong>(rgb.size()), Z_BEST_SPEED) != Z_OK)
    return false;
  packed.resize(size);
  return true;
#else
  (void)rgb;
  (void)packed;
  return false;
#endif
}

}  // namespace

void PixelCanvas::AppendKitty(std::string& out, const Part& part) {
  const int x0 = part.x0, y0 = part.y0, x1 = part.x1, y1 = part.y1;
  const bool whole = x0 == 0 && y0 == 0 && x1 == width_ && y1 == height_;
  if (whole) {
    // A whole picture covers every earlier one.
    for (const Placed& p : placed_) out += "\x1b_Ga=d,d=I,q=2,i=" + std::to_string(p.id) + "\x1b\\";
    placed_.clear();
  }
  const int cw = cell_width_ > 0 ? cell_width_ : 1;
  const int ch = cell_height_ > 0 ? cell_height_ : 1;
  AppendCursor(out, y0 / ch, x0 / cw);
  const std::uint32_t id = next_id_++;
  std::vector<std::uint8_t> packed;
  const bool compressed = Compress(part.rgb, packed);
  const std::string data =
      compressed ? Base64(packed.data(), packed.size()) : Base64(part.rgb.data(), part.rgb.size());
  for (std::size_t at = 0; at < data.size() || at == 0; at += KittyChunk) {
    const bool more = at + KittyChunk < data.size();
    out += "\x1b_G";
    if (at == 0) {
      // Quiet, the cursor left where it is, each picture above the one before.
      out += std::string(compressed ? "a=T,f=24,o=z,s=" : "a=T,f=24,s=") + std::to_string(x1 - x0) +
             ",v=" + std::to_string(y1 - y0) + ",q=2,C=1,i=" + std::to_string(id) +
             ",z=" + std::to_string(id);
      if (cell_width_ > 0) out += ",X=" + std::to_string(x0 % cw) + ",Y=" + std::to_string(y0 % ch);
      out += ",";
    }
    out += more ? "m=1;" : "m=0;";
    out.append(data, at, KittyChunk);
    out += "\x1b\\";
  }
  // Earlier pictures that this one hides wholly are taken away.
  std::erase_if(placed_, [&](const Placed& p) {
    const bool hidden = p.x0 >= x0 && p.y0 >= y0 && p.x1 <= x1 && p.y1 <= y1;
    if (hidden) out += "\x1b_Ga=d,d=I,q=2,i=" + std::to_string(p.id) + "\x1b\\";
    return hidden;
  });
  placed_.push_back({id, x0, y0, x1, y1});
}

// Sixels of our own: 1:1 pixels of an exact size (raster attributes), and
// the bits a band leaves 0 left as they are (P2 = 1), so that the rows a
// last band has beyond the picture paint nothing. Each pixel is set by
// exactly one colour, so the picture itself is opaque. Registers are the
// palette's indices: 0-15 the VGA colours, the rest only where a shrunk
// picture mixes them.
void PixelCanvas::AppendSixel(std::string& out, const Part& part) const {
  const int cw = cell_width_ > 0 ? cell_width_ : 1;
  const int ch = cell_height_ > 0 ? cell_height_ : 1;
  AppendCursor(out, part.y0 / ch, part.x0 / cw);
  const int w = part.x1 - part.x0, h = part.y1 - part.y0;
  const auto width = static_cast<std::size_t>(w);
  out += "\x1bP0;1;0q\"1;1;" + std::to_string(w) + ";" + std::to_string(h);
  const std::vector<Rgb>& palette = SixelPalette();
  std::array<bool, 256> used{};
  for (const std::uint8_t c : part.index) used[c] = true;
  const auto percent = [](std::uint8_t v) { return std::to_string((v * 100 + 127) / 255); };
  for (std::size_t c = 0; c < palette.size(); ++c)
    if (used[c])
      out += "#" + std::to_string(c) + ";2;" + percent(palette[c].r) + ";" + percent(palette[c].g) + ";" +
             percent(palette[c].b);
  std::array<int, 256> slot{};
  std::vector<std::uint8_t> colours;  // the band's, in order of slots
  std::vector<std::uint8_t> bits;     // [slot][x]
  for (int top = 0; top < h; top += 6) {
    slot.fill(-1);
    colours.clear();
    for (int r = 0; r < 6 && top + r < h; ++r) {
      const std::uint8_t* line = part.index.data() + static_cast<std::size_t>(top + r) * width;
      for (std::size_t x = 0; x < width; ++x) {
        int& s = slot[line[x]];
        if (s < 0) {
          s = static_cast<int>(colours.size());
          colours.push_back(line[x]);
          bits.resize(colours.size() * width);
          std::fill_n(bits.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(s) * width), width,
                      0);
        }
        bits[static_cast<std::size_t>(s) * width + x] |= static_cast<std::uint8_t>(1u << r);
      }
    }
    for (std::size_t s = 0; s < colours.size(); ++s) {
      if (s > 0) out += '$';
      out += "#" + std::to_string(colours[s]);
      const std::uint8_t* row = bits.data() + s * width;
      std::size_t end = width;
      while (end > 0 && row[end - 1] == 0) --end;
      for (std::size_t x = 0; x < end;) {
        std::size_t run = 1;
        while (x + run < end && row[x + run] == row[x]) ++run;
        const char sixel = static_cast<char>(63 + row[x]);
        if (run > 3)
          out += "!" + std::to_string(run) + sixel;
        else
          out.append(run, sixel);
        x += run;
      }
    }
    if (top + 6 < h) out += '-';
  }
  out += "\x1b\\";
}
