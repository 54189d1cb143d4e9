// SPDX-License-Identifier: GPL-2.0-or-later
#include "program_info.h"
#include "slideshow.h"
#include "textscreen.h"

namespace {
constexpr char Usage[] =
    "usage: slideshow\n"
    "Shows every frame file (*.asc) of the current directory in turn, over and\n"
    "over, until a key.\n"
    "  --help     this text\n"
    "  --version  the version\n";
}  // namespace

int main(int argc, char** argv) {
  if (const auto answered = AnswerInfoRequest(argc, argv, Usage)) return *answered;
  const int status = RunSlideshow();
  ReleaseScreen();
  return status;
}
