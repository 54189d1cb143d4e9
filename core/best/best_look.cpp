// SPDX-License-Identifier: GPL-2.0-or-later
// The searched look. Each move puts one cell at the best of every glyph
// with every foreground and background by the terms that are quadratic in
// its pixels (the blurred error and the pixels' own, exact through sums
// over the glyph's set pixels), then measures SSIM and the blurred error
// over what the cell reaches for the best few, takes the one that lowers E
// most and keeps it if E, measured again in double precision, falls. The
// ranking runs in single precision on whole vectors, the same operations
// lane by lane on any vector unit, so every processor finds the same
// frame. A cell's move reaches
// the blurred error and the SSIM windows only within 5 pixels of it, so
// cells three apart each way move at once without touching what the others
// read: the frame does not depend on how many threads share a sweep.
#include "best_look.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "cpu_features.h"
#include "fine_look.h"
#include "fine_tables.h"
#include "font8x8.h"
#include "palette.h"
#include "task_pool.h"

namespace {

constexpr int W = ScreenImageWidth;
constexpr int H = ScreenImageHeight;
// The blurred error lives on the pixels whose 8x8 box (x - 4 .. x + 3)
// touches the picture, the error outside it taken as none.
constexpr int BoxW = W + 7;
constexpr int BoxH = H + 7;
// SSIM's windows: 11x11 Gaussian, counted where wholly inside the picture.
constexpr int Reach = 5;
constexpr int Span = 8 + 2 * Reach;  // the windows one cell's pixels reach, each way
constexpr double C1 = (0.01 * 255) * (0.01 * 255), C2 = (0.03 * 255) * (0.03 * 255);
constexpr double Windows = double(W - 2 * Reach) * double(H - 2 * Reach);
// The planes a cell's candidates are ranked over, rows padded to whole
// vectors of eight.
constexpr int SpanPad = 24;
constexpr int BoxPad = 16;
using WindowPlane = std::array<float, Span * SpanPad>;
using BoxPlane = std::array<float, 15 * BoxPad>;

std::atomic<BestView> chosenView{BestView::Near};

// A typical photograph's mean squared error of the start, in sRGB (0..1)
// and blurred (in linear light through the encoding's slope).
constexpr double TypicalError = 0.016, TypicalBlurredError = 0.0094;
// Wholly (1) the weights would follow each picture's own errors; a little
// less keeps a picture whose start is far off from the distance (a smooth
// gradient the palette bands) from leaving its blurred error to SSIM.
constexpr double Strength = 0.75;
// A move is looked at again by the cells next to it: those two away see
// it only through the Gaussian's tail.
constexpr int DirtyReach = 1;

struct Constants {
  std::array<std::array<double, 3>, 16> srgb{}, linear{};
  std::array<double, 16> luma01{}, luma255{};
  std::array<std::array<double, 16>, 16> linearDot{};  // Fl·Bl
  std::array<double, 11> gauss{};
  // Per glyph (the fine look's distinct glyphs): mᵀMm, (1-m)ᵀM(1-m) and
  // mᵀM(1-m), M the box filter's own product over one cell; and each
  // glyph's set pixels through the Gaussian, over the windows it reaches.
  std::vector<std::array<double, 3>> boxTerms;
  std::vector<std::array<float, 3>> boxTermsF;
  std::vector<std::array<double, Span * Span>> gaussOfGlyph;
  std::array<double, Span * Span> gaussOfCell{};
  // Each glyph's set pixels through the 8x8 box onto the 15x15 boxes that
  // touch the cell, and the whole cell's.
  std::vector<std::array<double, 15 * 15>> boxOfGlyph;
  std::array<double, 15 * 15> boxOfCell{};
  // The same in single precision, each row padded with nothing to whole
  // vectors, for ranking a cell's candidates.
  std::vector<WindowPlane> gaussOfGlyphF;
  WindowPlane gaussOfCellF{};
  std::vector<BoxPlane> boxOfGlyphF;
  BoxPlane boxOfCellF{};
  // The Gaussian's taps as rows: pixel x of a cell onto window column q.
  std::array<std::array<float, SpanPad>, 8> gaussRow{};
  Constants();
};

// Pixels of a cell through the 8x8 box onto the 15x15 boxes that touch it
// (the box of x - 3 + q spans cell pixels q - 7 .. q).
template <typename Value>
void BoxOfCell(Value value, double* out) {
  double across[8][15];
  for (int y = 0; y < 8; ++y)
    for (int q = 0; q < 15; ++q) {
      double sum = 0;
      for (int x = std::max(0, q - 7); x <= std::min(7, q); ++x) sum += value(x, y);
      across[y][q] = sum / 8;
    }
  for (int qy = 0; qy < 15; ++qy)
    for (int qx = 0; qx < 15; ++qx) {
      double sum = 0;
      for (int y = std::max(0, qy - 7); y <= std::min(7, qy); ++y) sum += across[y][qx];
      out[qy * 15 + qx] = sum / 8;
    }
}

double Tent(int d) { return double(8 - std::abs(d)); }

bool Set(const std::array<std::uint8_t, 8>& rows, int x, int y) {
  return (rows[std::size_t(y)] >> (7 - x)) & 1;
}

// Pixels of a cell through the Gaussian onto the windows (Span x Span)
// they reach, `value` by cell pixel.
template <typename Value>
void GaussOfCell(const std::array<double, 11>& g, Value value, double* out) {
  // Each sum runs in the order of its terms, as a sum over them would, but
  // on whole rows at a time.
  double across[8][Span] = {};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const double v = value(x, y);
      for (int k = 0; k < 11; ++k) across[y][x + k] += g[std::size_t(k)] * v;
    }
  for (int i = 0; i < Span * Span; ++i) out[i] = 0;
  for (int qy = 0; qy < Span; ++qy)
    for (int y = std::max(0, qy - 10); y <= std::min(7, qy); ++y) {
      const double w = g[std::size_t(qy - y)];
      for (int qx = 0; qx < Span; ++qx) out[qy * Span + qx] += w * across[y][qx];
    }
}

Constants::Constants() {
  const fine::Tables& t = fine::GetTables();
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t rgb[3] = {VgaPalette[std::size_t(i)].r, VgaPalette[std::size_t(i)].g,
                                 VgaPalette[std::size_t(i)].b};
    for (int c = 0; c < 3; ++c) {
      srgb[std::size_t(i)][std::size_t(c)] = rgb[c] / 255.0;
      linear[std::size_t(i)][std::size_t(c)] = t.linear[rgb[c]];
    }
    luma255[std::size_t(i)] = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
    luma01[std::size_t(i)] = luma255[std::size_t(i)] / 255.0;
  }
  for (std::size_t f = 0; f < 16; ++f)
    for (std::size_t b = 0; b < 16; ++b)
      for (std::size_t c = 0; c < 3; ++c) linearDot[f][b] += linear[f][c] * linear[b][c];
  double total = 0;
  for (int k = 0; k < 11; ++k)
    total += gauss[std::size_t(k)] = std::exp(-(k - 5) * (k - 5) / (2 * 1.5 * 1.5));
  for (double& v : gauss) v /= total;
  boxTerms.resize(std::size_t(t.glyphs));
  gaussOfGlyph.resize(std::size_t(t.glyphs));
  boxOfGlyph.resize(std::size_t(t.glyphs));
  for (int g = 0; g < t.glyphs; ++g) {
    const auto& rows = t.rows[std::size_t(g)];
    double set = 0, unset = 0, cross = 0;
    for (int p = 0; p < 64; ++p)
      for (int r = 0; r < 64; ++r) {
        const double m = Tent(p % 8 - r % 8) * Tent(p / 8 - r / 8) / 4096.0;
        const bool a = Set(rows, p % 8, p / 8), b = Set(rows, r % 8, r / 8);
        if (a && b) set += m;
        if (!a && !b) unset += m;
        if (a && !b) cross += m;
      }
    boxTerms[std::size_t(g)] = {set, unset, cross};
    boxTermsF.push_back({float(set), float(unset), float(cross)});
    BoxOfCell([&](int x, int y) { return Set(rows, x, y) ? 1.0 : 0.0; }, boxOfGlyph[std::size_t(g)].data());
    GaussOfCell(
        gauss, [&](int x, int y) { return Set(rows, x, y) ? 1.0 : 0.0; },
        gaussOfGlyph[std::size_t(g)].data());
  }
  GaussOfCell(
      gauss, [](int, int) { return 1.0; }, gaussOfCell.data());
  BoxOfCell([](int, int) { return 1.0; }, boxOfCell.data());
  const auto window = [](const std::array<double, Span * Span>& from, WindowPlane& to) {
    for (int qy = 0; qy < Span; ++qy)
      for (int qx = 0; qx < Span; ++qx)
        to[std::size_t(qy * SpanPad + qx)] = float(from[std::size_t(qy * Span + qx)]);
  };
  const auto box = [](const std::array<double, 15 * 15>& from, BoxPlane& to) {
    for (int qy = 0; qy < 15; ++qy)
      for (int qx = 0; qx < 15; ++qx)
        to[std::size_t(qy * BoxPad + qx)] = float(from[std::size_t(qy * 15 + qx)]);
  };
  gaussOfGlyphF.assign(std::size_t(t.glyphs), WindowPlane{});
  boxOfGlyphF.assign(std::size_t(t.glyphs), BoxPlane{});
  for (std::size_t g = 0; g < std::size_t(t.glyphs); ++g) {
    window(gaussOfGlyph[g], gaussOfGlyphF[g]);
    box(boxOfGlyph[g], boxOfGlyphF[g]);
  }
  window(gaussOfCell, gaussOfCellF);
  box(boxOfCell, boxOfCellF);
  for (int x = 0; x < 8; ++x)
    for (int q = x; q <= x + 10; ++q)
      gaussRow[std::size_t(x)][std::size_t(q)] = float(gauss[std::size_t(q - x)]);
}

