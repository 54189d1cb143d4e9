// SPDX-License-Identifier: GPL-2.0-or-later
// converter: renders the 320x200 bitmap "m16m" as 80x50 coloured characters,
// shows them and stores them as the frame file "bmp1.asc".
#include "driver.h"
#include "program_info.h"

namespace {
constexpr char Usage[] =
    "usage: converter\n"
    "Renders the 320x200 bitmap m16m of the current directory as 80x50 coloured\n"
    "characters, shows them and stores them as bmp1.asc; Enter ends it.\n"
    "  --help     this text\n"
    "  --version  the version\n";
}  // namespace

int main(int argc, char** argv) {
  if (const auto answered = AnswerInfoRequest(argc, argv, Usage)) return *answered;
  return RunConverter();
}
