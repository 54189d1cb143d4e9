// SPDX-License-Identifier: GPL-2.0-or-later
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "scale.h"

#include "cpu_features.h"
#include "srgb_codes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr int Buckets = 4096;

// The fitting of a whole picture counts a value's midpoints by a short
// search from a step of linear light; the rows' fitting counts the same
// midpoints with one look-up (SrgbCodes), so both give the same codes.
struct SrgbTables {
  const std::array<float, 256>& linear = SrgbCodes::Get().Linear();
  const std::array<float, 255>& midpoint = SrgbCodes::Get().Midpoints();
  // The code at the start of each of Buckets equal steps of linear light,
  // where the search for a code begins; no step holds more than a couple
  // of midpoints.
  std::array<std::uint8_t, Buckets + 1> bucket{};
  SrgbTables() {
    for (int i = 0; i <= Buckets; ++i) {
      const float start = static_cast<float>(i) / Buckets;
      bucket[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(
          std::upper_bound(midpoint.begin(), midpoint.end(), start) - midpoint.begin());
    }
  }
};

const SrgbTables& Tables() {
  static const SrgbTables tables;
  return tables;
}

std::uint8_t EncodeSrgb(const SrgbTables& t, float linear) {
  linear = std::clamp(linear, 0.0f, 1.0f);
  unsigned code = t.bucket[static_cast<std::size_t>(linear * Buckets)];
  while (code < 255 && linear >= t.midpoint[code]) ++code;
  return static_cast<std::uint8_t>(code);
}

// The source pixels one output pixel of an axis draws on, with their
// weights: all but the first and the last weigh the same (each is covered
// whole), so an axis of any length takes three weights per output pixel.
struct Taps {
  int first = 0;
  int count = 0;
  float head = 0, body = 0, tail = 0;
  float Weight(int k) const { return k == 0 ? head : k + 1 == count ? tail : body; }
};

// Output pixels [0, count) over the source span [from, to) of an axis of
// `size` source pixels.
std::vector<Taps> AxisTaps(double from, double to, int count, int size) {
  std::vector<Taps> taps(static_cast<std::size_t>(count));
  const double step = (to - from) / count;
  for (int d = 0; d < count; ++d) {
    Taps& t = taps[static_cast<std::size_t>(d)];
    if (step >= 1.0) {
      // Shrinking: each source pixel weighs by how much of it the output pixel covers.
      const double a = from + d * step;
      const double b = a + step;
      const int first = std::clamp(static_cast<int>(std::floor(a)), 0, size - 1);
      const int last = std::clamp(static_cast<int>(std::ceil(b)) - 1, first, size - 1);
      t.first = first;
      t.count = last - first + 1;
      const auto covered = [a, b](int i) {
        return std::max(0.0, std::min<double>(b, i + 1) - std::max<double>(a, i));
      };
      // The total added up in turn, as over every weight, for the same sum.
      double total = 0;
      for (int i = first; i <= last; ++i) total += i == first || i == last ? covered(i) : 1.0;
      t.head = static_cast<float>(covered(first) / total);
      t.body = static_cast<float>(1.0 / total);
      t.tail = static_cast<float>(covered(last) / total);
    } else {
      // Enlarging: linear between the two source pixels nearest the centre.
      const double centre = std::clamp(from + (d + 0.5) * step - 0.5, 0.0, size - 1.0);
      const int i = std::min(static_cast<int>(std::floor(centre)), size - 1);
      const double frac = centre - i;
      t.first = i;
      t.count = i + 1 < size && frac > 0 ? 2 : 1;
      t.head = static_cast<float>(1.0 - frac);
      t.tail = t.count == 2 ? static_cast<float>(frac) : t.head;
    }
  }
  return taps;
}

bool IsUnchanged(const RgbImage& image, const Placement& p, int outWidth, int outHeight) {
  return image.width == outWidth && image.height == outHeight && p.left == 0 && p.top == 0 &&
         p.right == outWidth && p.bottom == outHeight && p.x0 == 0 && p.y0 == 0 && p.x1 == outWidth &&
         p.y1 == outHeight;
}

}  // namespace

double ScreenAspect() { return ScreenPixelAspect(CurrentScreenShape()); }

PictureTarget TargetFor(FitMode mode, int width, int height) {
  PictureTarget target;
  // The placement at the converter's size, scaled: the reduced scale a
  // decoder picks depends on the proportions alone.
  target.shown = [mode, width, height](int w, int h, double aspect) {
    const Placement p = PlacementFor(w, h, aspect * ScreenAspect(), mode);
    return ShownPart{p.x1 - p.x0, p.y1 - p.y0, static_cast<double>(p.right - p.left) * width / PictureWidth,
                     static_cast<double>(p.bottom - p.top) * height / PictureHeight};
  };
  return target;
}