const Constants& GetConstants() {
  static const Constants constants;
  return constants;
}

double SsimAt(double mx, double my, double sxx, double syy, double sxy) {
  const double vx = sxx - mx * mx, vy = syy - my * my, cxy = sxy - mx * my;
  return (2 * mx * my + C1) * (2 * cxy + C2) / ((mx * mx + my * my + C1) * (vx + vy + C2));
}

// What a cell's candidates are ranked against, in single precision, the
// luma centred on 128 so that the variances keep their digits. Over the
// windows the cell reaches: their sums without the cell's pixels (mean,
// square, cross), the picture's centred mean, its parts of SSIM
// (2·μy, μy² + C1, σy² + C2), whether the window counts, and the picture's
// centred luma in the cell through the Gaussian. Over the boxes the cell
// touches: each channel's weight, twice its blurred error, and the cell's
// present pixels through the box, taken away. Windows and lanes that do
// not count hold values that keep the quotient finite.
struct CellPlanes {
  WindowPlane mean, square, cross, pictureMean, twoMeanY, meanTermY, varianceTermY, counted, pictureInCell;
  std::array<BoxPlane, 3> weight, twoError, present;
};

struct Measured {
  float ssim;  // the sum of SSIM over the windows the cell reaches
  float box;   // the change of the weighted blurred error
};

// One candidate: its glyph's pixels through the Gaussian (`gm`) and with
// the picture's centred luma (`gmy`), its glyph through the box, the lumas
// and linear light of its colours.
[[gnu::always_inline]] inline Measured MeasureOne(const CellPlanes& c, const WindowPlane& g1,
                                                  const WindowPlane& gm, const WindowPlane& gmy,
                                                  const BoxPlane& cell, const BoxPlane& glyph, float yb,
                                                  float yf, const std::array<float, 3>& fl,
                                                  const std::array<float, 3>& bl) {
  constexpr float c1 = float(C1), c2 = float(C2);
  const float b = yb - 128, f = yf - 128, d = f - b, d2 = f * f - b * b, b2 = b * b;
  std::array<float, SpanPad> sums{};
  for (int qy = 0; qy < Span; ++qy)
    for (int qx = 0; qx < SpanPad; ++qx) {
      const std::size_t k = std::size_t(qy * SpanPad + qx);
      const float centred = c.mean[k] + b * g1[k] + d * gm[k];
      const float square = c.square[k] + b2 * g1[k] + d2 * gm[k];
      const float cross = c.cross[k] + b * c.pictureInCell[k] + d * gmy[k];
      const float mean = centred + 128;
      const float num = (mean * c.twoMeanY[k] + c1) * (2 * (cross - centred * c.pictureMean[k]) + c2);
      const float den = (mean * mean + c.meanTermY[k]) * (square - centred * centred + c.varianceTermY[k]);
      sums[std::size_t(qx)] += c.counted[k] * (num / den);
    }
  Measured out{0, 0};
  for (const float v : sums) out.ssim += v;
  std::array<float, BoxPad> boxes{};
  for (std::size_t ch = 0; ch < 3; ++ch) {
    const float step = fl[ch] - bl[ch];
    for (int qy = 0; qy < 15; ++qy)
      for (int qx = 0; qx < BoxPad; ++qx) {
        const std::size_t k = std::size_t(qy * BoxPad + qx);
        const float e = bl[ch] * cell[k] + step * glyph[k] + c.present[ch][k];
        boxes[std::size_t(qx)] += c.weight[ch][k] * e * (c.twoError[ch][k] + e);
      }
  }
  for (const float v : boxes) out.box += v;
  return out;
}

// A cell's values (8x8) through the Gaussian onto the windows they reach.
[[gnu::always_inline]] inline void GaussOfCellF(const Constants& k, const std::array<float, 64>& value,
                                                WindowPlane& out) {
  std::array<std::array<float, SpanPad>, 8> across{};
  for (std::size_t y = 0; y < 8; ++y)
    for (std::size_t x = 0; x < 8; ++x)
      for (std::size_t q = 0; q < SpanPad; ++q) across[y][q] += value[8 * y + x] * k.gaussRow[x][q];
  out.fill(0);
  for (int qy = 0; qy < Span; ++qy)
    for (int y = std::max(0, qy - 10); y <= std::min(7, qy); ++y) {
      const float g = float(k.gauss[std::size_t(qy - y)]);
      for (std::size_t q = 0; q < SpanPad; ++q)
        out[std::size_t(qy * SpanPad) + q] += g * across[std::size_t(y)][q];
    }
}

Measured MeasureNarrow(const CellPlanes& c, const WindowPlane& g1, const WindowPlane& gm,
                       const WindowPlane& gmy, const BoxPlane& cell, const BoxPlane& glyph, float yb,
                       float yf, const std::array<float, 3>& fl, const std::array<float, 3>& bl) {
  return MeasureOne(c, g1, gm, gmy, cell, glyph, yb, yf, fl, bl);
}
void GaussNarrow(const Constants& k, const std::array<float, 64>& value, WindowPlane& out) {
  GaussOfCellF(k, value, out);
}
#if defined(__x86_64__) && defined(__GNUC__)
// The same on the wide unit: lane by lane the same operations, so the same
// figures to the bit.
[[gnu::target("avx2")]] Measured MeasureWide(const CellPlanes& c, const WindowPlane& g1,
                                             const WindowPlane& gm, const WindowPlane& gmy,
                                             const BoxPlane& cell, const BoxPlane& glyph, float yb, float yf,
                                             const std::array<float, 3>& fl, const std::array<float, 3>& bl) {
  return MeasureOne(c, g1, gm, gmy, cell, glyph, yb, yf, fl, bl);
}
[[gnu::target("avx2")]] void GaussWide(const Constants& k, const std::array<float, 64>& value,
                                       WindowPlane& out) {
  GaussOfCellF(k, value, out);
}
#endif

// What ranks every glyph with every pair of colours for one cell, in
// single precision: each half-row pattern's sums of the pixels' parts
// (sRGB, luma, the blurred error's linear term h, and the constant), the
// whole cell's, the colours' own figures, and the weights.
constexpr int Parts = 8;  // r, g, b, luma, h r, h g, h b, constant
struct RankInput {
  float halves[8][2][16][Parts];
  float total[Parts];
  std::array<float, 16> s0, s1, s2, ss, y, yy, l0, l1, l2, ll;  // ll: the colour's w̄-weighted square
  float f, l, bw;
};
// Per glyph: α and β of each colour as foreground and background (all
// terms), the same by the pixels' own terms, and the cross term.
constexpr int GlyphStride = 4 * 16 + 1;

