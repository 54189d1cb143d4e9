// SPDX-License-Identifier: GPL-2.0-or-later
// make_sample [file]: writes the sample picture as a 24-bit bitmap, by
// default "m16m" in the current directory, ready for the converter.
#include <cstdio>
#include <memory>

#include "sample.h"

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "m16m";
  const auto picture = std::make_unique<ImagePlanes>();
  DrawSample(*picture);
  const std::vector<std::uint8_t> file = BitmapFile24(*picture);
  std::FILE* out = std::fopen(name, "wb");
  if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
      std::fclose(out) != 0) {
    std::perror(name);
    return 1;
  }
  return 0;
}
