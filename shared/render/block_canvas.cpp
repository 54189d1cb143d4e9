// SPDX-License-Identifier: GPL-2.0-or-later
#include "block_canvas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "cp437.h"
#include "screen_pixels.h"
#include "terminal_render.h"

namespace {

constexpr std::string_view PenReset = "\x1b[0m";

// Each cell is judged on a 2x6 grid of samples: 6 rows split evenly into the
// halves of a half block and into the thirds of a sextant.
constexpr int SampleColumns = 2;
constexpr int SampleRows = 6;
constexpr int Samples = SampleColumns * SampleRows;

struct Symbol {
  char32_t code;
  std::uint16_t mask;  // samples in the foreground, bit row * 2 + column
};

constexpr std::uint16_t Region(int column0, int column1, int row0, int row1) {
  std::uint16_t mask = 0;
  for (int r = row0; r < row1; ++r)
    for (int c = column0; c < column1; ++c) mask = static_cast<std::uint16_t>(mask | (1u << (r * 2 + c)));
  return mask;
}

// Every way to split a cell once, the top-left sample always in the
// background (the other half of each pair is the same symbol with the
// colours swapped). A space first, so that a cell of one colour is one.
std::vector<Symbol> SymbolsFor(BlockSymbols set) {
  std::vector<Symbol> symbols{{U' ', 0}, {U'\u2584', Region(0, 2, 3, 6)}, {U'\u2590', Region(1, 2, 0, 6)}};
  if (set == BlockSymbols::Halves) return symbols;
  const std::uint16_t tr = Region(1, 2, 0, 3), bl = Region(0, 1, 3, 6), br = Region(1, 2, 3, 6);
  symbols.push_back({U'\u259D', tr});
  symbols.push_back({U'\u2596', bl});
  symbols.push_back({U'\u2597', br});
  symbols.push_back({U'\u259E', static_cast<std::uint16_t>(tr | bl)});
  symbols.push_back({U'\u259F', static_cast<std::uint16_t>(tr | bl | br)});
  if (set == BlockSymbols::Quadrants) return symbols;
  // Sextants: bit k of the 2x3 pattern is third k / 2, column k % 2. The
  // block U+1FB00 holds every pattern but the empty, full and half ones.
  for (int pattern = 2; pattern < 63; pattern += 2) {
    if (pattern == 42) continue;  // the right half: already there
    std::uint16_t mask = 0;
    for (int k = 0; k < 6; ++k)
      if ((pattern & (1 << k)) != 0)
        mask = static_cast<std::uint16_t>(mask | Region(k % 2, k % 2 + 1, k / 2 * 2, k / 2 * 2 + 2));
    const int code = 0x1FB00 + pattern - 1 - (pattern > 21 ? 1 : 0);
    symbols.push_back({static_cast<char32_t>(code), mask});
  }
  return symbols;
}

void AppendColor(std::string& out, bool foreground, std::uint32_t color, BlockColors colors) {
  switch (colors) {
    case BlockColors::TrueColor:
      out += foreground ? "38;2;" : "48;2;";
      AppendNumber(out, color >> 16);
      out += ';';
      AppendNumber(out, (color >> 8) & 0xFF);
      out += ';';
      AppendNumber(out, color & 0xFF);
      break;
    case BlockColors::Indexed256:
      out += foreground ? "38;5;" : "48;5;";
      AppendNumber(out, color);
      break;
    case BlockColors::Indexed16: {
      const auto ansi = static_cast<std::uint32_t>(AnsiColorOfVga(static_cast<int>(color)));
      AppendNumber(out, (foreground ? (ansi < 8 ? 30 : 82) : (ansi < 8 ? 40 : 92)) + ansi);
      break;
    }
  }
}

struct Color {
  float r, g, b;
};

float Dot(const Color& a, const Color& b) { return a.r * b.r + a.g * b.g + a.b * b.b; }

constexpr std::array<int, 6> CubeLevels{0, 95, 135, 175, 215, 255};

int NearestCubeLevel(float v) {
  int best = 0;
  for (int i = 1; i < 6; ++i)
    if (std::abs(v - static_cast<float>(CubeLevels[static_cast<std::size_t>(i)])) <
        std::abs(v - static_cast<float>(CubeLevels[static_cast<std::size_t>(best)])))
      best = i;
  return best;
}

// A colour as the terminal is told it, and the colour that then shows.
struct Quantized {
  std::uint32_t value;
  Color shown;
};

Quantized Quantize(const Color& c, BlockColors colors) {
  switch (colors) {
    case BlockColors::TrueColor: {
      const auto channel = [](float v) {
        return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L));
      };
      const std::uint32_t r = channel(c.r), g = channel(c.g), b = channel(c.b);
      return {(r << 16) | (g << 8) | b,
              {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)}};
    }
    case BlockColors::Indexed16: {
      std::uint32_t best = 0;
      float bestDistance = 1e30f;
      for (std::uint32_t i = 0; i < 16; ++i) {
        const Rgb& p = VgaPalette[i];
        const float dr = c.r - p.r, dg = c.g - p.g, db = c.b - p.b;
        const float d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
          bestDistance = d;
          best = i;
        }
      }
      const Rgb& p = VgaPalette[best];
      return {best, {static_cast<float>(p.r), static_cast<float>(p.g), static_cast<float>(p.b)}};
    }
    case BlockColors::Indexed256: {
      const int r = NearestCubeLevel(c.r), g = NearestCubeLevel(c.g), b = NearestCubeLevel(c.b);
      const Color cube{static_cast<float>(CubeLevels[static_cast<std::size_t>(r)]),
                       static_cast<float>(CubeLevels[static_cast<std::size_t>(g)]),
                       static_cast<float>(CubeLevels[static_cast<std::size_t>(b)])};
      const float mean = (c.r + c.g + c.b) / 3;
      const int step = std::clamp(static_cast<int>(std::lround((mean - 8) / 10)), 0, 23);
      const auto level = static_cast<float>(8 + 10 * step);
      const Color grey{level, level, level};
      const auto distance = [&c](const Color& o) {
        const Color d{c.r - o.r, c.g - o.g, c.b - o.b};
        return Dot(d, d);
      };
      if (distance(grey) < distance(cube)) return {static_cast<std::uint32_t>(232 + step), grey};
      return {static_cast<std::uint32_t>(16 + 36 * r + 6 * g + b), cube};
    }
  }
  return {0, {0, 0, 0}};
}

