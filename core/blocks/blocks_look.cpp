// SPDX-License-Identifier: GPL-2.0-or-later
#include "blocks_look.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "font8x8.h"
#include "palette.h"

namespace {

constexpr int Glyphs = int(BlockCharacters.size());

// The share of a cell each shade covers as a terminal shows it; the
// shades are the last three characters.
constexpr std::array<float, 3> ShadeInk{0.2f, 0.5f, 0.8f};
constexpr std::size_t FirstShade = 6;

// Four lanes, one a background colour; four of them take all sixteen.
using Lanes = float __attribute__((vector_size(16)));

float LinearOf(int code) {
  const float v = float(code) / 255.0f;
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

struct Rgb3 {
  float r = 0, g = 0, b = 0;
};

float Luma(const Rgb3& c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

// What the look knows of its characters and colours, made once.
struct Tables {
  std::array<float, 256> linear{};
  // Per character: its lit pixels in each 4x4 quarter (top left, top
  // right, bottom left, bottom right) and in all.
  std::array<std::array<float, 4>, Glyphs> quarter{};
  std::array<float, Glyphs> lit{};
  // Per character, the ink of each pixel (8y + x) as the pixels' error
  // sees it: 1 where the font lights it and 0 elsewhere, the shades flat.
  std::array<std::array<float, 64>, Glyphs> weight{};
  std::array<Rgb3, 16> lightOf{};  // linear
  std::array<Rgb3, 16> codeOf{};   // sRGB, 0..1
  // The same by channel: [channel][colour].
  std::array<std::array<float, 16>, 3> lightIn{}, codeIn{};
  std::array<float, 16> lumaOf{};  // linear
  // Per character, over its pixels' ink shares w: the sums of w * w,
  // w * (1 - w) and (1 - w) * (1 - w), what a colour pair's own part of
  // the pixels' error needs.
  std::array<float, Glyphs> a2{}, ab{}, b2{};

  Tables() {
    for (int v = 0; v < 256; ++v) linear[std::size_t(v)] = LinearOf(v);
    for (int g = 0; g < Glyphs; ++g) {
      for (int y = 0; y < 8; ++y) {
        const std::uint8_t row = RomFont8x8[std::size_t(8 * BlockCharacters[std::size_t(g)] + y)];
        for (int x = 0; x < 8; ++x)
          if (row & (0x80 >> x)) {
            weight[std::size_t(g)][std::size_t(8 * y + x)] = 1;
            quarter[std::size_t(g)][std::size_t((y / 4) * 2 + x / 4)] += 1;
            lit[std::size_t(g)] += 1;
          }
      }
    }
    // A terminal font draws a shade as a pattern too fine to see and
    // blends its two colour codes by the ink it covers (DejaVu Sans Mono:
    // 18, 50 and 79 percent), so near to, where the pixels' error counts,
    // a shade is a flat mix of the codes, not the 8x8 font's dither.
    for (std::size_t g = FirstShade; g < std::size_t(Glyphs); ++g) weight[g].fill(ShadeInk[g - FirstShade]);
    for (int g = 0; g < Glyphs; ++g)
      for (float a : weight[std::size_t(g)]) {
        a2[std::size_t(g)] += a * a;
        ab[std::size_t(g)] += a * (1 - a);
        b2[std::size_t(g)] += (1 - a) * (1 - a);
      }
    for (int k = 0; k < 16; ++k) {
      const Rgb& c = VgaPalette[std::size_t(k)];
      lightOf[std::size_t(k)] = {linear[c.r], linear[c.g], linear[c.b]};
      codeOf[std::size_t(k)] = {float(c.r) / 255, float(c.g) / 255, float(c.b) / 255};
      const Rgb3& l = lightOf[std::size_t(k)];
      lumaOf[std::size_t(k)] = Luma(l);
      const Rgb3& e = codeOf[std::size_t(k)];
      lightIn[0][std::size_t(k)] = l.r, lightIn[1][std::size_t(k)] = l.g, lightIn[2][std::size_t(k)] = l.b;
      codeIn[0][std::size_t(k)] = e.r, codeIn[1][std::size_t(k)] = e.g, codeIn[2][std::size_t(k)] = e.b;
    }
  }
};

const Tables& TheTables() {
  static const Tables tables;
  return tables;
}

// The cells the look can draw, as a table of colour pairs a character:
// what a cell's cost needs of each pair apart from the cell's own pixels,
// infinite for a pair not offered.
struct Candidates {
  // [character][foreground][background]
  std::array<std::array<std::array<float, 16>, 16>, Glyphs> constant{};
  // [character]: the foregrounds offered with it, in order.
  std::array<std::vector<std::uint8_t>, Glyphs> rows;
};

// Each appearance once: a flat colour and the halves in the form with a
// dark background where one exists (some terminals show no bright
// backgrounds), the light and medium shades in every pair.
Candidates MakeCandidates(const Tables& t, const BlocksTuning& tuning) {
  Candidates c;
  std::array<std::array<std::array<bool, 16>, 16>, Glyphs> offered{};
  for (int k = 0; k < 16; ++k)
    k < 8 ? offered[0][7][std::size_t(k)] = true : offered[1][std::size_t(k)][0] = true;
  // Halves: 2 upper, 3 lower, 4 left, 5 right; `a` on top or on the left.
  for (std::size_t a = 0; a < 16; ++a)
    for (std::size_t b = 0; b < 16; ++b) {
      if (a == b) continue;
      const bool swap = b >= 8 && a < 8;
      offered[swap ? 3 : 2][swap ? b : a][swap ? a : b] = true;
      offered[swap ? 5 : 4][swap ? b : a][swap ? a : b] = true;
      // The dark shade of a pair is the light shade of the pair swapped,
      // on the PC screen and in a terminal alike; terminal fonts draw the
      // light one more evenly (DejaVu Sans Mono's dark shade has a lighter
      // bottom row, stripes across an area), so it alone is offered.
      offered[6][a][b] = offered[7][a][b] = true;
    }
  for (std::size_t glyph = 0; glyph < std::size_t(Glyphs); ++glyph) {
    const auto& q = t.quarter[glyph];
    for (std::size_t fg = 0; fg < 16; ++fg)
      for (std::size_t bg = 0; bg < 16; ++bg) {
        float& constant = c.constant[glyph][fg][bg];
        if (!offered[glyph][fg][bg]) {
          constant = std::numeric_limits<float>::infinity();
          continue;
        }
        if (c.rows[glyph].empty() || c.rows[glyph].back() != fg) c.rows[glyph].push_back(std::uint8_t(fg));
        const Rgb3 f = t.lightOf[fg], b = t.lightOf[bg];
        float light = 0;
        for (int k = 0; k < 4; ++k) {
          const float s = q[std::size_t(k)] / 16;
          const float r = s * f.r + (1 - s) * b.r, gr = s * f.g + (1 - s) * b.g, bl = s * f.b + (1 - s) * b.b;
          const float y = s * t.lumaOf[fg] + (1 - s) * t.lumaOf[bg];
          light += r * r + gr * gr + bl * bl + tuning.luma * y * y;
        }
        const Rgb3 fc = t.codeOf[fg], bc = t.codeOf[bg];
        const float pixels = t.a2[glyph] * (fc.r * fc.r + fc.g * fc.g + fc.b * fc.b) +
                             2 * t.ab[glyph] * (fc.r * bc.r + fc.g * bc.g + fc.b * bc.b) +
                             t.b2[glyph] * (bc.r * bc.r + bc.g * bc.g + bc.b * bc.b);
        constant = 16 * light + tuning.pixels * pixels;  // 16 pixels a quarter
      }
  }
  return c;
}

}  // namespace

ScreenFrame ConvertBlocks(const ScreenImage& image, const BlocksTuning& tuning, const CellArea& area,
                          const RowsReady* ready) {
  const Tables& t = TheTables();
  const auto candidates = std::make_unique<Candidates>(MakeCandidates(t, tuning));
  ScreenFrame frame = BlankFrame();
  // The light carried into each cell of this row and the next, a column of
  // room either side.
  std::vector<Rgb3> carry(ScreenColumns + 2), next(ScreenColumns + 2);
  for (int row = area.top; row < area.bottom; ++row) {
    if (ready != nullptr) ready->WaitFor(8 * row + 8);
    std::fill(next.begin(), next.end(), Rgb3{});
    const bool leftward = (row - area.top) % 2 == 1;
    for (int n = area.left; n < area.right; ++n) {
      const int column = leftward ? area.right - 1 + area.left - n : n;
      // The cell's light by quarters (linear), and its pixels (sRGB, 0..1)
      // summed under each character's lit pixels and in all.
      std::array<std::array<float, 64>, 3> code;
      std::array<Rgb3, 4> light{};
      for (int y = 0; y < 8; ++y) {
        const std::uint8_t* p = image.Pixel(8 * column, 8 * row + y);
        for (int x = 0; x < 8; ++x, p += 3) {
          Rgb3& l = light[std::size_t((y / 4) * 2 + x / 4)];
          l.r += t.linear[p[0]];
          l.g += t.linear[p[1]];
          l.b += t.linear[p[2]];
          for (std::size_t c = 0; c < 3; ++c) code[c][std::size_t(8 * y + x)] = float(p[c]) / 255;
        }
      }
      std::array<Rgb3, Glyphs> under{};
      // The halves and the full block by their pixels; the shades are flat.
      for (std::size_t g = 1; g < FirstShade; ++g) {
        // Four lanes at a time, added across at the end.
        std::array<float, 3> sum{};
        for (std::size_t c = 0; c < 3; ++c) {
          Lanes lanes{};
          for (std::size_t i = 0; i < 64; i += 4) {
            Lanes w, v;
            std::memcpy(&w, &t.weight[g][i], sizeof w);
            std::memcpy(&v, &code[c][i], sizeof v);
            lanes += w * v;
          }
          sum[c] = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
        }
        under[g] = {sum[0], sum[1], sum[2]};
      }
      const Rgb3 all = under[1];
      for (std::size_t g = FirstShade; g < std::size_t(Glyphs); ++g) {
        const float ink = ShadeInk[g - FirstShade];
        under[g] = {ink * all.r, ink * all.g, ink * all.b};
      }
      Rgb3 in = carry[std::size_t(column + 1)];
      in.r = std::clamp(in.r, -tuning.carry_limit, tuning.carry_limit);
      in.g = std::clamp(in.g, -tuning.carry_limit, tuning.carry_limit);
      in.b = std::clamp(in.b, -tuning.carry_limit, tuning.carry_limit);
      for (Rgb3& l : light) l = {l.r / 16 + in.r, l.g / 16 + in.g, l.b / 16 + in.b};
      const std::array<float, 4> luma{Luma(light[0]), Luma(light[1]), Luma(light[2]), Luma(light[3])};

      // Each lane a background: the lowest cost there and the character
      // and foreground (glyph * 16 + fg) it came from, the first of equals.
      std::array<Lanes, 4> lowest, from{};
      lowest.fill(Lanes{} + std::numeric_limits<float>::infinity());
      for (std::size_t glyph = 0; glyph < std::size_t(Glyphs); ++glyph) {
        const auto& q = t.quarter[glyph];
        // The wanted light under the lit and unlit parts of the quarters.
        Rgb3 a{}, b{};
        float aLuma = 0, bLuma = 0;
        for (int k = 0; k < 4; ++k) {
          const float s = q[std::size_t(k)] / 16;
          const Rgb3& l = light[std::size_t(k)];
          a.r += s * l.r, a.g += s * l.g, a.b += s * l.b;
          b.r += (1 - s) * l.r, b.g += (1 - s) * l.g, b.b += (1 - s) * l.b;
          aLuma += s * luma[std::size_t(k)], bLuma += (1 - s) * luma[std::size_t(k)];
        }
        aLuma *= tuning.luma, bLuma *= tuning.luma;
        const float w = 2 * 16.0f, v = 2 * tuning.pixels;
        const Rgb3& u = under[glyph];
        // What each colour takes off the cost as the foreground, and as
        // the background.
        alignas(64) std::array<float, 16> asFg, asBg;
        const Rgb3 rest{all.r - u.r, all.g - u.g, all.b - u.b};
        const auto& [lr, lg, lb] = t.lightIn;
        const auto& [cr, cg, cb] = t.codeIn;
        for (std::size_t k = 0; k < 16; ++k) {
          const float y = t.lumaOf[k];
          asFg[k] = w * (lr[k] * a.r + lg[k] * a.g + lb[k] * a.b + y * aLuma) +
                    v * (cr[k] * u.r + cg[k] * u.g + cb[k] * u.b);
          asBg[k] = w * (lr[k] * b.r + lg[k] * b.g + lb[k] * b.b + y * bLuma) +
                    v * (cr[k] * rest.r + cg[k] * rest.g + cb[k] * rest.b);
        }
        std::array<Lanes, 4> background;
        std::memcpy(background.data(), asBg.data(), sizeof background);
        for (const std::size_t fg : candidates->rows[glyph]) {
          std::array<Lanes, 4> constant;
          std::memcpy(constant.data(), candidates->constant[glyph][fg].data(), sizeof constant);
          const Lanes source = Lanes{} + float(glyph * 16 + fg);
          const Lanes foreground = Lanes{} + asFg[fg];
          for (std::size_t k = 0; k < 4; ++k) {
            const Lanes cost = constant[k] - foreground - background[k];
            const auto lower = cost < lowest[k];
            lowest[k] = lower ? cost : lowest[k];
            from[k] = lower ? source : from[k];
          }
        }
      }
      std::size_t lane = 0;
      auto lowestAt = [&](std::size_t k) { return lowest[k / 4][k % 4]; };
      auto fromAt = [&](std::size_t k) { return from[k / 4][k % 4]; };
      for (std::size_t k = 1; k < 16; ++k)
        if (lowestAt(k) < lowestAt(lane) || (lowestAt(k) == lowestAt(lane) && fromAt(k) < fromAt(lane)))
          lane = k;
      const int source = int(fromAt(lane));
      const int glyph = source / 16, fg = source % 16, bg = int(lane);
      PutCell(frame, row, column,
              ScreenCell{BlockCharacters[std::size_t(glyph)], std::uint8_t(bg << 4 | fg)});

      // What the cell leaves over, in mean light, passed on (Floyd and
      // Steinberg's shares, following the walk's direction).
      const float s = t.lit[std::size_t(glyph)] / 64;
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

// What a cell costs against its pixels by the choice's own measure, light
// carried in aside: the quarters' light and the pixels as a terminal shows
// them.
float CellCost(const ScreenImage& image, int row, int column, ScreenCell cell, const BlocksTuning& tuning) {
  const Tables& t = TheTables();
  const auto at = std::find(BlockCharacters.begin(), BlockCharacters.end(), cell.character);
  const std::size_t glyph = at == BlockCharacters.end() ? 1 : std::size_t(at - BlockCharacters.begin());
  const std::size_t fg = std::size_t(ForegroundIndex(cell.attribute)),
                    bg = std::size_t(BackgroundIndex(cell.attribute));
  const Rgb3 fl = t.lightOf[fg], bl = t.lightOf[bg], fc = t.codeOf[fg], bc = t.codeOf[bg];
  std::array<Rgb3, 4> light{};
  float pixels = 0;
  for (int y = 0; y < 8; ++y) {
    const std::uint8_t* p = image.Pixel(8 * column, 8 * row + y);
    for (int x = 0; x < 8; ++x, p += 3) {
      Rgb3& l = light[std::size_t((y / 4) * 2 + x / 4)];
      l.r += t.linear[p[0]] / 16, l.g += t.linear[p[1]] / 16, l.b += t.linear[p[2]] / 16;
      const float w = t.weight[glyph][std::size_t(8 * y + x)];
      const float r = float(p[0]) / 255 - (w * fc.r + (1 - w) * bc.r);
      const float g = float(p[1]) / 255 - (w * fc.g + (1 - w) * bc.g);
      const float b = float(p[2]) / 255 - (w * fc.b + (1 - w) * bc.b);
      pixels += r * r + g * g + b * b;
    }
  }
  float quarters = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const float s = t.quarter[glyph][k] / 16;
    const Rgb3 e{light[k].r - (s * fl.r + (1 - s) * bl.r), light[k].g - (s * fl.g + (1 - s) * bl.g),
                 light[k].b - (s * fl.b + (1 - s) * bl.b)};
    const float y = Luma(e);
    quarters += e.r * e.r + e.g * e.g + e.b * e.b + tuning.luma * y * y;
  }
  return 16 * quarters + tuning.pixels * pixels;
}

// A cell keeps what it showed while that stays nearly as near its pixels
// as the fresh choice, so that a film's noise does not make still areas
// shimmer. It looks at the previous frame shown and the picture only.
class BlocksRule final : public FrameRule {
 public:
  ScreenFrame Next(const LookPicture& picture, const ScreenFrame& fresh, int top, int bottom) override {
    if (!previous_) {
      previous_ = fresh;
      return fresh;
    }
    ScreenFrame shown = fresh;
    const BlocksTuning tuning;
    for (int row = std::max(top, 0); row < std::min(bottom, ScreenRows); ++row)
      for (int column = 0; column < ScreenColumns; ++column) {
        const ScreenCell before = CellAt(*previous_, row, column);
        const ScreenCell now = CellAt(fresh, row, column);
        // A blank is also what lies outside a picture's area: always shown.
        if (before == now || now == ScreenCell{BlankCharacter, BlankAttribute}) continue;
        const float kept = CellCost(*picture.screen, row, column, before, tuning);
        const float fresher = CellCost(*picture.screen, row, column, now, tuning);
        if (kept <= fresher * (1 + BlocksKeep.relative) + BlocksKeep.absolute)
          PutCell(shown, row, column, before);
      }
    previous_ = shown;
    return shown;
  }
  void Reset() override { previous_.reset(); }

 private:
  std::optional<ScreenFrame> previous_;
};

class Blocks final : public Look {
 public:
  std::string_view Name() const override { return "blocks"; }
  std::string_view Summary() const override { return "nine block and shade characters, alike in every font"; }
  LookGrid Grid() const override { return LookGrid::Screen; }
  ScreenFrame Convert(const LookPicture& picture, const CellArea& area, unsigned,
                      const RowsReady* ready) const override {
    return ConvertBlocks(*picture.screen, {}, area, ready);
  }
  std::unique_ptr<LookFilm> StartFilm() const override;
};

// Each frame is converted afresh; the rule between them keeps still areas
// still.
class BlocksFilm final : public LookFilm {
 public:
  ScreenFrame Convert(const LookPicture& picture, const CellArea& area, unsigned,
                      const RowsReady* ready) override {
    return ConvertBlocks(*picture.screen, {}, area, ready);
  }
  std::unique_ptr<FrameRule> NewRule() const override { return std::make_unique<BlocksRule>(); }
};

std::unique_ptr<LookFilm> Blocks::StartFilm() const { return std::make_unique<BlocksFilm>(); }

}  // namespace

const Look& BlocksLook() {
  static const Blocks look;
  return look;
}
