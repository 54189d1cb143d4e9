// SPDX-License-Identifier: GPL-2.0-or-later
#include "picture_scores.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "palette.h"
#include "screen_pixels.h"

namespace {

constexpr int W = ScreenImageWidth;
constexpr int H = ScreenImageHeight;
constexpr std::size_t Pixels = std::size_t{W} * H;

double Psnr(double squaredError, std::size_t values) {
  const double mse = squaredError / double(values);
  return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

double Linear(double code) {
  const double v = code / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double Encoded(double linear) {
  const double v = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return 255.0 * v;
}

// Separable filter of one plane, edges repeated.
std::vector<double> Filter(const std::vector<double>& plane, const std::vector<double>& taps, int first) {
  std::vector<double> across(Pixels), out(Pixels);
  const int n = int(taps.size());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double sum = 0;
      for (int k = 0; k < n; ++k)
        sum += taps[std::size_t(k)] * plane[std::size_t(y * W + std::clamp(x + first + k, 0, W - 1))];
      across[std::size_t(y * W + x)] = sum;
    }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double sum = 0;
      for (int k = 0; k < n; ++k)
        sum += taps[std::size_t(k)] * across[std::size_t(std::clamp(y + first + k, 0, H - 1) * W + x)];
      out[std::size_t(y * W + x)] = sum;
    }
  return out;
}

double BlurredPsnr(const ScreenImage& a, const ScreenImage& b) {
  const std::vector<double> box(8, 1.0 / 8);
  double error = 0;
  for (int c = 0; c < 3; ++c) {
    std::vector<double> pa(Pixels), pb(Pixels);
    for (std::size_t i = 0; i < Pixels; ++i) {
      pa[i] = Linear(a.rgb[3 * i + std::size_t(c)]);
      pb[i] = Linear(b.rgb[3 * i + std::size_t(c)]);
    }
    const std::vector<double> fa = Filter(pa, box, -4), fb = Filter(pb, box, -4);
    for (std::size_t i = 0; i < Pixels; ++i) {
      const double d = Encoded(fa[i]) - Encoded(fb[i]);
      error += d * d;
    }
  }
  return Psnr(error, 3 * Pixels);
}

double Ssim(const ScreenImage& a, const ScreenImage& b) {
  std::vector<double> x(Pixels), y(Pixels), xx(Pixels), yy(Pixels), xy(Pixels);
  for (std::size_t i = 0; i < Pixels; ++i) {
    const std::uint8_t* p = &a.rgb[3 * i];
    const std::uint8_t* q = &b.rgb[3 * i];
    x[i] = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    y[i] = 0.299 * q[0] + 0.587 * q[1] + 0.114 * q[2];
    xx[i] = x[i] * x[i];
    yy[i] = y[i] * y[i];
    xy[i] = x[i] * y[i];
  }
  std::vector<double> gauss(11);
  double total = 0;
  for (int k = 0; k < 11; ++k)
    total += gauss[std::size_t(k)] = std::exp(-(k - 5) * (k - 5) / (2 * 1.5 * 1.5));
  for (double& g : gauss) g /= total;
  const auto mx = Filter(x, gauss, -5), my = Filter(y, gauss, -5);
  const auto sxx = Filter(xx, gauss, -5), syy = Filter(yy, gauss, -5), sxy = Filter(xy, gauss, -5);
  constexpr double C1 = (0.01 * 255) * (0.01 * 255), C2 = (0.03 * 255) * (0.03 * 255);
  double sum = 0;
  std::size_t count = 0;
  // Only windows wholly inside the picture.
  for (int r = 5; r < H - 5; ++r)
    for (int c = 5; c < W - 5; ++c) {
      const std::size_t i = std::size_t(r * W + c);
      const double vx = sxx[i] - mx[i] * mx[i], vy = syy[i] - my[i] * my[i], cxy = sxy[i] - mx[i] * my[i];
      sum +=
          (2 * mx[i] * my[i] + C1) * (2 * cxy + C2) / ((mx[i] * mx[i] + my[i] * my[i] + C1) * (vx + vy + C2));
      ++count;
    }
  return sum / double(count);
}

}  // namespace

ScreenImage ShownPicture(const ScreenFrame& frame) {
  const IndexedPicture drawn = DrawScreen(frame, 1);
  ScreenImage shown;
  for (std::size_t i = 0; i < Pixels; ++i) {
    const Rgb& c = VgaPalette[drawn.index[i]];
    shown.rgb[3 * i] = c.r;
    shown.rgb[3 * i + 1] = c.g;
    shown.rgb[3 * i + 2] = c.b;
  }
  return shown;
}

PictureScores ScorePicture(const ScreenImage& shown, const ScreenImage& source) {
  double error = 0;
  for (std::size_t i = 0; i < shown.rgb.size(); ++i) {
    const double d = double(shown.rgb[i]) - double(source.rgb[i]);
    error += d * d;
  }
  return PictureScores{Psnr(error, shown.rgb.size()), BlurredPsnr(shown, source), Ssim(shown, source)};
}