[[gnu::always_inline]] inline void RankTermsOf(const RankInput& in, const fine::Tables& t,
                                               const std::vector<std::array<float, 3>>& boxTerms,
                                               float* out) {
  for (int g = 0; g < t.glyphs; ++g) {
    std::array<float, Parts> set{};
    for (std::size_t y = 0; y < 8; ++y) {
      const std::uint8_t bits = t.rows[std::size_t(g)][y];
      for (std::size_t k = 0; k < Parts; ++k)
        set[k] += in.halves[y][0][bits >> 4][k] + in.halves[y][1][bits & 15][k];
    }
    std::array<float, Parts> unset{};
    for (std::size_t k = 0; k < Parts; ++k) unset[k] = in.total[k] - set[k];
    const float n = t.setCount[std::size_t(g)], nu = 64 - n;
    const auto& terms = boxTerms[std::size_t(g)];
    float* o = out + std::size_t(g) * GlyphStride;
    for (std::size_t c = 0; c < 16; ++c) {
      const float dotSet = in.s0[c] * set[0] + in.s1[c] * set[1] + in.s2[c] * set[2];
      const float dotUnset = in.s0[c] * unset[0] + in.s1[c] * unset[1] + in.s2[c] * unset[2];
      const float hSet = in.l0[c] * set[4] + in.l1[c] * set[5] + in.l2[c] * set[6];
      const float hUnset = in.l0[c] * unset[4] + in.l1[c] * unset[5] + in.l2[c] * unset[6];
      const float alphaOwn =
          in.f * (n * in.ss[c] - 2 * dotSet) + in.l * (n * in.yy[c] - 2 * in.y[c] * set[3]);
      const float betaOwn =
          in.f * (nu * in.ss[c] - 2 * dotUnset) + in.l * (nu * in.yy[c] - 2 * in.y[c] * unset[3]);
      o[c] = alphaOwn + in.bw * (terms[0] * in.ll[c] + 2 * hSet);
      o[16 + c] = betaOwn + in.bw * (terms[1] * in.ll[c] + 2 * hUnset);
      o[32 + c] = alphaOwn;
      o[48 + c] = betaOwn;
    }
    o[64] = 2 * in.bw * terms[2];
  }
}

void RankTermsNarrow(const RankInput& in, const fine::Tables& t,
                     const std::vector<std::array<float, 3>>& boxTerms, float* out) {
  RankTermsOf(in, t, boxTerms, out);
}
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void RankTermsWide(const RankInput& in, const fine::Tables& t,
                                           const std::vector<std::array<float, 3>>& boxTerms, float* out) {
  RankTermsOf(in, t, boxTerms, out);
}
#endif

struct Kernels {
  decltype(&MeasureNarrow) measure = MeasureNarrow;
  decltype(&GaussNarrow) gauss = GaussNarrow;
  decltype(&RankTermsNarrow) rank = RankTermsNarrow;
  Kernels() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (ProcessorRunsAvx2()) {
      measure = MeasureWide;
      gauss = GaussWide;
      rank = RankTermsWide;
    }
#endif
  }
};

const Kernels& GetKernels() {
  static const Kernels kernels;
  return kernels;
}

struct Candidate {
  double cost;
  int glyph, fg, bg;
};

// The search's view of one conversion: the picture, what the screen draws
// now, the blurred error and SSIM's sums, all kept up to date per move.
class Search {
 public:
  Search(const ScreenImage& image, const BestTuning& tuning, const CellArea& area, const ScreenFrame& start);
  // One sweep; how many cells moved.
  int Sweep(unsigned threads);
  ScreenFrame Frame() const;
  // E's terms unweighted (SSIM as its mean), and E.
  struct Terms {
    double box = 0, pixels = 0, luma = 0, ssim = 0;
  };
  Terms Measure() const;
  double Cost() const;
  void Reweigh(const BestTuning& tuning) { tuning_ = tuning; }
  // Which cells the next sweep looks at (all at first).
  void LookOnlyAt(const std::vector<char>& cells) { dirty_ = cells; }
  // The pixels' own error and the mean SSIM of another frame of the same
  // picture (the other terms left at nought).
  Terms MeasureOther(const ScreenFrame& frame) const;
  // Another frame whose cell each move weighs beside its own candidates:
  // the fine look's, whose cells' structure the ranking by the quadratic
  // terms passes over where SSIM would take it.
  void OfferCellsOf(const ScreenFrame& frame);
  const BestTuning& Weights() const { return tuning_; }

 private:
  void AddPixel(Terms& terms, std::size_t colour, std::size_t p) const;
  static std::size_t Px(int x, int y) { return std::size_t(y) * W + std::size_t(x); }
  static std::size_t Bx(int qx, int qy) { return std::size_t(qy + 3) * BoxW + std::size_t(qx + 3); }
  static bool Counted(int x, int y) { return x >= Reach && x < W - Reach && y >= Reach && y < H - Reach; }
  void Draw(int row, int column, int glyph, int fg, int bg);
  bool MoveCell(int row, int column);

  BestTuning tuning_;
  const CellArea area_;
  const ScreenFrame start_;  // outside the area, what the frame keeps
  const fine::Tables& t_ = fine::GetTables();
  const Constants& k_ = GetConstants();
  std::array<std::vector<float>, 3> srgb_, shownLinear_;
  std::vector<float> luma01_, luma255_, shown255_;
  std::array<std::vector<double>, 3> box_;
  // Per box, how much the sRGB encoding magnifies an error of its light
  // there (squared), at the picture's own blurred light: the distance view
  // is scored in sRGB, where the same light error in the dark counts more.
  std::array<std::vector<double>, 3> weight_;
  std::vector<double> mx_, my_, sxx_, syy_, sxy_, ssim_;
  std::vector<int> glyph_, fg_, bg_;
  std::vector<int> offered_;  // each cell's glyph, foreground and background in the frame offered
  std::array<int, 256> glyphOfCode_{};
  std::vector<char> dirty_, moved_;
};