Placement PlacementFor(int width, int height, double pixelAspect, FitMode mode) {
  return PlacementFor(width, height, pixelAspect, mode, PictureWidth, PictureHeight);
}

Placement PlacementFor(int width, int height, double pixelAspect, FitMode mode, int outWidth, int outHeight) {
  const double shownWidth = width * pixelAspect;  // in units of the source's pixel height
  Placement p{0, 0, static_cast<double>(width), static_cast<double>(height), 0, 0, outWidth, outHeight};
  if (mode == FitMode::Stretch) return p;
  const double sx = outWidth / shownWidth;
  const double sy = static_cast<double>(outHeight) / height;
  if (mode == FitMode::Fit) {
    const double s = std::min(sx, sy);
    const int w = std::clamp(static_cast<int>(std::lround(shownWidth * s)), 1, outWidth);
    const int h = std::clamp(static_cast<int>(std::lround(height * s)), 1, outHeight);
    p.left = (outWidth - w) / 2;
    p.top = (outHeight - h) / 2;
    p.right = p.left + w;
    p.bottom = p.top + h;
  } else {
    const double s = std::max(sx, sy);
    const double w = std::min<double>(width, outWidth / s / pixelAspect);
    const double h = std::min<double>(height, outHeight / s);
    p.x0 = (width - w) / 2;
    p.x1 = p.x0 + w;
    p.y0 = (height - h) / 2;
    p.y1 = p.y0 + h;
  }
  return p;
}

namespace {

// The picture fitted into outWidth x outHeight, each value handed to
// store(x, y, channel, value); the output starts black.
template <typename Store>
void Scale(const RgbImage& image, FitMode mode, int outWidth, int outHeight, Store store) {
  if (image.width <= 0 || image.height <= 0) return;
  const Placement p =
      PlacementFor(image.width, image.height, image.pixel_aspect * ScreenAspect(), mode, outWidth, outHeight);
  if (IsUnchanged(image, p, outWidth, outHeight)) {
    for (int y = 0; y < outHeight; ++y) {
      const std::uint8_t* row = image.Row(y);
      for (int x = 0; x < outWidth; ++x)
        for (int c = 0; c < 3; ++c) store(x, y, c, row[3 * x + c]);
    }
    return;
  }

  const int outW = p.right - p.left;
  const int outH = p.bottom - p.top;
  const std::vector<Taps> across = AxisTaps(p.x0, p.x1, outW, image.width);
  const std::vector<Taps> down = AxisTaps(p.y0, p.y1, outH, image.height);
  const int firstRow = down.front().first;
  const int lastRow = down.back().first + down.back().count - 1;
  const SrgbTables& tables = Tables();
  const auto& linear = tables.linear;

  // Across first, on only the source rows that are used: the big pass then
  // shrinks the data before the second one.
  const std::size_t rowFloats = static_cast<std::size_t>(outW) * 3;
  std::vector<float> narrow(rowFloats * static_cast<std::size_t>(lastRow - firstRow + 1));
  std::vector<float> sourceRow(static_cast<std::size_t>(image.width) * 3);
  for (int y = firstRow; y <= lastRow; ++y) {
    const std::uint8_t* row = image.Row(y);
    for (std::size_t i = 0; i < sourceRow.size(); ++i) sourceRow[i] = linear[row[i]];
    float* out = narrow.data() + rowFloats * static_cast<std::size_t>(y - firstRow);
    for (int x = 0; x < outW; ++x) {
      const Taps& t = across[static_cast<std::size_t>(x)];
      float r = 0, g = 0, b = 0;
      const float* in = sourceRow.data() + 3 * static_cast<std::size_t>(t.first);
      for (int k = 0; k < t.count; ++k) {
        const float w = t.Weight(k);
        r += w * in[0];
        g += w * in[1];
        b += w * in[2];
        in += 3;
      }
      out[3 * x] = r;
      out[3 * x + 1] = g;
      out[3 * x + 2] = b;
    }
  }

  std::vector<float> column(rowFloats);
  for (int y = 0; y < outH; ++y) {
    const Taps& t = down[static_cast<std::size_t>(y)];
    std::fill(column.begin(), column.end(), 0.0f);
    for (int k = 0; k < t.count; ++k) {
      const float w = t.Weight(k);
      const float* in = narrow.data() + rowFloats * static_cast<std::size_t>(t.first + k - firstRow);
      for (std::size_t i = 0; i < rowFloats; ++i) column[i] += w * in[i];
    }
    for (int x = 0; x < outW; ++x)
      for (int c = 0; c < 3; ++c)
        store(p.left + x, p.top + y, c,
              EncodeSrgb(tables, column[3 * static_cast<std::size_t>(x) + static_cast<std::size_t>(c)]));
  }
}

}  // namespace