// The colour that a palette number shows.
Color ShownColor(std::uint32_t value, BlockColors colors) {
  if (colors == BlockColors::Indexed16) {
    const Rgb& p = VgaPalette[value & 15];
    return {static_cast<float>(p.r), static_cast<float>(p.g), static_cast<float>(p.b)};
  }
  if (value >= 232) {
    const auto level = static_cast<float>(8 + 10 * (value - 232));
    return {level, level, level};
  }
  const std::uint32_t cube = value - 16;
  return {static_cast<float>(CubeLevels[cube / 36]), static_cast<float>(CubeLevels[cube / 6 % 6]),
          static_cast<float>(CubeLevels[cube % 6])};
}

// Which source pixels make up each of `to` equal parts of `from` pixels, and
// how much of each.
struct Tap {
  int source;
  float weight;
};
std::vector<std::vector<Tap>> AreaTaps(int from, int to) {
  std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(to));
  const double step = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    const double begin = i * step, end = (i + 1) * step;
    for (int s = static_cast<int>(begin); s < from && s < end; ++s) {
      const double overlap = std::min(end, s + 1.0) - std::max(begin, static_cast<double>(s));
      if (overlap > 1e-9)
        taps[static_cast<std::size_t>(i)].push_back({s, static_cast<float>(overlap / step)});
    }
  }
  return taps;
}

// The palettes' nearest colours looked up by 5 bits a channel: the search
// is done once, not for every split of every cell.
constexpr int LookupBits = 5;
using Lookup = std::array<std::uint8_t, 1u << (3 * LookupBits)>;

