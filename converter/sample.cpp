// SPDX-License-Identifier: GPL-2.0-or-later
#include "sample.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

struct Rgb {
  double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb Hue(double h) {  // h in turns; full saturation and value
  const double x = (h - std::floor(h)) * 6.0;
  const auto part = [x](double offset) {
    const double k = std::fmod(offset + x, 6.0);
    return 255.0 * (1.0 - std::clamp(std::min(k, 4.0 - k), 0.0, 1.0));
  };
  return {part(5.0), part(3.0), part(1.0)};
}

std::uint8_t Byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

double Ridge(double x, double a, double b, double c) {
  return a * std::sin(x * 0.031 + b) + 0.5 * a * std::sin(x * 0.087 + c) +
         0.25 * a * std::sin(x * 0.19 + b * c);
}

}  // namespace

void DrawSample(ImagePlanes& picture) {
  constexpr double Horizon = 128;
  constexpr double SunX = 214, SunY = 96, SunR = 22;
  const Rgb zenith{18, 24, 92}, dusk{214, 92, 70}, glow{255, 196, 96};
  const Rgb farHills{92, 58, 104}, nearHills{34, 52, 40};
  for (int y = 0; y < PictureHeight; ++y) {
    for (int x = 0; x < PictureWidth; ++x) {
      const double fx = x, fy = y;
      Rgb c{};
      // Sky and water: the water mirrors the sky, darker and rippled.
      const double sy = fy < Horizon ? fy : 2 * Horizon - fy + 3 * std::sin(fx * 0.2 + fy * 0.9);
      c = Mix(zenith, dusk, sy / Horizon);
      const double d = std::hypot(fx - SunX, sy - SunY);
      c = Mix(c, glow, 1.6 * std::exp(-d / 40.0));
      if (d < SunR) c = Mix(glow, Rgb{255, 250, 220}, 1.0 - d / SunR);
      if (fy >= Horizon) c = Mix(c, Rgb{10, 30, 60}, 0.25 + (fy - Horizon) / 140.0);
      // Two mountain ranges standing on the horizon.
      if (fy < Horizon && fy > Horizon - 40 - Ridge(fx, 12, 0.7, 1.9))
        c = Mix(farHills, dusk, (Horizon - fy) / 90.0);
      if (fy < Horizon && fy > Horizon - 18 - Ridge(fx + 400, 9, 2.1, 0.4))
        c = Mix(nearHills, Rgb{70, 90, 60}, (fx / PictureWidth));
      // A colour wheel, hue round the circle and white towards the middle.
      const double wx = fx - 58, wy = fy - 52, wr = std::hypot(wx, wy);
      if (wr < 40) {
        const double hue = std::atan2(wy, wx) / (2 * std::numbers::pi);
        c = Mix(Rgb{255, 255, 255}, Hue(hue), wr / 40.0);
      }
      // Red, green and blue discs adding up where they overlap.
      const double discs[3][2] = {{138, 40}, {162, 40}, {150, 61}};
      Rgb sum{0, 0, 0};
      bool any = false;
      for (int k = 0; k < 3; ++k) {
        if (std::hypot(fx - discs[k][0], fy - discs[k][1]) < 19) {
          any = true;
          (k == 0 ? sum.r : k == 1 ? sum.g : sum.b) = 255;
        }
      }
      if (any) c = sum;
      // Colour bars and a grey ramp along the bottom.
      if (fy >= 176 && fy < 188) c = Hue(fx / PictureWidth);
      if (fy >= 188) {
        const double v = fx * 255.0 / (PictureWidth - 1);
        c = {v, v, v};
      }
      // A checkered sail boat on the water.
      if (fy >= 140 && fy < 168 && fx >= 96 && fx < 128 && fx - 96 < (fy - 140) * 1.1) {
        const bool light = ((x / 4) + (y / 4)) % 2 == 0;
        c = light ? Rgb{240, 240, 230} : Rgb{200, 40, 40};
      }
      if (fy >= 168 && fy < 174 && fx >= 88 + (fy - 168) && fx < 140 - (fy - 168)) c = Rgb{96, 56, 24};
      const std::size_t at = static_cast<std::size_t>(y) * PictureWidth + static_cast<std::size_t>(x);
      picture.planes[0][at] = Byte(c.r);
      picture.planes[1][at] = Byte(c.g);
      picture.planes[2][at] = Byte(c.b);
    }
  }
}

std::vector<std::uint8_t> BitmapFile24(const ImagePlanes& picture) {
  constexpr std::uint32_t RowBytes = 3 * PictureWidth, DataOffset = 54;
  constexpr std::uint32_t FileBytes = DataOffset + RowBytes * PictureHeight;
  std::vector<std::uint8_t> file(FileBytes, 0);
  const auto put16 = [&file](std::size_t at, std::uint32_t v) {
    file[at] = static_cast<std::uint8_t>(v);
    file[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  const auto put32 = [&put16](std::size_t at, std::uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, FileBytes);
  put32(10, DataOffset);
  put32(14, 40);
  put32(18, PictureWidth);
  put32(22, PictureHeight);
  put16(26, 1);
  put16(28, 24);
  put32(34, RowBytes * PictureHeight);
  put32(38, 2835);  // 72 dots per inch
  put32(42, 2835);
  for (int y = 0; y < PictureHeight; ++y) {
    const std::size_t row = DataOffset + static_cast<std::size_t>(PictureHeight - 1 - y) * RowBytes;
    for (std::size_t x = 0; x < PictureWidth; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * PictureWidth + x;
      file[row + 3 * x] = picture.planes[2][at];
      file[row + 3 * x + 1] = picture.planes[1][at];
      file[row + 3 * x + 2] = picture.planes[0][at];
    }
  }
  return file;
}