void ScaleToPicture(const RgbImage& image, FitMode mode, ImagePlanes& picture) {
  for (int c = 0; c < 3; ++c) std::memset(picture.plane(c), 0, PlaneBytes);
  Scale(image, mode, PictureWidth, PictureHeight,
        [&picture](int x, int y, int c, std::uint8_t v) { picture.plane(c)[y * PictureWidth + x] = v; });
}

void ScaleToScreen(const RgbImage& image, FitMode mode, ScreenImage& screen) {
  std::fill(screen.rgb.begin(), screen.rgb.end(), std::uint8_t{0});
  Scale(image, mode, ScreenImageWidth, ScreenImageHeight,
        [&screen](int x, int y, int c, std::uint8_t v) { screen.Pixel(x, y)[c] = v; });
}

namespace {

// sum[i] += w * in[i]: four at a time, each lane the same single multiply
// and add as the plain loop, so the same floats.
void AddScaled(float* sum, const float* in, float w, std::size_t n) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128 weight = _mm_set1_ps(w);
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(sum + i, _mm_add_ps(_mm_loadu_ps(sum + i), _mm_mul_ps(weight, _mm_loadu_ps(in + i))));
#endif
  for (; i < n; ++i) sum[i] += w * in[i];
}

// out[i] = wa * a[i] + wb * b[i]: each lane two single multiplies and one
// add, as the plain loop.
void Mix(const float* a, float wa, const float* b, float wb, float* out, std::size_t n) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128 va = _mm_set1_ps(wa);
  const __m128 vb = _mm_set1_ps(wb);
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(out + i,
                  _mm_add_ps(_mm_mul_ps(va, _mm_loadu_ps(a + i)), _mm_mul_ps(vb, _mm_loadu_ps(b + i))));
#endif
  for (; i < n; ++i) out[i] = wa * a[i] + wb * b[i];
}

#ifdef __SSE2__
// A row of n pixels' light (three channels each, and one float spare)
// enlarged exactly twice: the first output pixel and the last are a source
// pixel each, pixels 2k + 1 and 2k + 2 take source pixels k and k + 1 at
// 3/4 and 1/4, then 1/4 and 3/4, the products and the sum the taps give.
// Each store's fourth lane is overwritten by the next; `out` has room for
// the last one's.
void AcrossTwice(const float* lit, std::size_t n, float* out) {
  const __m128 near = _mm_set1_ps(0.75f);
  const __m128 far = _mm_set1_ps(0.25f);
  _mm_storeu_ps(out, _mm_loadu_ps(lit));
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const __m128 a = _mm_loadu_ps(lit + 3 * k);
    const __m128 b = _mm_loadu_ps(lit + 3 * k + 3);
    _mm_storeu_ps(out + 6 * k + 3, _mm_add_ps(_mm_mul_ps(near, a), _mm_mul_ps(far, b)));
    _mm_storeu_ps(out + 6 * k + 6, _mm_add_ps(_mm_mul_ps(far, a), _mm_mul_ps(near, b)));
  }
  _mm_storeu_ps(out + 6 * n - 3, _mm_loadu_ps(lit + 3 * n - 3));
}
#endif