Lookup MakeLookup(BlockColors colors) {
  Lookup table{};
  constexpr int levels = 1 << LookupBits;
  const float step = 256.0f / levels;
  for (int r = 0; r < levels; ++r)
    for (int g = 0; g < levels; ++g)
      for (int b = 0; b < levels; ++b) {
        const Color centre{(r + 0.5f) * step, (g + 0.5f) * step, (b + 0.5f) * step};
        table[static_cast<std::size_t>((r * levels + g) * levels + b)] =
            static_cast<std::uint8_t>(Quantize(centre, colors).value);
      }
  return table;
}

Quantized QuantizeFast(const Color& c, BlockColors colors) {
  if (colors == BlockColors::TrueColor) return Quantize(c, colors);
  static const Lookup sixteen = MakeLookup(BlockColors::Indexed16);
  static const Lookup cube = MakeLookup(BlockColors::Indexed256);
  const auto bin = [](float v) {
    return static_cast<std::size_t>(
        std::clamp(static_cast<int>(v) >> (8 - LookupBits), 0, (1 << LookupBits) - 1));
  };
  const std::size_t at = (bin(c.r) << (2 * LookupBits)) | (bin(c.g) << LookupBits) | bin(c.b);
  const std::uint32_t value = (colors == BlockColors::Indexed16 ? sixteen : cube)[at];
  return {value, ShownColor(value, colors)};
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

TerminalTraits TerminalTraitsFrom(const EnvironmentLookup& lookup) {
  const auto get = [&lookup](const char* name) -> std::string_view {
    const char* value = lookup(name);
    return value != nullptr ? value : "";
  };
  const std::string_view term = get("TERM"), colorterm = get("COLORTERM"), program = get("TERM_PROGRAM");
  const bool kitty = !get("KITTY_WINDOW_ID").empty() || term == "xterm-kitty";
  const bool wezterm =
      !get("WEZTERM_EXECUTABLE").empty() || !get("WEZTERM_PANE").empty() || program == "WezTerm";
  const bool foot = term.starts_with("foot");
  const bool ghostty = term == "xterm-ghostty" || program == "ghostty";
  // The terminals known to draw sextants themselves, whatever the font.
  const BlockSymbols drawn =
      kitty || wezterm || foot || ghostty ? BlockSymbols::Sextants : BlockSymbols::Quadrants;
  if (colorterm == "truecolor" || colorterm == "24bit" || term.ends_with("-direct") || kitty || wezterm ||
      foot || ghostty || program == "iTerm.app" || program == "vscode" || !get("KONSOLE_VERSION").empty())
    return {BlockColors::TrueColor, drawn, false, BlockColors::TrueColor};
  // The Linux console's palette is VGA's already; its font has the half blocks only.
  if (term == "linux") return {BlockColors::Indexed16, BlockSymbols::Halves, false, BlockColors::Indexed16};
  // The 256-colour cube is the same in every terminal that has it, unlike the first 16.
  const BlockColors lasting = Contains(term, "256color") ? BlockColors::Indexed256 : BlockColors::Indexed16;
  // A multiplexer may not pass a palette change on to the terminal.
  if (term.starts_with("screen") || term.starts_with("tmux")) return {lasting, drawn, false, lasting};
  // rxvt-unicode takes a palette change but never puts its own palette back
  // (it ignores OSC 104), so it gets its cube, which holds VGA's colours
  // within a few steps, or else its own 16.
  if (term.starts_with("rxvt")) return {lasting, drawn, false, lasting};
  if (term.empty() || term == "dumb") return {BlockColors::Indexed16, drawn, false, BlockColors::Indexed16};
  return {BlockColors::Indexed16, drawn, true, lasting};
}

TerminalTraits TerminalTraitsFromEnvironment() {
  return TerminalTraitsFrom([](const char* name) { return std::getenv(name); });
}

std::string VgaPaletteSequence() {
  std::string out;
  static constexpr char Hex[] = "0123456789abcdef";
  for (int vga = 0; vga < 16; ++vga) {
    const Rgb& c = VgaPalette[static_cast<std::size_t>(vga)];
    out += "\x1b]4;";
    AppendNumber(out, static_cast<std::uint32_t>(AnsiColorOfVga(vga)));
    out += ";rgb:";
    const std::array<std::uint8_t, 3> channels{c.r, c.g, c.b};
    for (std::size_t i = 0; i < channels.size(); ++i) {
      if (i > 0) out += '/';
      out += Hex[channels[i] >> 4];
      out += Hex[channels[i] & 15];
    }
    out += "\x1b\\";
  }
  return out;
}

bool SensibleCellSize(int cellWidth, int cellHeight) {
  return cellWidth >= 1 && cellWidth <= 64 && cellHeight >= 1 && cellHeight <= 128;
}

BlockLayout FitBlocks(int rows, int columns, int cellWidth, int cellHeight, ScreenShape shape) {
  if (rows < 1 || columns < 1) return {};
  if (!SensibleCellSize(cellWidth, cellHeight)) {
    cellWidth = 1;
    cellHeight = 2;
  }
  // The picture's height over its width, in cells.
  const double shown = static_cast<double>(ShownScreenHeight(shape)) / ScreenPixelWidth;
  const double cellsHigh = shown * cellWidth / cellHeight;
  // Past a cell for each screen pixel there is nothing more to show.
  const int widest = std::min(columns, ScreenPixelWidth), highest = std::min(rows, ScreenPixelHeight);
  BlockLayout layout;
  layout.columns = widest;
  layout.rows = static_cast<int>(std::lround(widest * cellsHigh));
  if (layout.rows > highest) {
    layout.rows = highest;
    layout.columns = std::clamp(static_cast<int>(std::lround(highest / cellsHigh)), 1, widest);
  }
  layout.rows = std::max(layout.rows, 1);
  layout.top = (rows - layout.rows) / 2;
  layout.left = (columns - layout.columns) / 2;
  return layout;
}

void ChooseBlocksIn(const ScreenFrame& frame, int rows, int columns, const BlockStyle& style,
                    const CellRange& range, std::vector<BlockCell>& cells) {
  if (rows < 1 || columns < 1) return;
  cells.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
  const int row0 = std::clamp(range.row0, 0, rows), row1 = std::clamp(range.row1, row0, rows);
  const int column0 = std::clamp(range.column0, 0, columns),
            column1 = std::clamp(range.column1, column0, columns);
  if (row0 == row1 || column0 == column1) return;
  const IndexedPicture picture = DrawScreen(frame, 1);
  std::array<Color, 16> palette{};
  for (std::size_t i = 0; i < 16; ++i)
    palette[i] = {VgaPalette[i].r * 1.0f, VgaPalette[i].g * 1.0f, VgaPalette[i].b * 1.0f};

  // The mean colour under every sample of the range: across, then down.
  const int x0 = column0 * SampleColumns, width = (column1 - column0) * SampleColumns;
  const int y0 = row0 * SampleRows, height = (row1 - row0) * SampleRows;
  const auto across = AreaTaps(picture.width, columns * SampleColumns);
  const auto down = AreaTaps(picture.height, rows * SampleRows);
  const int top = down[static_cast<std::size_t>(y0)].front().source;
  const int bottom = down[static_cast<std::size_t>(y0 + height - 1)].back().source + 1;
  const auto stride = static_cast<std::size_t>(width);
  std::vector<Color> wide(stride * static_cast<std::size_t>(bottom - top));
  for (int y = top; y < bottom; ++y) {
    const std::uint8_t* line =
        picture.index.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width);
    Color* out = wide.data() + static_cast<std::size_t>(y - top) * stride;
    for (int x = 0; x < width; ++x) {
      Color sum{0, 0, 0};
      for (const Tap& t : across[static_cast<std::size_t>(x0 + x)]) {
        const Color& c = palette[line[t.source]];
        sum.r += t.weight * c.r;
        sum.g += t.weight * c.g;
        sum.b += t.weight * c.b;
      }
      out[x] = sum;
    }
  }
  std::vector<Color> samples(stride * static_cast<std::size_t>(height), Color{0, 0, 0});
  for (int y = 0; y < height; ++y) {
    Color* out = samples.data() + static_cast<std::size_t>(y) * stride;
    for (const Tap& t : down[static_cast<std::size_t>(y0 + y)]) {
      const Color* in = wide.data() + static_cast<std::size_t>(t.source - top) * stride;
      for (int x = 0; x < width; ++x) {
        out[x].r += t.weight * in[x].r;
        out[x].g += t.weight * in[x].g;
        out[x].b += t.weight * in[x].b;
      }
    }
  }

  // Each symbol's foreground samples as a list, for the sums.
  const std::vector<Symbol> symbols = SymbolsFor(style.symbols);
  std::vector<std::array<std::uint8_t, Samples>> lists(symbols.size());
  std::vector<int> counts(symbols.size());
  for (std::size_t k = 0; k < symbols.size(); ++k)
    for (int bit = 0; bit < Samples; ++bit)
      if ((symbols[k].mask & (1u << bit)) != 0)
        lists[k][static_cast<std::size_t>(counts[k]++)] = static_cast<std::uint8_t>(bit);

  std::array<Color, Samples> cell{};
  std::array<float, Samples> norm{};
  for (int row = row0; row < row1; ++row) {
    for (int column = column0; column < column1; ++column) {
      Color total{0, 0, 0};
      float totalNorm = 0;
      for (int s = 0; s < Samples; ++s) {
        const std::size_t y = static_cast<std::size_t>((row - row0) * SampleRows + s / SampleColumns);
        const std::size_t x =
            static_cast<std::size_t>((column - column0) * SampleColumns + s % SampleColumns);
        const Color c = samples[y * stride + x];
        cell[static_cast<std::size_t>(s)] = c;
        norm[static_cast<std::size_t>(s)] = Dot(c, c);
        total.r += c.r;
        total.g += c.g;
        total.b += c.b;
        totalNorm += norm[static_cast<std::size_t>(s)];
      }
      BlockCell& best = cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                              static_cast<std::size_t>(column)];
      const Color mean{total.r / Samples, total.g / Samples, total.b / Samples};
      // A cell of one colour is a space in it.
      bool flat = true;
      for (const Color& c : cell)
        flat = flat && std::abs(c.r - mean.r) < 0.5f && std::abs(c.g - mean.g) < 0.5f &&
               std::abs(c.b - mean.b) < 0.5f;
      if (flat) {
        const std::uint32_t value = QuantizeFast(mean, style.colors).value;
        best = {U' ', value, value};
        continue;
      }
      float bestError = 0;
      for (std::size_t k = 0; k < symbols.size(); ++k) {
        Color fore{0, 0, 0};
        float foreNorm = 0;
        const int count = counts[k];
        for (int i = 0; i < count; ++i) {
          const std::size_t s = lists[k][static_cast<std::size_t>(i)];
          fore.r += cell[s].r;
          fore.g += cell[s].g;
          fore.b += cell[s].b;
          foreNorm += norm[s];
        }
        const Color back{total.r - fore.r, total.g - fore.g, total.b - fore.b};
        const int backCount = Samples - count;
        // The squared error of the samples against one colour: sum |s|^2 - 2 q.sum + n |q|^2.
        // In 24-bit colour q is the mean itself, told once the split is chosen.
        const bool exact = style.colors == BlockColors::TrueColor;
        const auto part = [&style, exact](const Color& sum, float sumNorm, int n, Quantized& q) {
          if (n == 0) return 0.0f;
          if (exact) return sumNorm - Dot(sum, sum) / static_cast<float>(n);
          q = QuantizeFast({sum.r / n, sum.g / n, sum.b / n}, style.colors);
          return sumNorm - 2 * Dot(q.shown, sum) + n * Dot(q.shown, q.shown);
        };
        Quantized qf{0, {0, 0, 0}}, qb{0, {0, 0, 0}};
        const float error = part(fore, foreNorm, count, qf) + part(back, totalNorm - foreNorm, backCount, qb);
        // Only a clearly better split counts, so that flat cells stay spaces.
        if (k == 0 || error < bestError - 1e-3f * (1 + bestError)) {
          bestError = error;
          if (exact) {
            qb = Quantize({back.r / backCount, back.g / backCount, back.b / backCount}, style.colors);
            if (count > 0) qf = Quantize({fore.r / count, fore.g / count, fore.b / count}, style.colors);
          }
          best.symbol = symbols[k].code;
          best.background = qb.value;
          best.foreground = count == 0 ? qb.value : qf.value;
        }
      }
      if (best.foreground == best.background) best.symbol = U' ';
    }
  }
}