Search::Search(const ScreenImage& image, const BestTuning& tuning, const CellArea& area,
               const ScreenFrame& start)
    : tuning_(tuning), area_(area), start_(start) {
  const std::size_t n = std::size_t(W) * H;
  for (int c = 0; c < 3; ++c) {
    srgb_[std::size_t(c)].resize(n);
    shownLinear_[std::size_t(c)].resize(n);
    box_[std::size_t(c)].assign(std::size_t(BoxW) * BoxH, 0.0);
  }
  luma01_.resize(n);
  luma255_.resize(n);
  shown255_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &image.rgb[3 * i];
    for (std::size_t c = 0; c < 3; ++c) srgb_[c][i] = float(p[c] / 255.0);
    luma255_[i] = float(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
    luma01_[i] = luma255_[i] / 255.0f;
  }
  // Each cell's glyph among the distinct ones, by its pixels.
  std::array<int, 256>& glyphOfCode = glyphOfCode_;
  for (int code = 0; code < 256; ++code) {
    const std::array<std::uint8_t, 8>* rows =
        reinterpret_cast<const std::array<std::uint8_t, 8>*>(&RomFont8x8[std::size_t(8 * code)]);
    for (int g = 0; g < t_.glyphs; ++g)
      if (t_.rows[std::size_t(g)] == *rows) glyphOfCode[std::size_t(code)] = g;
  }
  glyph_.resize(ScreenRows * ScreenColumns);
  fg_.resize(glyph_.size());
  bg_.resize(glyph_.size());
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c) {
      const std::size_t at = CellOffset(r, c);
      const std::size_t i = std::size_t(r * ScreenColumns + c);
      glyph_[i] = glyphOfCode[start[at]];
      fg_[i] = start[at + 1] & 15;
      bg_[i] = start[at + 1] >> 4;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          const int colour = Set(t_.rows[std::size_t(glyph_[i])], x, y) ? fg_[i] : bg_[i];
          const std::size_t p = Px(8 * c + x, 8 * r + y);
          for (std::size_t ch = 0; ch < 3; ++ch)
            shownLinear_[ch][p] = float(k_.linear[std::size_t(colour)][ch]);
          shown255_[p] = float(k_.luma255[std::size_t(colour)]);
        }
    }
  // The blurred error, whole.
  for (std::size_t ch = 0; ch < 3; ++ch) {
    std::vector<double> e(n), across(std::size_t(BoxW) * H, 0.0);
    for (std::size_t i = 0; i < n; ++i) e[i] = double(shownLinear_[ch][i]) - t_.linear[image.rgb[3 * i + ch]];
    for (int y = 0; y < H; ++y)
      for (int qx = -3; qx < W + 4; ++qx) {
        double sum = 0;
        for (int x = std::max(0, qx - 4); x <= std::min(W - 1, qx + 3); ++x) sum += e[Px(x, y)];
        across[std::size_t(y) * BoxW + std::size_t(qx + 3)] = sum / 8;
      }
    for (int qy = -3; qy < H + 4; ++qy)
      for (int qx = -3; qx < W + 4; ++qx) {
        double sum = 0;
        for (int y = std::max(0, qy - 4); y <= std::min(H - 1, qy + 3); ++y)
          sum += across[std::size_t(y) * BoxW + std::size_t(qx + 3)];
        box_[ch][Bx(qx, qy)] = sum / 8;
      }
  }
  // The weights of the blurred error, by the picture's blurred light.
  for (std::size_t ch = 0; ch < 3; ++ch) {
    weight_[ch].assign(std::size_t(BoxW) * BoxH, 0.0);
    std::vector<double> across(std::size_t(BoxW) * H, 0.0);  // each row's sums across the box
    for (int y = 0; y < H; ++y)
      for (int qx = -3; qx < W + 4; ++qx) {
        double sum = 0;
        for (int x = std::max(0, qx - 4); x <= std::min(W - 1, qx + 3); ++x)
          sum += t_.linear[image.rgb[3 * Px(x, y) + ch]];
        across[std::size_t(y) * BoxW + std::size_t(qx + 3)] = sum;
      }
    for (int qy = -3; qy < H + 4; ++qy)
      for (int qx = -3; qx < W + 4; ++qx) {
        double sum = 0;
        for (int y = std::max(0, qy - 4); y <= std::min(H - 1, qy + 3); ++y)
          sum += across[std::size_t(y) * BoxW + std::size_t(qx + 3)];
        const int count = (std::min(H - 1, qy + 3) - std::max(0, qy - 4) + 1) *
                          (std::min(W - 1, qx + 3) - std::max(0, qx - 4) + 1);
        const double v = sum / count;
        const double slope = v <= 0.0031308 ? 12.92 : 1.055 / 2.4 * std::pow(v, 1 / 2.4 - 1);
        weight_[ch][Bx(qx, qy)] = slope * slope;
      }
  }
  // SSIM's sums, whole.
  std::vector<double> x(n), y(n), xx(n), yy(n), xy(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = shown255_[i];
    y[i] = luma255_[i];
    xx[i] = x[i] * x[i];
    yy[i] = y[i] * y[i];
    xy[i] = x[i] * y[i];
  }
  const auto filter = [&](const std::vector<double>& plane) {
    std::vector<double> across(n, 0.0), out(n, 0.0);
    for (int r = 0; r < H; ++r)
      for (int c = Reach; c < W - Reach; ++c) {
        double sum = 0;
        for (int k = 0; k < 11; ++k) sum += k_.gauss[std::size_t(k)] * plane[Px(c + k - Reach, r)];
        across[Px(c, r)] = sum;
      }
    for (int r = Reach; r < H - Reach; ++r)
      for (int c = Reach; c < W - Reach; ++c) {
        double sum = 0;
        for (int k = 0; k < 11; ++k) sum += k_.gauss[std::size_t(k)] * across[Px(c, r + k - Reach)];
        out[Px(c, r)] = sum;
      }
    return out;
  };
  mx_ = filter(x);
  my_ = filter(y);
  sxx_ = filter(xx);
  syy_ = filter(yy);
  sxy_ = filter(xy);
  ssim_.assign(n, 0.0);
  for (int r = Reach; r < H - Reach; ++r)
    for (int c = Reach; c < W - Reach; ++c) {
      const std::size_t i = Px(c, r);
      ssim_[i] = SsimAt(mx_[i], my_[i], sxx_[i], syy_[i], sxy_[i]);
    }
  dirty_.assign(glyph_.size(), 1);
  moved_.assign(glyph_.size(), 0);
}

Search::Terms Search::Measure() const {
  Terms terms;
  for (std::size_t ch = 0; ch < 3; ++ch)
    for (std::size_t q = 0; q < box_[ch].size(); ++q) terms.box += weight_[ch][q] * box_[ch][q] * box_[ch][q];
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c) {
      const std::size_t i = std::size_t(r * ScreenColumns + c);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          const auto colour = std::size_t(Set(t_.rows[std::size_t(glyph_[i])], x, y) ? fg_[i] : bg_[i]);
          AddPixel(terms, colour, Px(8 * c + x, 8 * r + y));
        }
    }
  for (const double v : ssim_) terms.ssim += v;
  terms.ssim /= Windows;
  return terms;
}

// One pixel of `colour` at `p`: its own error and its luma's.
void Search::AddPixel(Terms& terms, std::size_t colour, std::size_t p) const {
  for (std::size_t ch = 0; ch < 3; ++ch) {
    const double d = k_.srgb[colour][ch] - srgb_[ch][p];
    terms.pixels += d * d;
  }
  const double d = k_.luma01[colour] - luma01_[p];
  terms.luma += d * d;
}

Search::Terms Search::MeasureOther(const ScreenFrame& frame) const {
  Terms terms;
  const std::size_t n = std::size_t(W) * H;
  std::vector<double> x(n), xx(n), xy(n);
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c) {
      const std::size_t at = CellOffset(r, c);
      const int code = frame[at], fg = frame[at + 1] & 15, bg = frame[at + 1] >> 4;
      for (int y = 0; y < 8; ++y) {
        const std::uint8_t bits = RomFont8x8[std::size_t(8 * code + y)];
        for (int xx0 = 0; xx0 < 8; ++xx0) {
          const auto colour = std::size_t((bits >> (7 - xx0)) & 1 ? fg : bg);
          const std::size_t p = Px(8 * c + xx0, 8 * r + y);
          AddPixel(terms, colour, p);
          x[p] = k_.luma255[colour];
          xx[p] = x[p] * x[p];
          xy[p] = x[p] * double(luma255_[p]);
        }
      }
    }
  // SSIM's windows, wholly inside the picture, as the search counts them.
  std::vector<double> across(3 * n, 0.0);
  for (int r = 0; r < H; ++r)
    for (int c = Reach; c < W - Reach; ++c) {
      double a = 0, b = 0, d = 0;
      for (int k = 0; k < 11; ++k) {
        const double g = k_.gauss[std::size_t(k)];
        const std::size_t p = Px(c + k - Reach, r);
        a += g * x[p];
        b += g * xx[p];
        d += g * xy[p];
      }
      const std::size_t p = Px(c, r);
      across[3 * p] = a;
      across[3 * p + 1] = b;
      across[3 * p + 2] = d;
    }
  for (int r = Reach; r < H - Reach; ++r)
    for (int c = Reach; c < W - Reach; ++c) {
      double a = 0, b = 0, d = 0;
      for (int k = 0; k < 11; ++k) {
        const double g = k_.gauss[std::size_t(k)];
        const std::size_t q = Px(c, r + k - Reach);
        a += g * across[3 * q];
        b += g * across[3 * q + 1];
        d += g * across[3 * q + 2];
      }
      const std::size_t p = Px(c, r);
      terms.ssim += SsimAt(a, my_[p], b, syy_[p], d);
    }
  terms.ssim /= Windows;
  return terms;
}

void Search::OfferCellsOf(const ScreenFrame& frame) {
  offered_.resize(3 * glyph_.size());
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c) {
      const std::size_t at = CellOffset(r, c), i = std::size_t(r * ScreenColumns + c);
      offered_[3 * i] = glyphOfCode_[frame[at]];
      offered_[3 * i + 1] = frame[at + 1] & 15;
      offered_[3 * i + 2] = frame[at + 1] >> 4;
    }
}

double Search::Cost() const {
  const Terms t = Measure();
  return tuning_.box * t.box + tuning_.pixels * t.pixels + tuning_.luma * t.luma - tuning_.ssim * t.ssim;
}

ScreenFrame Search::Frame() const {
  ScreenFrame frame = start_;
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c) {
      if (!area_.Contains(r, c)) continue;
      const std::size_t i = std::size_t(r * ScreenColumns + c);
      PutCell(frame, r, c, fine::CellOf(t_, fine::Choice{glyph_[i], fg_[i], bg_[i]}));
    }
  return frame;
}

