// SPDX-License-Identifier: GPL-2.0-or-later
// Any bytes as the terminal's answers to the pixels display's probe: the
// cell size is taken only within reason, and nothing overflows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pixel_canvas.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TerminalAnswers a = ReadAnswers(std::string_view(reinterpret_cast<const char*>(data), size));
  const bool toldWidth = a.cellWidth != 0, toldHeight = a.cellHeight != 0;
  if (toldWidth != toldHeight) std::abort();
  if (toldWidth &&
      (a.cellWidth < 1 || a.cellWidth > MostCellWidth || a.cellHeight < 1 || a.cellHeight > MostCellHeight))
    std::abort();
  return 0;
}