std::vector<BlockCell> ChooseBlocks(const ScreenFrame& frame, int rows, int columns,
                                    const BlockStyle& style) {
  std::vector<BlockCell> cells;
  ChooseBlocksIn(frame, rows, columns, style, {0, rows, 0, columns}, cells);
  return cells;
}

std::string BlockCellSgr(const BlockCell& cell, BlockColors colors) {
  std::string out = "\x1b[";
  AppendColor(out, true, cell.foreground, colors);
  out += ';';
  AppendColor(out, false, cell.background, colors);
  out += 'm';
  return out;
}

std::string RenderBlockText(const ScreenFrame& frame, int rows, int columns, int cellWidth, int cellHeight,
                            const BlockStyle& style) {
  const BlockLayout layout = FitBlocks(rows, columns, cellWidth, cellHeight, style.shape);
  const std::vector<BlockCell> cells = ChooseBlocks(frame, layout.rows, layout.columns, style);
  std::string out;
  for (int r = 0; r < layout.rows; ++r) {
    std::int64_t fg = -1, bg = -1;
    for (int c = 0; c < layout.columns; ++c) {
      const BlockCell& cell = cells[static_cast<std::size_t>(r) * static_cast<std::size_t>(layout.columns) +
                                    static_cast<std::size_t>(c)];
      const bool needForeground = cell.symbol != U' ' && fg != cell.foreground;
      if (needForeground || bg != cell.background) {
        out += "\x1b[";
        if (needForeground) {
          AppendColor(out, true, cell.foreground, style.colors);
          fg = cell.foreground;
          if (bg != cell.background) out += ';';
        }
        if (bg != cell.background) {
          AppendColor(out, false, cell.background, style.colors);
          bg = cell.background;
        }
        out += 'm';
      }
      AppendUtf8(out, cell.symbol);
    }
    out += PenReset;
    out += '\n';
  }
  return out;
}