// The cell's new glyph and colours into the shown pixels and the sums.
void Search::Draw(int row, int column, int glyph, int fg, int bg) {
  const std::size_t i = std::size_t(row * ScreenColumns + column);
  const int x0 = 8 * column, y0 = 8 * row;
  double change[3][8][8], lumaBefore[8][8];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const auto colour = std::size_t(Set(t_.rows[std::size_t(glyph)], x, y) ? fg : bg);
      const std::size_t p = Px(x0 + x, y0 + y);
      for (std::size_t ch = 0; ch < 3; ++ch) {
        const float now = float(k_.linear[colour][ch]);
        change[ch][y][x] = double(now) - double(shownLinear_[ch][p]);
        shownLinear_[ch][p] = now;
      }
      lumaBefore[y][x] = shown255_[p];
      shown255_[p] = float(k_.luma255[colour]);
    }
  // The blurred error over the boxes that touch the cell.
  for (std::size_t ch = 0; ch < 3; ++ch) {
    double across[8][15];
    for (int y = 0; y < 8; ++y)
      for (int q = 0; q < 15; ++q) {  // qx = x0 - 3 + q, box x0 - 7 + q .. x0 + q
        double sum = 0;
        for (int x = std::max(0, q - 7); x <= std::min(7, q); ++x) sum += change[ch][y][x];
        across[y][q] = sum / 8;
      }
    for (int qy = 0; qy < 15; ++qy)
      for (int qx = 0; qx < 15; ++qx) {
        double sum = 0;
        for (int y = std::max(0, qy - 7); y <= std::min(7, qy); ++y) sum += across[y][qx];
        box_[ch][Bx(x0 - 3 + qx, y0 - 3 + qy)] += sum / 8;
      }
  }
  // SSIM's sums over the windows the cell reaches.
  std::array<double, Span * Span> dx{}, dxx{}, dxy{};
  GaussOfCell(
      k_.gauss, [&](int x, int y) { return double(shown255_[Px(x0 + x, y0 + y)]) - lumaBefore[y][x]; },
      dx.data());
  GaussOfCell(
      k_.gauss,
      [&](int x, int y) {
        const double now = shown255_[Px(x0 + x, y0 + y)];
        return now * now - lumaBefore[y][x] * lumaBefore[y][x];
      },
      dxx.data());
  GaussOfCell(
      k_.gauss,
      [&](int x, int y) {
        const std::size_t p = Px(x0 + x, y0 + y);
        return (double(shown255_[p]) - lumaBefore[y][x]) * double(luma255_[p]);
      },
      dxy.data());
  for (int qy = 0; qy < Span; ++qy)
    for (int qx = 0; qx < Span; ++qx) {
      const int X = x0 - Reach + qx, Y = y0 - Reach + qy;
      if (!Counted(X, Y)) continue;
      const std::size_t p = Px(X, Y);
      const std::size_t k = std::size_t(qy * Span + qx);
      mx_[p] += dx[k];
      sxx_[p] += dxx[k];
      sxy_[p] += dxy[k];
      ssim_[p] = SsimAt(mx_[p], my_[p], sxx_[p], syy_[p], sxy_[p]);
    }
  glyph_[i] = glyph;
  fg_[i] = fg;
  bg_[i] = bg;
}

