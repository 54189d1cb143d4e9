// SPDX-License-Identifier: GPL-2.0-or-later
// window_shot OUT.png WIDTHxHEIGHT READY -- PROGRAM [ARG...]: runs the
// program on a private X server in the current directory, sizes its window,
// waits until the file READY exists ("-" for none) and the picture stands
// still, and stores a screenshot of the window. For the README's pictures.
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "display_support.h"

int main(int argc, char** argv) {
  if (argc < 6 || std::string(argv[4]) != "--") {
    std::fprintf(stderr, "usage: window_shot OUT.png WIDTHxHEIGHT READY -- PROGRAM [ARG...]\n");
    return 2;
  }
  const std::string out = argv[1], size = argv[2], ready = argv[3];
  const int width = std::stoi(size), height = std::stoi(size.substr(size.find('x') + 1));
  std::string whyNot;
  const auto x = XServer::Start(whyNot);
  if (x == nullptr) {
    std::fprintf(stderr, "window_shot: %s\n", whyNot.c_str());
    return 1;
  }
  Child program(argv[5], std::vector<std::string>(argv + 6, argv + argc), {{"DISPLAY", x->name()}});
  const unsigned long window = x->WaitForWindow(program.pid());
  if (window == 0) {
    std::fprintf(stderr, "window_shot: no window\n%s", program.Errors().c_str());
    return 1;
  }
  x->Resize(window, width, height);
  if (ready != "-" && !Eventually([&] { return std::filesystem::exists(ready); })) return 1;
  RgbPicture shot = x->Screenshot(window);
  Eventually([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RgbPicture again = x->Screenshot(window);
    const bool still = again.width == width && again.height == height && again.pixels == shot.pixels;
    shot = std::move(again);
    return still;
  });
  x->Close(window);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(shot.width);
  image.height = static_cast<png_uint_32>(shot.height);
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, out.c_str(), 0, shot.pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "window_shot: %s\n", image.message);
    return 1;
  }
  program.Wait();
  return 0;
}
