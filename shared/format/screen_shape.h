// SPDX-License-Identifier: GPL-2.0-or-later
// The shape the 640x400 screen is seen in. Square pixels (16:10) unless the
// user asks for the PC monitor's 4:3, where 400 lines fill a 480-line-high
// picture. Every display and export, and the fitting of pictures, follow the
// one choice.
#pragma once

#include <optional>
#include <string_view>

enum class ScreenShape { Square, FourThirds };

// "16:10" (also "square") or "4:3"; nothing for anything else.
std::optional<ScreenShape> ParseScreenShape(std::string_view text);

// The shape chosen by ChooseScreenShape, else TEXTPIC_SHAPE, Square when it
// is unset or empty. A value that names no shape gives nothing, for the
// caller to report.
std::optional<ScreenShape> ScreenShapeSetting();

// The shape in force: the setting, Square when it names no shape.
ScreenShape CurrentScreenShape();

// A program's own choice (a command-line option), over TEXTPIC_SHAPE;
// nothing goes back to the variable. Made before any thread reads the shape.
void ChooseScreenShape(std::optional<ScreenShape> shape);

// A screen pixel's shown height over its width: 1, or 1.2 at 4:3.
inline constexpr double ScreenPixelAspect(ScreenShape shape) {
  return shape == ScreenShape::FourThirds ? 1.2 : 1.0;
}

// The lines the 400 screen lines take when each pixel is one unit wide.
inline constexpr int ShownScreenHeight(ScreenShape shape) {
  return shape == ScreenShape::FourThirds ? 480 : 400;
}

// The screen line (0-399) that line y of a picture `height` lines high
// shows, the 400 lines spread evenly over it.
inline constexpr int ScreenLineAt(int y, int height) {
  return static_cast<int>(static_cast<long long>(y) * 400 / height);
}