bool Search::MoveCell(int row, int column) {
  const std::size_t i = std::size_t(row * ScreenColumns + column);
  const int x0 = 8 * column, y0 = 8 * row;
  // What each cell pixel adds, set or not: its sRGB and luma (for the
  // pixels' own error), and h = Kᵀwb - w̄·M·shown, through which the
  // blurred error is nearly a quadratic in the cell's new pixels (with the
  // weights of its boxes taken as their mean w̄ in the square term).
  double value[64][Parts];
  std::array<double, 3> mean{};
  std::array<std::array<double, 15 * 15>, 3> spreadNow{};  // the cell's pixels through the box
  for (std::size_t ch = 0; ch < 3; ++ch) {
    BoxOfCell([&](int x, int y) { return double(shownLinear_[ch][Px(x0 + x, y0 + y)]); },
              spreadNow[ch].data());
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) mean[ch] += weight_[ch][Bx(x0 + x, y0 + y)] / 64;
    double kb[8][8], shown[8][8], tentX[8][8];
    double across[15][8];
    for (int qy = 0; qy < 15; ++qy)
      for (int x = 0; x < 8; ++x) {
        double sum = 0;
        for (int q = x; q < x + 8; ++q) {
          const std::size_t b = Bx(x0 - 3 + q, y0 - 3 + qy);
          sum += weight_[ch][b] * box_[ch][b];
        }
        across[qy][x] = sum;
      }
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        double sum = 0;
        for (int q = y; q < y + 8; ++q) sum += across[q][x];
        kb[y][x] = sum / 64;
        shown[y][x] = shownLinear_[ch][Px(x0 + x, y0 + y)];
      }
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        double sum = 0;
        for (int u = 0; u < 8; ++u) sum += Tent(x - u) * shown[y][u];
        tentX[y][x] = sum;
      }
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        double sum = 0;
        for (int v = 0; v < 8; ++v) sum += Tent(y - v) * tentX[v][x];
        value[8 * y + x][4 + ch] = kb[y][x] - mean[ch] * sum / 4096;
      }
  }
  for (int p = 0; p < 64; ++p) {
    const std::size_t at = Px(x0 + p % 8, y0 + p / 8);
    double squares = 0;
    for (std::size_t ch = 0; ch < 3; ++ch) {
      value[p][ch] = srgb_[ch][at];
      squares += value[p][ch] * value[p][ch];
    }
    value[p][3] = luma01_[at];
    value[p][7] = tuning_.pixels * squares + tuning_.luma * value[p][3] * value[p][3];
  }
  // Sums over each half-row's patterns, then each glyph's set sums.
  double halves[8][2][16][Parts];
  for (int y = 0; y < 8; ++y)
    for (int half = 0; half < 2; ++half)
      for (int pattern = 0; pattern < 16; ++pattern)
        for (int k = 0; k < Parts; ++k) {
          double sum = 0;
          for (int b = 0; b < 4; ++b)
            if (pattern >> (3 - b) & 1) sum += value[8 * y + 4 * half + b][k];
          halves[y][half][pattern][k] = sum;
        }
  double total[Parts] = {};
  for (int p = 0; p < 64; ++p)
    for (int k = 0; k < Parts; ++k) total[k] += value[p][k];

  const double f = tuning_.pixels, l = tuning_.luma, bw = tuning_.box;
  const int keep = std::max(1, tuning_.candidates);
  std::vector<Candidate> best;
  best.reserve(std::size_t(keep) + 1);
  double worst = HUGE_VAL;
  std::array<std::array<double, 16>, 16> dot{};  // w̄-weighted Fl·Bl
  std::array<double, 16> squares{};
  for (std::size_t a = 0; a < 16; ++a) {
    for (std::size_t b = 0; b < 16; ++b)
      for (std::size_t ch = 0; ch < 3; ++ch) dot[a][b] += mean[ch] * k_.linear[a][ch] * k_.linear[b][ch];
    squares[a] = dot[a][a];
  }
  std::array<double, 16> alphaOwn{}, betaOwn{};  // the pixels' own terms alone
  const auto quadratic = [&](int g, std::array<double, 16>& alpha, std::array<double, 16>& beta,
                             double& cross) {
    double set[Parts] = {};
    for (int y = 0; y < 8; ++y) {
      const std::uint8_t bits = t_.rows[std::size_t(g)][std::size_t(y)];
      const double* left = halves[y][0][bits >> 4];
      const double* right = halves[y][1][bits & 15];
      for (int k = 0; k < Parts; ++k) set[k] += left[k] + right[k];
    }
    const double n = t_.setCount[std::size_t(g)], nu = 64 - n;
    const auto& terms = k_.boxTerms[std::size_t(g)];
    for (std::size_t c = 0; c < 16; ++c) {
      const auto& s = k_.srgb[c];
      const auto& lin = k_.linear[c];
      const double y = k_.luma01[c];
      const double ss = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
      const double ll = squares[c];
      const double dotSet = s[0] * set[0] + s[1] * set[1] + s[2] * set[2];
      const double dotUnset =
          s[0] * (total[0] - set[0]) + s[1] * (total[1] - set[1]) + s[2] * (total[2] - set[2]);
      const double hSet = lin[0] * set[4] + lin[1] * set[5] + lin[2] * set[6];
      const double hUnset =
          lin[0] * (total[4] - set[4]) + lin[1] * (total[5] - set[5]) + lin[2] * (total[6] - set[6]);
      alphaOwn[c] = f * (n * ss - 2 * dotSet) + l * (n * y * y - 2 * y * set[3]);
      betaOwn[c] = f * (nu * ss - 2 * dotUnset) + l * (nu * y * y - 2 * y * (total[3] - set[3]));
      alpha[c] = alphaOwn[c] + bw * (terms[0] * ll + 2 * hSet);
      beta[c] = betaOwn[c] + bw * (terms[1] * ll + 2 * hUnset);
    }
    cross = 2 * bw * terms[2];
  };
  std::array<double, 16> alpha{}, beta{};
  double cross = 0;
  // Beside them the best by the pixels' own terms alone: what SSIM tends
  // to prefer where the blurred error would have the cell dithered.
  const int keepOwn = std::max(0, tuning_.own_candidates);
  std::vector<Candidate> own;
  own.reserve(std::size_t(keepOwn) + 1);
  double worstOwn = keepOwn > 0 ? HUGE_VAL : -HUGE_VAL;
  const auto offer = [](std::vector<Candidate>& list, int size, double& bound, const Candidate& candidate) {
    list.insert(std::upper_bound(list.begin(), list.end(), candidate,
                                 [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; }),
                candidate);
    if (int(list.size()) > size) list.pop_back();
    if (int(list.size()) == size) bound = list.back().cost;
  };
  // Ranked in single precision, a row of 16 backgrounds at a time, most
  // rows passed over by their least: the chosen move's change is measured
  // again exactly.
  RankInput in;
  for (int y = 0; y < 8; ++y)
    for (int half = 0; half < 2; ++half)
      for (int pattern = 0; pattern < 16; ++pattern)
        for (int k = 0; k < Parts; ++k) in.halves[y][half][pattern][k] = float(halves[y][half][pattern][k]);
  for (int k = 0; k < Parts; ++k) in.total[k] = float(total[k]);
  for (std::size_t c = 0; c < 16; ++c) {
    const auto& rgb = k_.srgb[c];
    in.s0[c] = float(rgb[0]);
    in.s1[c] = float(rgb[1]);
    in.s2[c] = float(rgb[2]);
    in.ss[c] = float(rgb[0] * rgb[0] + rgb[1] * rgb[1] + rgb[2] * rgb[2]);
    in.y[c] = float(k_.luma01[c]);
    in.yy[c] = float(k_.luma01[c] * k_.luma01[c]);
    in.l0[c] = float(k_.linear[c][0]);
    in.l1[c] = float(k_.linear[c][1]);
    in.l2[c] = float(k_.linear[c][2]);
    in.ll[c] = float(squares[c]);
  }
  in.f = float(f);
  in.l = float(l);
  in.bw = float(bw);
  std::vector<float> ranked(std::size_t(t_.glyphs) * GlyphStride);
  const Kernels& kernels = GetKernels();
  kernels.rank(in, t_, k_.boxTermsF, ranked.data());
  std::array<std::array<float, 16>, 16> dotF{};
  for (std::size_t a = 0; a < 16; ++a)
    for (std::size_t b = 0; b < 16; ++b) dotF[a][b] = float(dot[a][b]);
  // The present glyph first: its colours bound the list early.
  for (int k = -1; k < t_.glyphs; ++k) {
    const int g = k < 0 ? glyph_[i] : k;
    if (k == glyph_[i]) continue;
    const float* o = ranked.data() + std::size_t(g) * GlyphStride;
    const float* alphaF = o;
    const float* betaF = o + 16;
    const float* alphaOwnF = o + 32;
    const float* betaOwnF = o + 48;
    const float crossF = o[64];
    float leastOwn = betaOwnF[0], leastBeta = betaF[0], leastAlpha = alphaF[0], leastAlphaOwn = alphaOwnF[0];
    for (std::size_t b = 1; b < 16; ++b) {
      leastOwn = std::min(leastOwn, betaOwnF[b]);
      leastBeta = std::min(leastBeta, betaF[b]);
      leastAlpha = std::min(leastAlpha, alphaF[b]);
      leastAlphaOwn = std::min(leastAlphaOwn, alphaOwnF[b]);
    }
    // The colours' cross term is never below nought: a glyph, or a
    // foreground, whose least sum is out already has no candidate.
    if (leastAlpha + leastBeta >= worst && leastAlphaOwn + leastOwn >= worstOwn) continue;
    for (int fg = 0; fg < 16; ++fg) {
      const float a = alphaF[fg];
      const float ownA = alphaOwnF[fg];
      if (a + leastBeta >= worst && ownA + leastOwn >= worstOwn) continue;
      std::array<float, 16> costs{};
      for (std::size_t b = 0; b < 16; ++b) costs[b] = a + betaF[b] + crossF * dotF[std::size_t(fg)][b];
      std::array<float, 8> least{};
      for (std::size_t b = 0; b < 8; ++b) least[b] = std::min(costs[b], costs[b + 8]);
      for (std::size_t b = 0; b < 4; ++b) least[b] = std::min(least[b], least[b + 4]);
      const float rowLeast = std::min(std::min(least[0], least[1]), std::min(least[2], least[3]));
      if (rowLeast < worst)
        for (int bg = 0; bg < 16; ++bg)
          if (costs[std::size_t(bg)] < worst)
            offer(best, keep, worst, Candidate{costs[std::size_t(bg)], g, fg, bg});
      if (ownA + leastOwn < worstOwn)
        for (int bg = 0; bg < 16; ++bg) {
          const float ownCost = ownA + betaOwnF[std::size_t(bg)];
          if (ownCost < worstOwn) offer(own, keepOwn, worstOwn, Candidate{ownCost, g, fg, bg});
        }
    }
  }
  best.insert(best.end(), own.begin(), own.end());
  if (!offered_.empty())
    best.push_back(Candidate{0, offered_[3 * i], offered_[3 * i + 1], offered_[3 * i + 2]});
  quadratic(glyph_[i], alpha, beta, cross);
  const double now = alphaOwn[std::size_t(fg_[i])] + betaOwn[std::size_t(bg_[i])];

  // The windows' sums without the cell's present pixels.
  std::array<double, Span * Span> gx{}, gxx{}, gxy{}, gy{};
  GaussOfCell(
      k_.gauss, [&](int x, int y) { return double(shown255_[Px(x0 + x, y0 + y)]); }, gx.data());
  GaussOfCell(
      k_.gauss,
      [&](int x, int y) {
        const double v = shown255_[Px(x0 + x, y0 + y)];
        return v * v;
      },
      gxx.data());
  GaussOfCell(
      k_.gauss,
      [&](int x, int y) {
        const std::size_t p = Px(x0 + x, y0 + y);
        return double(shown255_[p]) * double(luma255_[p]);
      },
      gxy.data());
  GaussOfCell(
      k_.gauss, [&](int x, int y) { return double(luma255_[Px(x0 + x, y0 + y)]); }, gy.data());

  // The candidates ranked in single precision by SSIM and the blurred
  // error over what the cell reaches; the best of them is measured again
  // in double precision before it is kept.
  CellPlanes planes;
  for (WindowPlane* plane : {&planes.mean, &planes.square, &planes.cross, &planes.pictureMean,
                             &planes.twoMeanY, &planes.counted, &planes.pictureInCell})
    plane->fill(0);
  planes.meanTermY.fill(1);
  planes.varianceTermY.fill(1);
  const auto& g1 = k_.gaussOfCell;
  for (int qy = 0; qy < Span; ++qy)
    for (int qx = 0; qx < Span; ++qx) {
      const std::size_t k = std::size_t(qy * Span + qx), kp = std::size_t(qy * SpanPad + qx);
      planes.pictureInCell[kp] = float(gy[k] - 128 * g1[k]);
      const int X = x0 - Reach + qx, Y = y0 - Reach + qy;
      if (!Counted(X, Y)) continue;
      const std::size_t p = Px(X, Y);
      const double outside = 1 - g1[k];
      const double mx = mx_[p] - gx[k], my = my_[p];
      planes.mean[kp] = float(mx - 128 * outside);
      planes.square[kp] = float(sxx_[p] - gxx[k] - 256 * mx + 128 * 128 * outside);
      planes.cross[kp] = float(sxy_[p] - gxy[k] - 128 * mx - 128 * (my - gy[k]) + 128 * 128 * outside);
      planes.pictureMean[kp] = float(my - 128);
      planes.twoMeanY[kp] = float(2 * my);
      planes.meanTermY[kp] = float(my * my + C1);
      planes.varianceTermY[kp] = float(syy_[p] - my * my + C2);
      planes.counted[kp] = 1;
    }
  for (std::size_t ch = 0; ch < 3; ++ch) {
    planes.weight[ch].fill(0);
    planes.twoError[ch].fill(0);
    planes.present[ch].fill(0);
    for (int qy = 0; qy < 15; ++qy)
      for (int qx = 0; qx < 15; ++qx) {
        const std::size_t k = std::size_t(qy * 15 + qx), kp = std::size_t(qy * BoxPad + qx);
        const std::size_t b = Bx(x0 - 3 + qx, y0 - 3 + qy);
        planes.weight[ch][kp] = float(weight_[ch][b]);
        planes.twoError[ch][kp] = float(2 * box_[ch][b]);
        planes.present[ch][kp] = float(-spreadNow[ch][k]);
      }
  }
  WindowPlane gmy{};
  int gmyGlyph = -1;
  float bestScore = HUGE_VALF;
  const Candidate* chosen = nullptr;
  for (const Candidate& c : best) {
    if (c.glyph == glyph_[i] && c.fg == fg_[i] && c.bg == bg_[i]) continue;
    if (c.glyph != gmyGlyph) {
      quadratic(c.glyph, alpha, beta, cross);
      const auto& rows = t_.rows[std::size_t(c.glyph)];
      std::array<float, 64> lumaSet{};
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          if (Set(rows, x, y)) lumaSet[std::size_t(8 * y + x)] = luma255_[Px(x0 + x, y0 + y)] - 128.0f;
      kernels.gauss(k_, lumaSet, gmy);
      gmyGlyph = c.glyph;
    }
    std::array<float, 3> fl{}, bl{};
    for (std::size_t ch = 0; ch < 3; ++ch) {
      fl[ch] = float(k_.linear[std::size_t(c.fg)][ch]);
      bl[ch] = float(k_.linear[std::size_t(c.bg)][ch]);
    }
    const Measured m =
        kernels.measure(planes, k_.gaussOfCellF, k_.gaussOfGlyphF[std::size_t(c.glyph)], gmy, k_.boxOfCellF,
                        k_.boxOfGlyphF[std::size_t(c.glyph)], float(k_.luma255[std::size_t(c.bg)]),
                        float(k_.luma255[std::size_t(c.fg)]), fl, bl);
    const float score = float(alphaOwn[std::size_t(c.fg)] + betaOwn[std::size_t(c.bg)] - now) +
                        float(tuning_.box) * m.box - float(tuning_.ssim / Windows) * m.ssim;
    // Ties go to the earlier candidate: better by the quadratic terms.
    if (score < bestScore) {
      bestScore = score;
      chosen = &c;
    }
  }
  if (chosen == nullptr) return false;

  // The chosen move's change of E, exactly.
  const Candidate& c = *chosen;
  quadratic(c.glyph, alpha, beta, cross);
  std::array<double, Span * Span> gmyExact{};
  const auto& rows = t_.rows[std::size_t(c.glyph)];
  GaussOfCell(
      k_.gauss, [&](int x, int y) { return Set(rows, x, y) ? double(luma255_[Px(x0 + x, y0 + y)]) : 0.0; },
      gmyExact.data());
  const auto& gm = k_.gaussOfGlyph[std::size_t(c.glyph)];
  const double yf = k_.luma255[std::size_t(c.fg)], yb = k_.luma255[std::size_t(c.bg)];
  double ssimChange = 0;
  for (int qy = 0; qy < Span; ++qy) {
    const int Y = y0 - Reach + qy;
    if (Y < Reach || Y >= H - Reach) continue;
    for (int qx = 0; qx < Span; ++qx) {
      const int X = x0 - Reach + qx;
      if (X < Reach || X >= W - Reach) continue;
      const std::size_t p = Px(X, Y);
      const std::size_t k = std::size_t(qy * Span + qx);
      const double mx = mx_[p] - gx[k] + yb * g1[k] + (yf - yb) * gm[k];
      const double sxx = sxx_[p] - gxx[k] + yb * yb * g1[k] + (yf * yf - yb * yb) * gm[k];
      const double sxy = sxy_[p] - gxy[k] + yb * gy[k] + (yf - yb) * gmyExact[k];
      ssimChange += SsimAt(mx, my_[p], sxx, syy_[p], sxy) - ssim_[p];
    }
  }
  // The blurred error exactly, with each box's own weight.
  double boxChange = 0;
  const auto& spread = k_.boxOfGlyph[std::size_t(c.glyph)];
  for (std::size_t ch = 0; ch < 3; ++ch) {
    const double fl = k_.linear[std::size_t(c.fg)][ch], bl = k_.linear[std::size_t(c.bg)][ch];
    for (int qy = 0; qy < 15; ++qy)
      for (int qx = 0; qx < 15; ++qx) {
        const std::size_t k = std::size_t(qy * 15 + qx);
        const std::size_t b = Bx(x0 - 3 + qx, y0 - 3 + qy);
        const double d = bl * k_.boxOfCell[k] + (fl - bl) * spread[k] - spreadNow[ch][k];
        boxChange += weight_[ch][b] * d * (2 * box_[ch][b] + d);
      }
  }
  const double ownChange = alphaOwn[std::size_t(c.fg)] + betaOwn[std::size_t(c.bg)] - now;
  const double change = ownChange + tuning_.box * boxChange - tuning_.ssim * ssimChange / Windows;
  // A move that gains next to nothing is left: the rounding of the kept
  // sums must not let the cost creep up.
  if (change > -1e-9) return false;
  Draw(row, column, c.glyph, c.fg, c.bg);
  return true;
}

