#include "screen_shape.h"

#include <cstdlib>

std::optional<ScreenShape> ParseScreenShape(std::string_view text) {
  if (text == "16:10" || text == "square") return ScreenShape::Square;
  if (text == "4:3") return ScreenShape::FourThirds;
  return std::nullopt;
}

std::optional<ScreenShape> ScreenShapeSetting() {
  const char* value = std::getenv("TEXTPIC_SHAPE");
  if (value == nullptr || *value == '\0') return ScreenShape::Square;
  return ParseScreenShape(value);
}

ScreenShape CurrentScreenShape() { return ScreenShapeSetting().value_or(ScreenShape::Square); }