void BlockCanvas::SetCellSize(int cellWidth, int cellHeight) {
  if (!SensibleCellSize(cellWidth, cellHeight)) cellWidth = cellHeight = 0;
  if (cellWidth == cell_width_ && cellHeight == cell_height_) return;
  cell_width_ = cellWidth;
  cell_height_ = cellHeight;
  valid_ = false;
}

void BlockCanvas::SetCaption(std::string_view text) {
  caption_.clear();
  for (const char c : text) caption_ += c >= 0x20 && c < 0x7F ? c : '?';
}

BlockLayout BlockCanvas::Layout(int terminalRows, int terminalColumns) const {
  return FitBlocks(terminalRows, terminalColumns, cell_width_, cell_height_, style_.shape);
}

void BlockCanvas::MoveTo(int row, int column) {
  if (row == cursor_row_ && column == cursor_column_) return;
  out_ += "\x1b[";
  AppendNumber(out_, static_cast<std::uint32_t>(row + 1));
  if (column != 0) {
    out_ += ';';
    AppendNumber(out_, static_cast<std::uint32_t>(column + 1));
  }
  out_ += 'H';
  cursor_row_ = row;
  cursor_column_ = column;
}

void BlockCanvas::WriteCell(int row, int column, const BlockCell& cell) {
  MoveTo(row, column);
  const bool needForeground = cell.symbol != U' ' && pen_foreground_ != cell.foreground;
  const bool needBackground = pen_background_ != cell.background;
  if (needForeground || needBackground) {
    out_ += "\x1b[";
    if (needForeground) {
      AppendColor(out_, true, cell.foreground, style_.colors);
      pen_foreground_ = cell.foreground;
      if (needBackground) out_ += ';';
    }
    if (needBackground) {
      AppendColor(out_, false, cell.background, style_.colors);
      pen_background_ = cell.background;
    }
    out_ += 'm';
  }
  AppendUtf8(out_, cell.symbol);
  // In the last column the cursor stays put or waits to wrap: the next cell needs a move.
  if (column + 1 >= columns_) {
    cursor_row_ = cursor_column_ = -1;
  } else {
    cursor_column_ = column + 1;
  }
}