int Search::Sweep(unsigned threads) {
  int moves = 0;
  for (int phase = 0; phase < 9; ++phase) {
    std::vector<int> cells;
    for (int r = phase / 3; r < ScreenRows; r += 3)
      for (int c = phase % 3; c < ScreenColumns; c += 3)
        if (area_.Contains(r, c) && dirty_[std::size_t(r * ScreenColumns + c)])
          cells.push_back(r * ScreenColumns + c);
    if (cells.empty()) continue;
    const unsigned chunks = std::min<unsigned>(unsigned(cells.size()), std::max(1u, threads) * 4);
    RunParallel(
        chunks,
        [&](unsigned chunk) {
          for (std::size_t k = chunk; k < cells.size(); k += chunks) {
            const int cell = cells[k];
            dirty_[std::size_t(cell)] = 0;
            moved_[std::size_t(cell)] = MoveCell(cell / ScreenColumns, cell % ScreenColumns) ? 1 : 0;
          }
        },
        std::max(1u, threads));
    // A move changes what the cells near it see.
    for (const int cell : cells) {
      if (!moved_[std::size_t(cell)]) continue;
      ++moves;
      const int r = cell / ScreenColumns, c = cell % ScreenColumns;
      for (int rr = std::max(0, r - DirtyReach); rr <= std::min(ScreenRows - 1, r + DirtyReach); ++rr)
        for (int cc = std::max(0, c - DirtyReach); cc <= std::min(ScreenColumns - 1, c + DirtyReach); ++cc)
          dirty_[std::size_t(rr * ScreenColumns + cc)] = 1;
      moved_[std::size_t(cell)] = 0;
    }
  }
  return moves;
}

ScreenFrame StartFrame(const ScreenImage& image, const CellArea& area, unsigned threads) {
  FineTuning alone;
  alone.diffusion = 0;
  alone.pull = 0;
  alone.structure = 0;
  alone.edges = 0;
  alone.lightness = 0;
  return ConvertFine(image, alone, area, threads);
}

class Best final : public Look {
 public:
  std::string_view Name() const override { return "best"; }
  std::string_view Summary() const override {
    return "searched over the whole frame by what is seen near or far (--view), under a second a still";
  }
  LookGrid Grid() const override { return LookGrid::Screen; }
  bool PlaysLive() const override { return false; }
  ScreenFrame Convert(const LookPicture& picture, const CellArea& area, unsigned threads,
                      const RowsReady* ready) const override {
    if (ready != nullptr) ready->WaitFor(ScreenImageHeight);
    return ConvertBest(*picture.screen, BestTuningFor(ChosenBestView()), area, std::max(threads, 1u));
  }
  std::unique_ptr<LookFilm> StartFilm() const override;
};

// The cells a frame draws on: the smallest area holding every cell that
// is not a blank (the bars of a fitted picture are).
CellArea Occupied(const ScreenFrame& frame) {
  CellArea area{ScreenRows, ScreenColumns, 0, 0};
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c)
      if (CellAt(frame, r, c) != ScreenCell{BlankCharacter, BlankAttribute}) {
        area.top = std::min(area.top, r);
        area.left = std::min(area.left, c);
        area.bottom = std::max(area.bottom, r + 1);
        area.right = std::max(area.right, c + 1);
      }
  return area;
}