template <std::size_t Stride>
void InterleaveEach(std::uint8_t* __restrict out, const std::uint8_t* __restrict red,
                    const std::uint8_t* __restrict green, const std::uint8_t* __restrict blue,
                    std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) {
    out[3 * x] = red[Stride * x];
    out[3 * x + 1] = green[Stride * x];
    out[3 * x + 2] = blue[Stride * x];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Where each byte of three 16-byte blocks of interleaved pixels comes from
// in the 16 values of one channel (0x80: from none).
struct InterleaveMasks {
  alignas(16) std::array<std::array<std::array<std::uint8_t, 16>, 3>, 3> from{};  // [block][channel]
  constexpr InterleaveMasks() {
    for (int block = 0; block < 3; ++block)
      for (int i = 0; i < 16; ++i)
        for (int channel = 0; channel < 3; ++channel) {
          const int at = 16 * block + i;
          from[std::size_t(block)][std::size_t(channel)][std::size_t(i)] =
              at % 3 == channel ? std::uint8_t(at / 3) : std::uint8_t{0x80};
        }
  }
};
constexpr InterleaveMasks Masks;

// Sixteen pixels a step from planar rows.
[[gnu::target("ssse3")]] void InterleaveWide(std::uint8_t* __restrict out, const std::uint8_t* __restrict red,
                                             const std::uint8_t* __restrict green,
                                             const std::uint8_t* __restrict blue, std::size_t n) {
  using Bytes = char __attribute__((vector_size(16)));
  Bytes m[3][3];
  for (std::size_t block = 0; block < 3; ++block)
    for (std::size_t channel = 0; channel < 3; ++channel)
      std::memcpy(&m[block][channel], Masks.from[block][channel].data(), sizeof(Bytes));
  std::size_t x = 0;
  for (; x + 16 <= n; x += 16) {
    Bytes r, g, b;
    std::memcpy(&r, red + x, sizeof r);
    std::memcpy(&g, green + x, sizeof g);
    std::memcpy(&b, blue + x, sizeof b);
    for (std::size_t block = 0; block < 3; ++block) {
      const Bytes v = Bytes(__builtin_ia32_pshufb128(r, m[block][0])) |
                      Bytes(__builtin_ia32_pshufb128(g, m[block][1])) |
                      Bytes(__builtin_ia32_pshufb128(b, m[block][2]));
      std::memcpy(out + 3 * x + 16 * block, &v, sizeof v);
    }
  }
  InterleaveEach<1>(out + 3 * x, red + x, green + x, blue + x, n - x);
}
#endif

template <std::size_t Stride>
void Interleave(std::uint8_t* __restrict out, const std::uint8_t* __restrict red,
                const std::uint8_t* __restrict green, const std::uint8_t* __restrict blue, std::size_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (Stride == 1) {
    static const bool wide = ProcessorRunsSsse3();
    if (wide) {
      InterleaveWide(out, red, green, blue, n);
      return;
    }
  }
#endif
  InterleaveEach<Stride>(out, red, green, blue, n);
}

// The widest span of a row whose light is held at once: far more than the
// screen's width times the most a decoder reduces (JPEG's 8).
constexpr std::size_t MostLitSpan = 1 << 16;

// Whether every code comes back from its own light: what lets a fitting
// that moves each pixel whole copy its bytes.
bool CodesRoundTrip() {
  static const bool exact = [] {
    const SrgbCodes& codes = SrgbCodes::Get();
    for (int v = 0; v < 256; ++v)
      if (codes(codes.Linear()[static_cast<std::size_t>(v)]) != v) return false;
    return true;
  }();
  return exact;
}

// Whether the axis's `size` source pixels are enlarged exactly twice, all
// of them: the taps AcrossTwice and DownTwice stand for.
bool IsTwice(const std::vector<Taps>& taps, int size) {
  if (size < 1 || taps.size() != 2 * static_cast<std::size_t>(size)) return false;
  const auto is = [](const Taps& t, int first, int count, float head, float tail) {
    return t.first == first && t.count == count && t.head == head && (count == 1 || t.tail == tail);
  };
  if (!is(taps.front(), 0, 1, 1.0f, 1.0f) || !is(taps.back(), size - 1, 1, 1.0f, 1.0f)) return false;
  for (int k = 0; k + 1 < size; ++k)
    if (!is(taps[2 * static_cast<std::size_t>(k) + 1], k, 2, 0.75f, 0.25f) ||
        !is(taps[2 * static_cast<std::size_t>(k) + 2], k, 2, 0.25f, 0.75f))
      return false;
  return true;
}

// Whether each output pixel of the axis takes one source pixel whole.
bool IsWhole(const std::vector<Taps>& taps) {
  return std::all_of(taps.begin(), taps.end(), [](const Taps& t) { return t.count == 1 && t.head == 1.0f; });
}

}  // namespace

// Each axis's taps, flattened: output pixel x takes `count[x]` source
// pixels from `first[x]` on. Worked out once for a size and kept: a film's
// frames are all of one size.
struct PictureScaler::Layout {
  int width, height, outWidth, outHeight;
  double pixelAspect;
  FitMode mode;
  bool whole = false;       // every output pixel one source pixel
  bool contiguous = false;  // and each row a run of the source's
  std::vector<int> acrossFirst, acrossCount, downFirst, downCount;
  std::vector<Taps> across, down;  // the weights
  int spanFirst = 0, spanEnd = 0;  // the source pixels the taps across reach
  int open = 1;                    // the most output rows begun and not finished at once
  bool ordered = false;            // output rows begin and finish in turn
  bool twiceAcross = false;        // an axis enlarged exactly twice (IsTwice)
  bool twiceDown = false;

  bool Fits(int w, int h, double aspect, FitMode m, int outW, int outH) const {
    return width == w && height == h && pixelAspect == aspect && mode == m && outWidth == outW &&
           outHeight == outH;
  }
};

