// SPDX-License-Identifier: GPL-2.0-or-later
#include "screen_shape.h"

#include <atomic>
#include <cstdlib>

namespace {

// -1 when no program chose: the variable decides.
std::atomic<int> g_chosen{-1};

}  // namespace

std::optional<ScreenShape> ParseScreenShape(std::string_view text) {
  if (text == "16:10" || text == "square") return ScreenShape::Square;
  if (text == "4:3") return ScreenShape::FourThirds;
  return std::nullopt;
}

std::optional<ScreenShape> ScreenShapeSetting() {
  const int chosen = g_chosen.load(std::memory_order_relaxed);
  if (chosen >= 0) return static_cast<ScreenShape>(chosen);
  const char* value = std::getenv("TEXTPIC_SHAPE");
  if (value == nullptr || *value == '\0') return ScreenShape::Square;
  return ParseScreenShape(value);
}

ScreenShape CurrentScreenShape() { return ScreenShapeSetting().value_or(ScreenShape::Square); }

void ChooseScreenShape(std::optional<ScreenShape> shape) {
  g_chosen.store(shape ? static_cast<int>(*shape) : -1, std::memory_order_relaxed);
}