// Between a film's frames: each frame starts from the one before where its
// pixels barely changed (ConvertBestAfter). Run for a band of rows, the
// search moves the band's cells but its first and last rows (those next to
// another band, whose rows here are not this frame's), which only keep
// what they showed or take what was found afresh.
class BestRule final : public FrameRule {
 public:
  ScreenFrame Next(const LookPicture& picture, const ScreenFrame& fresh, int top, int bottom) override {
    const ScreenImage& image = *picture.screen;
    ScreenFrame shown = fresh;
    const bool first = before_ == nullptr;
    if (!first) {
      CellArea area = Occupied(fresh);
      area.top = std::max(area.top, top);
      area.bottom = std::min(area.bottom, bottom);
      CellArea searched = area;
      searched.top = std::max(area.top, top == 0 ? 0 : top + 1);
      searched.bottom = std::min(area.bottom, bottom == ScreenRows ? ScreenRows : bottom - 1);
      if (area.top < area.bottom && area.left < area.right)
        shown = ConvertBestAfter(image, fresh, BestBefore{*before_, shown_}, BestTuningFor(ChosenBestView()),
                                 area, searched);
    } else {
      before_ = std::make_unique<ScreenImage>();
    }
    // Each cell is measured against the pixels it was last decided for, so
    // that a slow change adds up until the cell is found afresh.
    for (int r = 0; r < ScreenRows; ++r)
      for (int c = 0; c < ScreenColumns; ++c) {
        if (!first && CellAt(shown, r, c) == CellAt(shown_, r, c)) continue;
        for (int y = 0; y < 8; ++y)
          std::memcpy(before_->Pixel(8 * c, 8 * r + y), image.Pixel(8 * c, 8 * r + y), 24);
      }
    shown_ = shown;
    return shown;
  }
  void Reset() override { before_.reset(); }

 private:
  std::unique_ptr<ScreenImage> before_;
  ScreenFrame shown_{};
};

class BestFilm final : public LookFilm {
 public:
  ScreenFrame Convert(const LookPicture& picture, const CellArea& area, unsigned threads,
                      const RowsReady* ready) override {
    return BestLook().Convert(picture, area, threads, ready);
  }
  std::unique_ptr<FrameRule> NewRule() const override { return std::make_unique<BestRule>(); }
};

std::unique_ptr<LookFilm> Best::StartFilm() const { return std::make_unique<BestFilm>(); }

}  // namespace

BestTuning BestTuningFor(BestView view) {
  BestTuning tuning;
  if (view == BestView::Far) {
    tuning.box = 1.45;
    tuning.pixels = 0.05;
    tuning.luma = 0.3;
    tuning.ssim = 3.3e4;
    tuning.keep_up = false;
  }
  return tuning;
}

void ChooseBestView(BestView view) { chosenView = view; }
BestView ChosenBestView() { return chosenView; }

namespace {

// The figures are means of PSNR over pictures: a picture's dB costs in
// proportion to its own error, so the quadratic terms are weighed by the
// start's error of each kind against a typical photograph's.
BestTuning WeighedForThePicture(const Search& search, const BestTuning& tuning) {
  if (!tuning.per_picture) return tuning;
  const Search::Terms start = search.Measure();
  const double values = 3.0 * W * H;
  BestTuning weighed = tuning;
  const double pixels = std::pow(TypicalError / std::max(start.pixels / values, 1e-6), Strength);
  const double blurred = std::pow(TypicalBlurredError / std::max(start.box / values, 1e-6), Strength);
  weighed.pixels *= pixels;
  weighed.luma *= pixels;
  weighed.box *= blurred;
  return weighed;
}

void Run(Search& search, const BestTuning& tuning, unsigned threads) {
  for (int sweep = 0; sweep < tuning.sweeps; ++sweep) {
    const int moves = search.Sweep(threads);
    if (moves <= tuning.settled * ScreenRows * ScreenColumns) break;
  }
}

}  // namespace

// Up close the frame is held ahead of the fine look's frame of the same
// picture: after the first sweep, a term that is behind its margin there
// has its weight raised by how far (at most this many times), and the
// sweeps go on under the new weights. Each move weighs the fine frame's
// cell too. The first sweep leaves nearly every
// cell to be looked at again anyway: looking at all of them again gains
// nothing measurable for a tenth of a second.
constexpr double PixelsGain = 0.75;  // a tenfold weight for each 1/0.75 dB short
constexpr double SsimGain = 20;      // e-fold for each 0.05 short
constexpr double MostRaise = 4;

ScreenFrame ConvertBest(const ScreenImage& image, const BestTuning& tuning, const CellArea& area,
                        unsigned threads) {
  Search search(image, tuning, area, StartFrame(image, area, threads));
  search.Reweigh(WeighedForThePicture(search, tuning));
  if (!tuning.per_picture || !tuning.keep_up) {
    Run(search, tuning, threads);
    return search.Frame();
  }
  const ScreenFrame fineFrame = ConvertFine(image, FineTuning{}, area, threads);
  const Search::Terms fine = search.MeasureOther(fineFrame);
  search.OfferCellsOf(fineFrame);
  for (int sweep = 0; sweep < tuning.sweeps; ++sweep) {
    const int moves = search.Sweep(threads);
    if (sweep == 0) {
      const Search::Terms now = search.Measure();
      const double pixels = 10 * std::log10(fine.pixels / now.pixels) - tuning.ahead_db;
      const double ssim = now.ssim - fine.ssim - tuning.ahead_ssim;
      if (pixels < 0 || ssim < 0) {
        BestTuning weights = search.Weights();
        const double raise = std::min(MostRaise, std::pow(10.0, -std::min(pixels, 0.0) * PixelsGain));
        weights.pixels *= raise;
        weights.luma *= raise;
        weights.ssim *= std::min(MostRaise, std::exp(-std::min(ssim, 0.0) * SsimGain));
        search.Reweigh(weights);
        continue;
      }
    }
    if (moves <= tuning.settled * ScreenRows * ScreenColumns) break;
  }
  return search.Frame();
}

ScreenFrame ConvertBestAfter(const ScreenImage& image, const ScreenFrame& fresh, const BestBefore& before,
                             const BestTuning& tuning, const CellArea& area, const CellArea& searched,
                             unsigned threads) {
  // Which cells start as they were shown: those whose pixels barely moved.
  std::vector<char> kept(std::size_t(ScreenRows) * ScreenColumns, 0);
  ScreenFrame start = fresh;
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c) {
      if (!area.Contains(r, c)) continue;
      int most = 0;
      for (int y = 0; y < 8; ++y) {
        const std::uint8_t* a = image.Pixel(8 * c, 8 * r + y);
        const std::uint8_t* b = before.image.Pixel(8 * c, 8 * r + y);
        for (int k = 0; k < 24; ++k) most = std::max(most, std::abs(int(a[k]) - int(b[k])));
      }
      if (most > tuning.barely) continue;
      kept[std::size_t(r * ScreenColumns + c)] = 1;
      PutCell(start, r, c, CellAt(before.frame, r, c));
    }
  // Where most of the picture moved, the frame is taken as found afresh:
  // the few kept cells would cost a search of their edges and steady little.
  const long inArea = long(std::max(0, area.bottom - area.top)) * std::max(0, area.right - area.left);
  if (2 * std::count(kept.begin(), kept.end(), 1) < inArea || inArea == 0) return fresh;
  // The fresh cells are where their own search left them and the kept
  // ones where the search before left them; what is looked at again is
  // where the two meet. A kept cell is not searched for what its pixels'
  // small change would gain: that would have still pictures shimmer.
  std::vector<char> look(kept.size(), 0);
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c) {
      const std::size_t i = std::size_t(r * ScreenColumns + c);
      if (!area.Contains(r, c) || !searched.Contains(r, c)) continue;
      bool seam = false;
      for (int rr = std::max(0, r - DirtyReach); rr <= std::min(ScreenRows - 1, r + DirtyReach); ++rr)
        for (int cc = std::max(0, c - DirtyReach); cc <= std::min(ScreenColumns - 1, c + DirtyReach); ++cc)
          if (area.Contains(rr, cc) && kept[std::size_t(rr * ScreenColumns + cc)] != kept[i]) seam = true;
      look[i] = seam;
    }
  const CellArea moving{std::max(area.top, searched.top), std::max(area.left, searched.left),
                        std::min(area.bottom, searched.bottom), std::min(area.right, searched.right)};
  Search search(image, tuning, moving, start);
  search.Reweigh(WeighedForThePicture(search, tuning));
  search.LookOnlyAt(look);
  Run(search, tuning, threads);
  return search.Frame();
}

double BestCost(const ScreenImage& image, const ScreenFrame& frame, const BestTuning& tuning) {
  return Search(image, tuning, {}, frame).Cost();
}

const Look& BestLook() {
  static const Best look;
  return look;
}