// The last layout each thread made.
std::shared_ptr<const PictureScaler::Layout>& PictureScaler::LastLayout() {
  thread_local std::shared_ptr<const Layout> last;
  return last;
}

PictureScaler::PictureScaler(FitMode mode, ImagePlanes& picture)
    : mode_(mode),
      outWidth_(PictureWidth),
      outHeight_(PictureHeight),
      out_{picture.plane(0), picture.plane(1), picture.plane(2)},
      step_(1),
      screenAspect_(ScreenAspect()) {}

PictureScaler::PictureScaler(FitMode mode, ScreenImage& screen)
    : mode_(mode),
      outWidth_(ScreenImageWidth),
      outHeight_(ScreenImageHeight),
      out_{screen.rgb.data(), screen.rgb.data() + 1, screen.rgb.data() + 2},
      step_(3),
      screenAspect_(ScreenAspect()) {}
PictureScaler::~PictureScaler() = default;

// The taps of both axes for a picture of this size placed at `p`.
std::shared_ptr<const PictureScaler::Layout> PictureScaler::MakeLayout(int width, int height,
                                                                       double pixelAspect,
                                                                       const Placement& p) const {
  auto made = std::make_shared<Layout>();
  Layout& l = *made;
  l.width = width;
  l.height = height;
  l.outWidth = outWidth_;
  l.outHeight = outHeight_;
  l.pixelAspect = pixelAspect;
  l.mode = mode_;
  const int outW = p.right - p.left;
  const int outH = p.bottom - p.top;
  const std::vector<Taps> across = AxisTaps(p.x0, p.x1, outW, width);
  std::vector<Taps> down = AxisTaps(p.y0, p.y1, outH, height);
  // Each output pixel one source pixel at weight 1: the sums are the
  // source's own linear values and encode back to its bytes, so they are
  // copied (a 640x360 video on the 640x400 screen, say).
  l.whole = IsWhole(across) && IsWhole(down) && CodesRoundTrip();
  l.contiguous = true;
  for (std::size_t x = 1; x < across.size(); ++x)
    if (across[x].first != across[x - 1].first + 1) l.contiguous = false;
  if (!across.empty()) l.spanFirst = across.front().first;
  for (const Taps& t : across) {
    l.spanFirst = std::min(l.spanFirst, t.first);
    l.spanEnd = std::max(l.spanEnd, t.first + t.count);
    l.acrossFirst.push_back(t.first);
    l.acrossCount.push_back(t.count);
  }
  for (const Taps& t : down) {
    l.downFirst.push_back(t.first);
    l.downCount.push_back(t.count);
  }
  l.twiceAcross = IsTwice(across, width);
  l.twiceDown = IsTwice(down, height);
  l.across = across;
  l.down = std::move(down);
  // Row o is open from source row first[o] to first[o] + count[o] - 1.
  // Where rows begin and end in order, the rows open at once are a run,
  // and a ring of the longest run's slots holds them; otherwise a slot
  // for every row.
  const std::size_t rows = l.downFirst.size();
  l.ordered = true;
  for (std::size_t o = 1; o < rows; ++o)
    if (l.downFirst[o] < l.downFirst[o - 1] ||
        l.downFirst[o] + l.downCount[o] < l.downFirst[o - 1] + l.downCount[o - 1])
      l.ordered = false;
  if (!l.ordered) {
    l.open = std::max<int>(1, static_cast<int>(rows));
    return made;
  }
  for (std::size_t o = 0, later = 0; o < rows; ++o) {
    later = std::max(later, o + 1);
    while (later < rows && l.downFirst[later] < l.downFirst[o] + l.downCount[o]) ++later;
    l.open = std::max(l.open, static_cast<int>(later - o));
  }
  return made;
}

// Rows [top, bottom) of the output, columns [left, right).
void PictureScaler::Black(int top, int bottom, int left, int right) {
  if (bottom <= top || right <= left) return;
  const std::size_t rowBytes = static_cast<std::size_t>(outWidth_) * step_;
  const std::size_t width = static_cast<std::size_t>(right - left) * step_;
  const int planes = step_ == 3 ? 1 : 3;  // the three channels interleaved, or apart
  for (int c = 0; c < planes; ++c) {
    std::uint8_t* const first = out_[c] + static_cast<std::size_t>(left) * step_;
    if (left == 0 && right == outWidth_) {
      std::memset(first + static_cast<std::size_t>(top) * rowBytes, 0,
                  static_cast<std::size_t>(bottom - top) * rowBytes);
      continue;
    }
    for (int y = top; y < bottom; ++y) std::memset(first + static_cast<std::size_t>(y) * rowBytes, 0, width);
  }
}