void BlockCanvas::DrawCaption() {
  if (caption_ == caption_shown_) return;
  MoveTo(rows_ - 1, 0);
  if (caption_.empty()) {
    out_ += PenReset;
    out_ += "\x1b[2K";
  } else {
    // Black on light grey, as the status line is on the screen itself.
    BlockCell pen{U' ', 0, 7};
    if (style_.colors == BlockColors::TrueColor) pen = {U' ', 0x000000, 0xAAAAAA};
    if (style_.colors == BlockColors::Indexed256) pen = {U' ', 16, 145};
    out_ += PenReset;
    out_ += BlockCellSgr(pen, style_.colors);
    std::string line = caption_;
    line.resize(static_cast<std::size_t>(columns_), ' ');
    out_ += line;
    out_ += PenReset;
  }
  pen_foreground_ = pen_background_ = -1;
  cursor_row_ = cursor_column_ = -1;
  caption_shown_ = caption_;
}

std::string BlockCanvas::Render(const ScreenFrame& frame, int terminalRows, int terminalColumns) {
  if (terminalRows < 1 || terminalColumns < 1) return {};
  const bool everything = !valid_ || terminalRows != rows_ || terminalColumns != columns_;
  out_.clear();
  if (everything) {
    rows_ = terminalRows;
    columns_ = terminalColumns;
    layout_ = Layout(rows_, columns_);
    shown_.assign(static_cast<std::size_t>(layout_.rows) * static_cast<std::size_t>(layout_.columns),
                  BlockCell{});
    out_ += PenReset;
    out_ += "\x1b[H\x1b[2J";
    pen_foreground_ = pen_background_ = -1;
    cursor_row_ = cursor_column_ = 0;
    caption_shown_.clear();
  }
  // Only the terminal cells over the frame cells that changed are worked out again.
  CellRange range{0, layout_.rows, 0, layout_.columns};
  if (!everything) {
    int top = ScreenRows, bottom = 0, left = ScreenColumns, right = 0;
    for (int r = 0; r < ScreenRows; ++r)
      for (int c = 0; c < ScreenColumns; ++c) {
        const std::size_t at = CellOffset(r, c);
        if (frame[at] == frame_[at] && frame[at + 1] == frame_[at + 1]) continue;
        top = std::min(top, r);
        bottom = std::max(bottom, r + 1);
        left = std::min(left, c);
        right = std::max(right, c + 1);
      }
    if (top >= bottom)
      range = {0, 0, 0, 0};
    else
      range = {top * layout_.rows / ScreenRows, (bottom * layout_.rows + ScreenRows - 1) / ScreenRows,
               left * layout_.columns / ScreenColumns,
               (right * layout_.columns + ScreenColumns - 1) / ScreenColumns};
  }
  frame_ = frame;
  cells_.resize(shown_.size());
  ChooseBlocksIn(frame, layout_.rows, layout_.columns, style_, range, cells_);
  // The caption covers the picture's part of the last row while it is up;
  // that part is drawn again when it goes.
  const bool captioned = rows_ > 1 && (!caption_.empty() || !caption_shown_.empty());
  const bool uncovered = rows_ > 1 && caption_.empty() && !caption_shown_.empty();
  const int captionRow = captioned ? rows_ - 1 - layout_.top : -1;
  if (rows_ > 1) DrawCaption();
  const auto draw = [this](int r, int c) {
    const std::size_t at =
        static_cast<std::size_t>(r) * static_cast<std::size_t>(layout_.columns) + static_cast<std::size_t>(c);
    WriteCell(layout_.top + r, layout_.left + c, cells_[at]);
    shown_[at] = cells_[at];
  };
  for (int r = range.row0; r < range.row1; ++r) {
    if (r == captionRow) continue;
    for (int c = range.column0; c < range.column1; ++c) {
      const std::size_t at = static_cast<std::size_t>(r) * static_cast<std::size_t>(layout_.columns) +
                             static_cast<std::size_t>(c);
      if (everything || !(cells_[at] == shown_[at])) draw(r, c);
    }
  }
  if (uncovered && captionRow < layout_.rows)
    for (int c = 0; c < layout_.columns; ++c) draw(captionRow, c);
  valid_ = true;
  return Synchronized(out_);
}
