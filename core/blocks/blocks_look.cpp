#include "blocks_look.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "font8x8.h"
#include "palette.h"

namespace {

constexpr int Glyphs = int(BlockCharacters.size());

float LinearOf(int code) {
  const float v = float(code) / 255.0f;
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

struct Rgb3 {
  float r = 0, g = 0, b = 0;
};

// What the look knows of its characters and colours, made once.
struct Tables {
  std::array<float, 256> linear{};
  // Per character: its lit pixels (bit 63 - (8y + x)), lit pixels in each
  // 4x4 quarter (top left, top right, bottom left, bottom right) and in all.
  std::array<std::uint64_t, Glyphs> mask{};
  std::array<std::array<float, 4>, Glyphs> quarter{};
  std::array<float, Glyphs> lit{};
  std::array<Rgb3, 16> lightOf{};  // linear
  std::array<Rgb3, 16> codeOf{};   // sRGB, 0..1

  Tables() {
    for (int v = 0; v < 256; ++v) linear[std::size_t(v)] = LinearOf(v);
    for (int g = 0; g < Glyphs; ++g) {
      std::uint64_t bits = 0;
      for (int y = 0; y < 8; ++y) {
        const std::uint8_t row = RomFont8x8[std::size_t(8 * BlockCharacters[std::size_t(g)] + y)];
        for (int x = 0; x < 8; ++x)
          if (row & (0x80 >> x)) {
            bits |= std::uint64_t{1} << (63 - (8 * y + x));
            quarter[std::size_t(g)][std::size_t((y / 4) * 2 + x / 4)] += 1;
            lit[std::size_t(g)] += 1;
          }
      }
      mask[std::size_t(g)] = bits;
    }
    for (int k = 0; k < 16; ++k) {
      const Rgb& c = VgaPalette[std::size_t(k)];
      lightOf[std::size_t(k)] = {linear[c.r], linear[c.g], linear[c.b]};
      codeOf[std::size_t(k)] = {float(c.r) / 255, float(c.g) / 255, float(c.b) / 255};
    }
  }
};

const Tables& TheTables() {
  static const Tables tables;
  return tables;
}

// The candidates of one character: foreground and background pairs, with
// what a cell's cost needs of each apart from the cell's own pixels.
struct Group {
  int glyph = 0;
  std::vector<std::uint8_t> fg, bg;
  std::vector<float> constant;  // the drawn cell's own squares, weighted
};

// Every cell the look can draw, each appearance once: a flat colour and the
// halves in the form with a dark background where one exists (some
// terminals show no bright backgrounds), the shades in every pair.
std::vector<Group> Candidates(const Tables& t, const BlocksTuning& tuning) {
  std::vector<Group> groups(Glyphs);
  for (int g = 0; g < Glyphs; ++g) groups[std::size_t(g)].glyph = g;
  auto add = [&](int g, int fg, int bg) {
    groups[std::size_t(g)].fg.push_back(std::uint8_t(fg));
    groups[std::size_t(g)].bg.push_back(std::uint8_t(bg));
  };
  for (int k = 0; k < 16; ++k) k < 8 ? add(0, 7, k) : add(1, k, 0);
  // Halves: 2 upper, 3 lower, 4 left, 5 right; `a` on top or on the left.
  for (int a = 0; a < 16; ++a)
    for (int b = 0; b < 16; ++b) {
      if (a == b) continue;
      const bool swap = b >= 8 && a < 8;
      add(swap ? 3 : 2, swap ? b : a, swap ? a : b);
      add(swap ? 5 : 4, swap ? b : a, swap ? a : b);
      for (int g = 6; g < 9; ++g) add(g, a, b);
    }
  const float quarterWeight = 16.0f;  // pixels a quarter
  for (Group& group : groups) {
    const auto& q = t.quarter[std::size_t(group.glyph)];
    const float lit = t.lit[std::size_t(group.glyph)];
    for (std::size_t i = 0; i < group.fg.size(); ++i) {
      const Rgb3 f = t.lightOf[group.fg[i]], b = t.lightOf[group.bg[i]];
      float light = 0;
      for (int k = 0; k < 4; ++k) {
        const float s = q[std::size_t(k)] / 16;
        const float r = s * f.r + (1 - s) * b.r, gr = s * f.g + (1 - s) * b.g, bl = s * f.b + (1 - s) * b.b;
        light += r * r + gr * gr + bl * bl;
      }
      const Rgb3 fc = t.codeOf[group.fg[i]], bc = t.codeOf[group.bg[i]];
      const float pixels = lit * (fc.r * fc.r + fc.g * fc.g + fc.b * fc.b) +
                           (64 - lit) * (bc.r * bc.r + bc.g * bc.g + bc.b * bc.b);
      group.constant.push_back(quarterWeight * light + tuning.pixels * pixels);
    }
  }
  return groups;
}

}  // namespace

ScreenFrame ConvertBlocks(const ScreenImage& image, const BlocksTuning& tuning, const CellArea& area,
                          const FineRowsReady* ready) {
  const Tables& t = TheTables();
  const std::vector<Group> groups = Candidates(t, tuning);
  ScreenFrame frame = BlankFrame();
  // The light carried into each cell of this row and the next, a column of
  // room either side.
  std::vector<Rgb3> carry(ScreenColumns + 2), next(ScreenColumns + 2);
  std::vector<float> costs;
  for (int row = area.top; row < area.bottom; ++row) {
    if (ready != nullptr) ready->WaitFor(8 * row + 8);
    std::fill(next.begin(), next.end(), Rgb3{});
    const bool leftward = (row - area.top) % 2 == 1;
    for (int n = area.left; n < area.right; ++n) {
      const int column = leftward ? area.right - 1 + area.left - n : n;
      // The cell's light by quarters (linear), and its pixels (sRGB, 0..1)
      // summed under each character's lit pixels and in all.
      std::array<Rgb3, 4> light{};
      std::array<Rgb3, Glyphs> under{};
      Rgb3 all{};
      for (int y = 0; y < 8; ++y) {
        const std::uint8_t* p = image.Pixel(8 * column, 8 * row + y);
        for (int x = 0; x < 8; ++x, p += 3) {
          Rgb3& l = light[std::size_t((y / 4) * 2 + x / 4)];
          l.r += t.linear[p[0]];
          l.g += t.linear[p[1]];
          l.b += t.linear[p[2]];
          const Rgb3 c{float(p[0]) / 255, float(p[1]) / 255, float(p[2]) / 255};
          all.r += c.r;
          all.g += c.g;
          all.b += c.b;
          const std::uint64_t bit = std::uint64_t{1} << (63 - (8 * y + x));
          for (int g = 2; g < Glyphs; ++g)
            if (t.mask[std::size_t(g)] & bit) {
              under[std::size_t(g)].r += c.r;
              under[std::size_t(g)].g += c.g;
              under[std::size_t(g)].b += c.b;
            }
        }
      }
      under[1] = all;
      Rgb3 in = carry[std::size_t(column + 1)];
      in.r = std::clamp(in.r, -tuning.carry_limit, tuning.carry_limit);
      in.g = std::clamp(in.g, -tuning.carry_limit, tuning.carry_limit);
      in.b = std::clamp(in.b, -tuning.carry_limit, tuning.carry_limit);
      for (Rgb3& l : light) l = {l.r / 16 + in.r, l.g / 16 + in.g, l.b / 16 + in.b};

      float best = std::numeric_limits<float>::infinity();
      int bestGroup = 0;
      std::size_t bestIndex = 0;
      for (const Group& group : groups) {
        const auto& q = t.quarter[std::size_t(group.glyph)];
        // The wanted light under the lit and unlit parts of the quarters.
        Rgb3 a{}, b{};
        for (int k = 0; k < 4; ++k) {
          const float s = q[std::size_t(k)] / 16;
          const Rgb3& l = light[std::size_t(k)];
          a.r += s * l.r, a.g += s * l.g, a.b += s * l.b;
          b.r += (1 - s) * l.r, b.g += (1 - s) * l.g, b.b += (1 - s) * l.b;
        }
        const float w = 2 * 16.0f, v = 2 * tuning.pixels;
        const Rgb3 A{w * a.r, w * a.g, w * a.b}, B{w * b.r, w * b.g, w * b.b};
        const Rgb3& u = under[std::size_t(group.glyph)];
        const Rgb3 U{v * u.r, v * u.g, v * u.b}, V{v * (all.r - u.r), v * (all.g - u.g), v * (all.b - u.b)};
        const std::size_t count = group.fg.size();
        costs.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
          const Rgb3& f = t.lightOf[group.fg[i]];
          const Rgb3& g = t.lightOf[group.bg[i]];
          const Rgb3& fc = t.codeOf[group.fg[i]];
          const Rgb3& gc = t.codeOf[group.bg[i]];
          costs[i] = group.constant[i] - (f.r * A.r + f.g * A.g + f.b * A.b) -
                     (g.r * B.r + g.g * B.g + g.b * B.b) - (fc.r * U.r + fc.g * U.g + fc.b * U.b) -
                     (gc.r * V.r + gc.g * V.g + gc.b * V.b);
        }
        for (std::size_t i = 0; i < count; ++i)
          if (costs[i] < best) {
            best = costs[i];
            bestGroup = group.glyph;
            bestIndex = i;
          }
      }
      const Group& chosen = groups[std::size_t(bestGroup)];
      const int fg = chosen.fg[bestIndex], bg = chosen.bg[bestIndex];
      PutCell(frame, row, column,
              ScreenCell{BlockCharacters[std::size_t(bestGroup)], std::uint8_t(bg << 4 | fg)});

      // What the cell leaves over, in mean light, passed on (Floyd and
      // Steinberg's shares, following the walk's direction).
      const float s = t.lit[std::size_t(bestGroup)] / 64;
      const Rgb3 f = t.lightOf[std::size_t(fg)], g = t.lightOf[std::size_t(bg)];
      Rgb3 left{};
      for (const Rgb3& l : light) left = {left.r + l.r / 4, left.g + l.g / 4, left.b + l.b / 4};
      left = {tuning.diffusion * (left.r - (s * f.r + (1 - s) * g.r)),
              tuning.diffusion * (left.g - (s * f.g + (1 - s) * g.g)),
              tuning.diffusion * (left.b - (s * f.b + (1 - s) * g.b))};
      const int ahead = leftward ? -1 : 1;
      auto pass = [&](std::vector<Rgb3>& to, int at, float share) {
        if (at < area.left || at >= area.right) return;
        Rgb3& c = to[std::size_t(at + 1)];
        c = {c.r + share * left.r, c.g + share * left.g, c.b + share * left.b};
      };
      pass(carry, column + ahead, 7.0f / 16);
      pass(next, column - ahead, 3.0f / 16);
      pass(next, column, 5.0f / 16);
      pass(next, column + ahead, 1.0f / 16);
    }
    std::swap(carry, next);
  }
  return frame;
}

namespace {

class Blocks final : public Look {
 public:
  std::string_view Name() const override { return "blocks"; }
  std::string_view Summary() const override { return "nine block and shade characters, alike in every font"; }
  LookGrid Grid() const override { return LookGrid::Screen; }
  ScreenFrame Convert(const LookPicture& picture, const CellArea& area, unsigned,
                      const FineRowsReady* ready) const override {
    return ConvertBlocks(*picture.screen, {}, area, ready);
  }
  std::unique_ptr<LookFilm> StartFilm() const override;
};

// Nothing is shared: each frame is the picture's own.
class BlocksFilm final : public LookFilm {
 public:
  ScreenFrame Convert(const LookPicture& picture, const CellArea& area, unsigned,
                      const FineRowsReady* ready) override {
    return ConvertBlocks(*picture.screen, {}, area, ready);
  }
};

std::unique_ptr<LookFilm> Blocks::StartFilm() const { return std::make_unique<BlocksFilm>(); }

}  // namespace

const Look& BlocksLook() {
  static const Blocks look;
  return look;
}