void PictureScaler::Begin(int width, int height, double pixelAspect) {
  // The picture's pixels as wide as the screen's are tall shows it in shape.
  Place(width, height, pixelAspect * screenAspect_);
  if (begun_hook_) begun_hook_(placement_);
}

// Where the picture goes, blacking what must be black before its rows come.
void PictureScaler::Place(int width, int height, double pixelAspect) {
  begun_ = true;
  width_ = width;
  row_ = 0;
  nextOut_ = 0;
  whole_ = false;
  unchanged_ = false;
  if (width <= 0 || height <= 0) {
    width_ = 0;
    placement_ = Placement{};
    Black(0, outHeight_, 0, outWidth_);
    return;
  }
  placement_ = PlacementFor(width, height, pixelAspect, mode_, outWidth_, outHeight_);
  const Placement& p = placement_;
  unchanged_ = width == outWidth_ && height == outHeight_ && p.left == 0 && p.top == 0 &&
               p.right == outWidth_ && p.bottom == outHeight_ && p.x0 == 0 && p.y0 == 0 &&
               p.x1 == outWidth_ && p.y1 == outHeight_;
  if (unchanged_) return;  // every output row is a source row; Finish blacks any that never come
  std::shared_ptr<const Layout>& last = LastLayout();
  if (!last || !last->Fits(width, height, pixelAspect, mode_, outWidth_, outHeight_))
    last = MakeLayout(width, height, pixelAspect, p);
  layout_ = last;
  whole_ = layout_->whole;
  // The bars now; the picture's own rows as they come, and in Finish any
  // that never do. A resampled picture whose rows may finish out of turn
  // has all of it blacked first.
  if (whole_ || layout_->ordered) {
    Black(0, p.top, 0, outWidth_);
    Black(p.top, p.bottom, 0, p.left);
    Black(p.top, p.bottom, p.right, outWidth_);
    Black(p.bottom, outHeight_, 0, outWidth_);
  } else {
    Black(0, outHeight_, 0, outWidth_);
  }
  if (whole_) return;
  const std::size_t outW = layout_->acrossFirst.size();
  narrow_.assign(outW * 3 + 1, 0.0f);
  if (layout_->twiceDown) {
    prev_.assign(outW * 3 + 1, 0.0f);
    mixed_.resize(outW * 3);
  } else {
    sums_.resize(outW * 3 * static_cast<std::size_t>(layout_->open));
  }
}

// The rows below the picture are bars, black since Begin: with its last
// row in, every row is final.
void PictureScaler::Written(int outputRows) {
  if (rows_ == nullptr) return;
  if (outputRows >= placement_.bottom)
    rows_->Publish(outHeight_);
  else if (outputRows % 8 == 0)
    rows_->Publish(outputRows);
}

const Placement& PictureScaler::Finish() {
  if (!begun_) {
    placement_ = Placement{};
    Black(0, outHeight_, 0, outWidth_);
  } else if (unchanged_) {
    Black(std::min(row_, outHeight_), outHeight_, 0, outWidth_);
  } else if (whole_ || layout_->ordered) {
    // The rows go out in turn: those from the first not out on never came.
    Black(placement_.top + nextOut_, placement_.bottom, placement_.left, placement_.right);
  }
  return placement_;
}

template <std::size_t Stride>
void PictureScaler::CopyWhole(int y, const std::uint8_t* red, const std::uint8_t* green,
                              const std::uint8_t* blue) {
  const Layout& l = *layout_;
  const int outH = static_cast<int>(l.downFirst.size());
  const std::size_t outW = l.acrossFirst.size();
  const int* const from = l.acrossFirst.data();
  for (int o = nextOut_; o < outH && l.downFirst[static_cast<std::size_t>(o)] <= y; ++o) {
    if (l.downFirst[static_cast<std::size_t>(o)] != y) continue;
    const std::size_t at =
        (static_cast<std::size_t>(placement_.top + o) * static_cast<std::size_t>(outWidth_) +
         static_cast<std::size_t>(placement_.left)) *
        step_;
    if (l.contiguous && step_ == 3) {
      Interleave<Stride>(out_[0] + at, red + Stride * static_cast<std::size_t>(from[0]),
                         green + Stride * static_cast<std::size_t>(from[0]),
                         blue + Stride * static_cast<std::size_t>(from[0]), outW);
    } else {
      std::uint8_t* const r = out_[0] + at;
      std::uint8_t* const g = out_[1] + at;
      std::uint8_t* const b = out_[2] + at;
      for (std::size_t x = 0; x < outW; ++x) {
        const std::size_t i = Stride * static_cast<std::size_t>(from[x]);
        r[step_ * x] = red[i];
        g[step_ * x] = green[i];
        b[step_ * x] = blue[i];
      }
    }
    Written(placement_.top + o + 1);
  }
  while (nextOut_ < outH && l.downFirst[static_cast<std::size_t>(nextOut_)] <= y) ++nextOut_;
}

