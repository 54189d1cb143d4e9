// SPDX-License-Identifier: GPL-2.0-or-later
// The 16 colours of the VGA text modes, by colour index.
#pragma once

#include <array>
#include <cstdint>

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr std::array<Rgb, 16> VgaPalette{{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// The ANSI colour number (0..7, red = 1) that shows a VGA index's hue (blue = 1);
// the bright half adds 8 (SGR 90..97 / 100..107).
constexpr int AnsiColorOfVga(int vgaIndex) {
  constexpr std::array<int, 8> hue{0, 4, 2, 6, 1, 5, 3, 7};
  return hue[static_cast<std::size_t>(vgaIndex & 7)] + (vgaIndex & 8);
}