template <std::size_t Stride>
void PictureScaler::CopyUnchanged(int y, const std::uint8_t* red, const std::uint8_t* green,
                                  const std::uint8_t* blue) {
  const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(outWidth_) * step_;
  std::uint8_t* const r = out_[0] + at;
  std::uint8_t* const g = out_[1] + at;
  std::uint8_t* const b = out_[2] + at;
  // Into planes, the commonest case: a whole row at a time.
  if (step_ == 1 && Stride == 1) {
    std::memcpy(r, red, static_cast<std::size_t>(outWidth_));
    std::memcpy(g, green, static_cast<std::size_t>(outWidth_));
    std::memcpy(b, blue, static_cast<std::size_t>(outWidth_));
    return;
  }
  if (step_ == 1 && Stride == 3 && outWidth_ == PictureWidth && green == red + 1 && blue == red + 2) {
    SplitRow(red, b, g, r);  // its rows run blue, green, red
    return;
  }
  if (step_ == 3) {
    Interleave<Stride>(r, red, green, blue, static_cast<std::size_t>(outWidth_));
    return;
  }
  for (std::size_t x = 0; x < static_cast<std::size_t>(outWidth_); ++x) {
    r[step_ * x] = red[Stride * x];
    g[step_ * x] = green[Stride * x];
    b[step_ * x] = blue[Stride * x];
  }
}

void PictureScaler::Row(const std::uint8_t* row) { Take<3>(row, row + 1, row + 2); }

void PictureScaler::PlanarRow(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                              int) {
  Take<1>(red, green, blue);
}

template <std::size_t Stride>
void PictureScaler::Take(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue) {
  if (width_ == 0) return;
  const int y = row_++;
  if (unchanged_) {
    if (y >= outHeight_) return;
    CopyUnchanged<Stride>(y, red, green, blue);
    Written(y + 1);
    return;
  }
  const Layout& l = *layout_;
  const int outH = static_cast<int>(l.downFirst.size());
  if (nextOut_ >= outH || y < l.downFirst[static_cast<std::size_t>(nextOut_)]) return;  // not in use
  if (whole_) {
    CopyWhole<Stride>(y, red, green, blue);
    return;
  }
  Across<Stride>(red, green, blue);
  if (l.twiceDown)
    DownTwice(y);
  else
    Down(y);
  while (nextOut_ < outH && l.downFirst[static_cast<std::size_t>(nextOut_)] +
                                    l.downCount[static_cast<std::size_t>(nextOut_)] - 1 <=
                                y)
    ++nextOut_;
}

// The row's light resampled across, into narrow_.
template <std::size_t Stride>
void PictureScaler::Across(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue) {
  const Layout& l = *layout_;
  const float* linear = SrgbCodes::Get().Linear().data();
  // The same sums in the same order as ScaleToPicture, so the same floats.
  const int outW = static_cast<int>(l.acrossFirst.size());
#ifdef __SSE2__
  // The light of the pixels the taps reach first, each pixel's three
  // channels side by side (and a spare after the last), then each output
  // pixel's taps a pixel at a time: per channel the same products, added
  // in the same order.
  const std::size_t from = static_cast<std::size_t>(l.spanFirst);
  const std::size_t span = static_cast<std::size_t>(l.spanEnd) - from;
  float* const across = narrow_.data();  // room for one float past the row
  if (span > MostLitSpan) {
    // A row far wider than the screen: its light is looked up tap by tap
    // rather than held (the same values, so the same sums).
    for (int x = 0; x < outW; ++x) {
      const Taps& t = l.across[static_cast<std::size_t>(x)];
      std::size_t at = Stride * static_cast<std::size_t>(t.first);
      __m128 sum = _mm_setzero_ps();
      for (int k = 0; k < t.count; ++k, at += Stride)
        sum = _mm_add_ps(sum,
                         _mm_mul_ps(_mm_set1_ps(t.Weight(k)),
                                    _mm_set_ps(0.0f, linear[blue[at]], linear[green[at]], linear[red[at]])));
      _mm_storeu_ps(across + 3 * static_cast<std::size_t>(x), sum);
    }
    return;
  }
  light_.resize(3 * span + 1);
  float* const lit = light_.data();
  for (std::size_t i = 0; i < span; ++i) {
    const std::size_t at = Stride * (from + i);
    lit[3 * i] = linear[red[at]];
    lit[3 * i + 1] = linear[green[at]];
    lit[3 * i + 2] = linear[blue[at]];
  }
  lit[3 * span] = 0;
  if (l.twiceAcross) {
    AcrossTwice(lit, span, across);
    return;
  }
  for (int x = 0; x < outW; ++x) {
    const Taps& t = l.across[static_cast<std::size_t>(x)];
    const float* in = lit + 3 * (static_cast<std::size_t>(t.first) - from);
    __m128 sum = _mm_setzero_ps();
    for (int k = 0; k < t.count; ++k, in += 3)
      sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(t.Weight(k)), _mm_loadu_ps(in)));
    _mm_storeu_ps(across + 3 * static_cast<std::size_t>(x), sum);
  }
#else
  for (int x = 0; x < outW; ++x) {
    float r = 0, g = 0, b = 0;
    const Taps& t = l.across[static_cast<std::size_t>(x)];
    const std::size_t first = Stride * static_cast<std::size_t>(t.first);
    const std::uint8_t* inR = red + first;
    const std::uint8_t* inG = green + first;
    const std::uint8_t* inB = blue + first;
    for (int k = 0; k < t.count; ++k) {
      const float w = t.Weight(k);
      r += w * linear[*inR];
      g += w * linear[*inG];
      b += w * linear[*inB];
      inR += Stride;
      inG += Stride;
      inB += Stride;
    }
    narrow_[3 * static_cast<std::size_t>(x)] = r;
    narrow_[3 * static_cast<std::size_t>(x) + 1] = g;
    narrow_[3 * static_cast<std::size_t>(x) + 2] = b;
  }
#endif
}

// Source row y, resampled across, into the sums of the output rows it
// reaches; those it completes go out.
void PictureScaler::Down(int y) {
  const Layout& l = *layout_;
  const int outH = static_cast<int>(l.downFirst.size());
  const std::size_t rowFloats = 3 * l.acrossFirst.size();
  for (int o = nextOut_; o < outH && l.downFirst[static_cast<std::size_t>(o)] <= y; ++o) {
    const int k = y - l.downFirst[static_cast<std::size_t>(o)];
    const Taps& down = l.down[static_cast<std::size_t>(o)];
    if (k >= down.count) continue;
    const float w = down.Weight(k);
    // Each output row open (begun, not yet finished) has a slot of its own.
    float* sum = sums_.data() + rowFloats * static_cast<std::size_t>(o % l.open);
    if (k == 0) std::fill_n(sum, rowFloats, 0.0f);
    AddScaled(sum, narrow_.data(), w, rowFloats);
    if (k + 1 < down.count) continue;
    // The output row has all its source rows: into the output.
    Store(o, sum);
    if (l.ordered) Written(placement_.top + o + 1);  // else the rows may finish out of turn
  }
}

// Rows enlarged exactly twice: the first output row and the last are a
// source row each, whole; rows 2y - 1 and 2y take source rows y - 1 and y
// at 3/4 and 1/4, then 1/4 and 3/4. The products and the sum the taps give
// (the sum's 0 to start with adds nothing), so the same floats as Down.
void PictureScaler::DownTwice(int y) {
  const std::size_t rowFloats = 3 * layout_->acrossFirst.size();
  const float* const row = narrow_.data();
  if (y == 0) {
    Store(0, row);
    Written(placement_.top + 1);
  } else {
    float* const mixed = mixed_.data();
    Mix(prev_.data(), 0.75f, row, 0.25f, mixed, rowFloats);
    Store(2 * y - 1, mixed);
    Written(placement_.top + 2 * y);
    Mix(prev_.data(), 0.25f, row, 0.75f, mixed, rowFloats);
    Store(2 * y, mixed);
    Written(placement_.top + 2 * y + 1);
  }
  if (y + 1 == layout_->height) {
    Store(2 * y + 1, row);
    Written(placement_.top + 2 * y + 2);
  }
  std::swap(prev_, narrow_);
}

// Output row o of the picture, its light (three channels a pixel) encoded.
void PictureScaler::Store(int o, const float* light) {
  const std::size_t outW = layout_->acrossFirst.size();
  const std::size_t at = (static_cast<std::size_t>(placement_.top + o) * static_cast<std::size_t>(outWidth_) +
                          static_cast<std::size_t>(placement_.left)) *
                         step_;
  const SrgbCodes& codes = SrgbCodes::Get();
  if (step_ == 3) {
    codes.Encode(light, out_[0] + at, 3 * outW);  // interleaved as the light is
    return;
  }
  for (std::size_t x = 0; x < outW; ++x)
    for (std::size_t c = 0; c < 3; ++c) out_[c][at + step_ * x] = codes(light[3 * x + c]);
}
